// Speech on the real program: what the speech tool spd-say is asked to do
// when a panel speaks through the bridge ("dorvo.tts.*" messages) or calls
// the speech commands itself, and how the availability probe (`which
// spd-say`) decides what happens. spd-say and which are recording fakes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace dorvo::e2e;
using namespace dorvo::e2e::shell;
using nlohmann::json;
using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

const Args CANCEL = {"-C"};
constexpr auto SPOKEN_WAIT = 5s;
// For "nothing more comes": longer than a probe, a cancel and a start.
constexpr auto QUIET = 700ms;

std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// U+0633 (two bytes of UTF-8, one UTF-16 unit).
const std::string SEEN = "\u0633";

class ShellSpeech : public testing::Test {
 protected:
  void SetUp() override {
    HarnessOptions options;
    options.pages[std::string(PANEL_PATH)].body = panel_page("main");
    auto harness = ShellHarness::start(std::move(options));
    ASSERT_TRUE(harness) << harness.error();
    shell_ = std::move(*harness);
  }

  void launch(std::vector<FakeTool> tools) {
    const std::size_t reports = shell_->reports().size();
    auto launched = shell_->launch({.tools = std::move(tools)});
    ASSERT_TRUE(launched) << launched.error();
    ASSERT_TRUE(shell_->wait_for_load("main", reports)) << "the panel never loaded";
  }

  Calls spd_say() const { return shell_->tool_calls("spd-say"); }

  // Waits until spd-say has `count` calls and then for a moment more; gives
  // all its calls.
  Calls settle(std::size_t count) {
    wait_until([&] { return spd_say().size() >= count; }, SPOKEN_WAIT);
    std::this_thread::sleep_for(QUIET);
    return spd_say();
  }

  // The page posts `message` to itself, as a panel does.
  void post(const json& message) {
    auto posted = shell_->run_js("main", "window.postMessage(" + message.dump() + ", '*'); return null;");
    ASSERT_TRUE(posted) << posted.error();
  }

  std::unique_ptr<ShellHarness> shell_;
};

TEST_F(ShellSpeech, TheBridgeSpeaksEachMessageAfterACancelWithRateAndLanguage) {
  launch({fake_which(), fake_spd_say()});
  struct Case {
    json message;
    Args spoken;  // the speaking call; a cancel comes first
  };
  const Case cases[] = {
      // The bridge's defaults: Persian (fa-IR) at the normal rate.
      {{{"text", "Shipment 12 is warm"}}, {"-r", "0", "-l", "fa", "--", "Shipment 12 is warm"}},
      // The bridge trims the text; region tags are cut to the language.
      {{{"text", "  Cold room 3  "}, {"lang", "en-US"}, {"rate", 1.25}}, {"-r", "25", "-l", "en", "--", "Cold room 3"}},
      {{{"text", "x"}, {"lang", "pt_BR"}, {"rate", 0.5}}, {"-r", "-50", "-l", "pt", "--", "x"}},
      {{{"text", "y"}, {"lang", "fa"}, {"rate", 2}}, {"-r", "100", "-l", "fa", "--", "y"}},
      {{{"text", "z"}, {"rate", 0.1}}, {"-r", "-90", "-l", "fa", "--", "z"}},
      // A rate the bridge does not pass on is the normal rate.
      {{{"text", "w"}, {"rate", 5}}, {"-r", "0", "-l", "fa", "--", "w"}},
      // A text that looks like options stays the text.
      {{{"text", "-C --help"}}, {"-r", "0", "-l", "fa", "--", "-C --help"}},
      // 500 Persian letters: the first 400 are spoken, whole letters.
      {{{"text", repeat(SEEN, 500)}}, {"-r", "0", "-l", "fa", "--", repeat(SEEN, 400)}},
      // The bridge's cut at 400 UTF-16 units splits the emoji's surrogate
      // pair; the lone half that is left is spoken as U+FFFD.
      {{{"text", repeat("a", 399) + "\U0001F600"}}, {"-r", "0", "-l", "fa", "--", repeat("a", 399) + "\uFFFD"}},
  };
  std::size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.dump().substr(0, 120));
    json message = c.message;
    message["type"] = "dorvo.tts.speak";
    post(message);
    const Calls calls = settle(count + 2);
    ASSERT_EQ(calls.size(), count + 2) << json(calls).dump().substr(0, 400);
    EXPECT_EQ(calls[count], CANCEL);
    EXPECT_EQ(calls[count + 1], c.spoken);
    count = calls.size();
  }

  // A blank text speaks nothing, not even a cancel: the next message's
  // calls follow at once.
  post({{"type", "dorvo.tts.speak"}, {"text", " \n\t "}});
  post({{"type", "dorvo.tts.speak"}, {"text", "after blank"}});
  Calls calls = settle(count + 2);
  ASSERT_EQ(calls.size(), count + 2);
  EXPECT_EQ(calls[count], CANCEL);
  EXPECT_EQ(calls[count + 1], (Args{"-r", "0", "-l", "fa", "--", "after blank"}));
  count = calls.size();

  // Stop is a cancel alone.
  post({{"type", "dorvo.tts.stop"}});
  calls = settle(count + 1);
  ASSERT_EQ(calls.size(), count + 1);
  EXPECT_EQ(calls[count], CANCEL);

  // Every probe asked for spd-say, by name alone.
  const Calls probes = shell_->tool_calls("which");
  EXPECT_FALSE(probes.empty());
  for (const Args& probe : probes) EXPECT_EQ(probe, Args{"spd-say"});
}

TEST_F(ShellSpeech, SpeakCommandPassesTheRateLanguageAndTextAsTheRulesSay) {
  launch({fake_which(), fake_spd_say()});
  EXPECT_EQ(shell_->invoke("main", "tts_available"), json(true));
  struct Case {
    json args;
    Args spoken;
  };
  const Case cases[] = {
      // No language: no "-l" at all; no rate: 0.
      {{{"text", "plain"}}, {"-r", "0", "--", "plain"}},
      {{{"text", "a"}, {"rate", 0}}, {"-r", "-90", "--", "a"}},
      {{{"text", "b"}, {"rate", -3}}, {"-r", "-90", "--", "b"}},
      {{{"text", "c"}, {"rate", 1.5}, {"lang", "en-US"}}, {"-r", "50", "-l", "en", "--", "c"}},
      {{{"text", "d"}, {"rate", 5}}, {"-r", "100", "--", "d"}},
      // An empty language part is still passed, as an empty argument.
      {{{"text", "e"}, {"lang", ""}}, {"-r", "0", "-l", "", "--", "e"}},
      {{{"text", "f"}, {"lang", "-x"}}, {"-r", "0", "-l", "", "--", "f"}},
      {{{"text", "g"}, {"lang", "fa"}}, {"-r", "0", "-l", "fa", "--", "g"}},
      // The command itself does not trim: blanks around words stay. (No
      // line break: the fake tool's log keeps one call per line.)
      {{{"text", "  spaced\twords  "}}, {"-r", "0", "--", "  spaced\twords  "}},
      // Cut at 400 characters, not bytes: the two-byte letter is the 400th.
      {{{"text", repeat("a", 399) + "\u00e9bc"}}, {"-r", "0", "--", repeat("a", 399) + "\u00e9"}},
      {{{"text", repeat(SEEN, 400)}}, {"-r", "0", "--", repeat(SEEN, 400)}},
  };
  std::size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump().substr(0, 120));
    EXPECT_EQ(shell_->invoke("main", "tts_speak", c.args), json(nullptr));
    const Calls calls = settle(count + 2);
    ASSERT_EQ(calls.size(), count + 2) << json(calls).dump().substr(0, 400);
    EXPECT_EQ(calls[count], CANCEL);
    EXPECT_EQ(calls[count + 1], c.spoken);
    count = calls.size();
  }

  // A NUL cannot be passed to the tool: refused, not cut to "ab".
  EXPECT_EQ(shell_->invoke("main", "tts_speak", {{"text", std::string("ab\0cd", 5)}}),
            std::unexpected(std::string("Invalid argument")));
  {
    const Calls calls = settle(count + 1);
    ASSERT_EQ(calls.size(), count + 1) << json(calls).dump().substr(0, 400);
    EXPECT_EQ(calls[count], CANCEL);
    count = calls.size();
  }

  // Blank texts, also when the blanks fill the first 400 characters, start
  // nothing.
  for (const std::string& blank : {std::string(" \n\t "), repeat(" ", 400) + "late words"}) {
    EXPECT_EQ(shell_->invoke("main", "tts_speak", {{"text", blank}}), json(nullptr));
  }
  EXPECT_EQ(settle(count).size(), count) << "a blank text was spoken or cancelled";

  EXPECT_EQ(shell_->invoke("main", "tts_stop"), json(nullptr));
  const Calls calls = settle(count + 1);
  ASSERT_EQ(calls.size(), count + 1);
  EXPECT_EQ(calls[count], CANCEL);
}

TEST_F(ShellSpeech, WithoutTheToolNothingIsSpoken) {
  launch({{"which", "exit 1"}, fake_spd_say()});
  EXPECT_EQ(shell_->invoke("main", "tts_available"), json(false));
  EXPECT_EQ(shell_->invoke("main", "tts_speak", {{"text", "hello"}}), std::unexpected(std::string("no tts backend")));
  EXPECT_EQ(shell_->invoke("main", "tts_speak", {{"text", ""}}), std::unexpected(std::string("no tts backend")));
  EXPECT_EQ(shell_->invoke("main", "tts_stop"), json(nullptr));
  post({{"type", "dorvo.tts.speak"}, {"text", "through the bridge"}});
  post({{"type", "dorvo.tts.stop"}});
  // The bridge asks tts_available first; give it the time of a speak.
  std::this_thread::sleep_for(2 * QUIET);
  EXPECT_TRUE(spd_say().empty()) << "spd-say was run although which did not find it";
  const Calls probes = shell_->tool_calls("which");
  EXPECT_EQ(probes.size(), 1u) << "the tool is looked for once, not by every command";
  for (const Args& probe : probes) EXPECT_EQ(probe, Args{"spd-say"});
}

// Whether the tool is there is learned once: a tool that comes or goes later
// changes none of the three commands (nor costs the main thread a probe per
// call).
TEST_F(ShellSpeech, TheFirstProbesAnswerHoldsForEveryCommand) {
  const fs::path gone = shell_->private_folder("flags") / "spd-say-gone";
  // which finds spd-say unless the flag file exists.
  const FakeTool which{"which", "[ -e '" + gone.string() + "' ] && exit 1\nexit 0"};
  struct Case {
    bool gone_at_first;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.gone_at_first ? "absent at the first probe" : "present at the first probe");
    std::error_code ignored;
    fs::remove(gone, ignored);
    if (c.gone_at_first) std::ofstream(gone) << "";
    const std::size_t probes_before = shell_->tool_calls("which").size();
    launch({which, fake_spd_say()});
    const json first = !c.gone_at_first;
    EXPECT_EQ(shell_->invoke("main", "tts_available"), first);

    // The tool comes or goes: no command notices.
    if (c.gone_at_first) fs::remove(gone);
    else std::ofstream(gone) << "";
    EXPECT_EQ(shell_->invoke("main", "tts_available"), first);
    const std::size_t before = spd_say().size();
    if (c.gone_at_first) {
      EXPECT_EQ(shell_->invoke("main", "tts_speak", {{"text", "now here"}}),
                std::unexpected(std::string("no tts backend")));
      EXPECT_EQ(shell_->invoke("main", "tts_stop"), json(nullptr));
      EXPECT_EQ(settle(before).size(), before) << "spd-say was run although the first probe did not find it";
    } else {
      EXPECT_EQ(shell_->invoke("main", "tts_speak", {{"text", "still here"}}), json(nullptr));
      const Calls calls = settle(before + 2);
      ASSERT_EQ(calls.size(), before + 2);
      EXPECT_EQ(calls[before], CANCEL);
      EXPECT_EQ(calls[before + 1], (Args{"-r", "0", "--", "still here"}));
    }
    EXPECT_EQ(shell_->invoke("main", "tts_available"), first);
    EXPECT_EQ(shell_->tool_calls("which").size(), probes_before + 1) << "the tool was looked for more than once";
    shell_->stop_program();
  }
}

}  // namespace
