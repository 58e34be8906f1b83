#include "shell/speech.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

#include "platform/process.h"
#include "platform/text.h"

namespace dorvo::shell {
namespace {

constexpr std::string_view PROBE_TOOL = "which";
constexpr std::string_view CANCEL_OPTION = "-C";
constexpr std::int32_t TOOL_RATE_LIMIT = 100;
// The commands run on the main thread, which a hung tool must not hold:
// a probe or a cancel still running by then is killed.
constexpr std::chrono::milliseconds PROBE_DEADLINE{2000};
constexpr std::chrono::milliseconds CANCEL_DEADLINE{1000};

platform::ProcessSpawnOptions quiet(platform::ProcessCompletion completion) {
  platform::ProcessSpawnOptions options;
  options.completion = completion;
  options.stdout_stream = platform::OutputStream::Null;
  options.stderr_stream = platform::OutputStream::Null;
  return options;
}

// Cancels all speech and waits a little for the tool; whatever happens is
// ignored.
void cancel_speech() {
  const std::string args[] = {std::string(CANCEL_OPTION)};
  platform::ProcessSpawnOptions options;
  options.deadline = CANCEL_DEADLINE;
  (void)platform::run_process(TTS_TOOL, args, options);
}

// A saturating float to int32 conversion; NaN gives 0.
std::int32_t saturate_to_i32(float value) {
  if (std::isnan(value)) return 0;
  // 2^31 is exact in float; every float below it converts without overflow.
  constexpr float LIMIT = 2147483648.0f;
  if (value >= LIMIT) return std::numeric_limits<std::int32_t>::max();
  if (value <= -LIMIT) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<std::string> find_tts_backend() {
  const std::string args[] = {std::string(TTS_TOOL)};
  platform::ProcessSpawnOptions options = quiet(platform::ProcessCompletion::Wait);
  options.deadline = PROBE_DEADLINE;
  auto ran = platform::run_process(PROBE_TOOL, args, options);
  // A probe that did not answer in time counts as no tool.
  if (!ran || ran->exit_code != 0) return std::nullopt;
  return std::string(TTS_TOOL);
}

bool TtsAvailability::tool_present() {
  const char* path = std::getenv("PATH");
  std::string key = path ? path : "";
  std::lock_guard lock(mutex_);
  auto found = known_.find(key);
  if (found == known_.end()) found = known_.emplace(std::move(key), find_tts_backend().has_value()).first;
  return found->second;
}

bool TtsAvailability::get() {
  std::call_once(checked_, [this] { available_ = tool_present(); });
  return available_;
}

std::int32_t tts_rate_value(std::optional<float> rate) {
  float r = rate.value_or(1.0f);
  // Written as comparisons so that NaN passes through to the conversion.
  if (r < TTS_MIN_RATE) r = TTS_MIN_RATE;
  if (r > TTS_MAX_RATE) r = TTS_MAX_RATE;
  float scaled = std::round((r - 1.0f) * 100.0f);  // std::round: half away from zero
  return std::clamp(saturate_to_i32(scaled), -TOOL_RATE_LIMIT, TOOL_RATE_LIMIT);
}

std::string tts_language(std::string_view lang) {
  std::string_view part = lang.substr(0, lang.find_first_of("-_"));
  bool control = std::ranges::any_of(part, [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
  return control ? std::string() : std::string(part);
}

std::string_view cut_to_scalars(std::string_view text, std::size_t max) {
  std::size_t end = 0;
  for (std::size_t count = 0; count < max && end < text.size(); ++count) {
    end += platform::decode_utf8(text, end).length;
  }
  return text.substr(0, end);
}

bool is_blank(std::string_view text) { return platform::trim_white_space(text).empty(); }

std::vector<std::string> tts_speak_args(std::int32_t rate, const std::optional<std::string>& language,
                                        std::string_view text) {
  std::vector<std::string> args = {"-r", std::to_string(rate)};
  if (language) {
    args.emplace_back("-l");
    args.push_back(*language);
  }
  args.emplace_back("--");
  args.emplace_back(text);
  return args;
}

CommandResult tts_available(TtsAvailability* speech) { return speech && speech->get(); }

CommandResult tts_speak(TtsAvailability* speech, std::string_view text, const std::optional<std::string>& lang,
                        std::optional<float> rate) {
  if (!speech || !speech->tool_present()) return command_error(std::string(NO_TTS_BACKEND));
  std::string_view cut = cut_to_scalars(text, TTS_MAX_CHARS);
  if (is_blank(cut)) return nullptr;
  cancel_speech();
  std::optional<std::string> language;
  if (lang) language = tts_language(*lang);
  auto args = tts_speak_args(tts_rate_value(rate), language, cut);
  auto started = platform::run_process(TTS_TOOL, args, quiet(platform::ProcessCompletion::Detach));
  if (!started) return command_error(std::move(started.error()));
  return nullptr;
}

CommandResult tts_stop(TtsAvailability* speech) {
  if (speech && speech->tool_present()) cancel_speech();
  return nullptr;
}

}  // namespace dorvo::shell
