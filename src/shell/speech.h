// Page commands that speak through the external speech tool "spd-say":
// tts_available, tts_speak, tts_stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command.h"

namespace dorvo::shell {

inline constexpr std::string_view TTS_TOOL = "spd-say";
inline constexpr std::string_view NO_TTS_BACKEND = "no tts backend";
inline constexpr std::size_t TTS_MAX_CHARS = 400;  // Unicode scalar values
inline constexpr float TTS_MIN_RATE = 0.1f;
inline constexpr float TTS_MAX_RATE = 2.0f;

// The probe: "spd-say" when `which spd-say` can be started and exits 0
// within a short deadline.
std::optional<std::string> find_tts_backend();

// What the speech commands know of the tool, for the life of the value:
// the application owns one (a managed value) and the commands reach it
// through their call.
class TtsAvailability {
 public:
  // The probe's answer, asked once for each value of PATH (where `which`
  // looks), so in effect once; the probe runs once even when several
  // threads ask at the same time.
  bool tool_present();
  // The first answer of tool_present(), kept for the life of the value.
  bool get();

 private:
  std::mutex mutex_;
  std::map<std::string, bool, std::less<>> known_;  // by PATH
  std::once_flag checked_;
  bool available_ = false;
};

// The tool's rate R for a page's rate (1.0 when not given): limited to
// 0.1..2.0, minus 1, times 100, rounded half away from zero, all in single
// precision; NaN gives 0. Always within -90..100.
std::int32_t tts_rate_value(std::optional<float> rate);
// The language part of `lang`: the text before its first "-" or "_".
// A part holding a control character is given as "": the tool writes it
// into a line of its own protocol, where a line break would start another
// command.
std::string tts_language(std::string_view lang);
// The first `max` Unicode scalar values of `text` (a shorter text whole).
std::string_view cut_to_scalars(std::string_view text, std::size_t max);
// True when `text` is empty or only Unicode white space.
bool is_blank(std::string_view text);
// The speaking call's arguments: "-r", R, ["-l", L], "--", text. The "--"
// keeps a text that begins with "-" from being read as an option.
std::vector<std::string> tts_speak_args(std::int32_t rate, const std::optional<std::string>& language,
                                        std::string_view text);

// The commands, which all go by speech->tool_present(): tts_available keeps
// the value's first answer for good. None waits for a child beyond a short
// deadline: a cancel that hangs is killed and the command answers as it
// would have. Without a value (null) there is no tool.
CommandResult tts_available(TtsAvailability* speech);
CommandResult tts_speak(TtsAvailability* speech, std::string_view text, const std::optional<std::string>& lang,
                        std::optional<float> rate);
CommandResult tts_stop(TtsAvailability* speech);

}  // namespace dorvo::shell
