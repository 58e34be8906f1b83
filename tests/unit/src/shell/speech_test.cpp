#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_tools.h"
#include "shell/speech.h"
#include "shell_fixture.h"

namespace dorvo::shell::testing {
namespace {

using Kind = CallOutcome::Kind;
using Args = std::vector<std::string>;

const std::string PERSIAN_FE = "\u0641";  // 2 bytes of UTF-8
const std::string EMOJI = "\U0001F600";   // 4 bytes, 2 UTF-16 units

// Repeats whole units, so `n` counts characters and not bytes when the unit is longer than one
// byte.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

std::string own_stdout() {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/fd/1", ignored).string();
}

// ---- pure parts ----

TEST(TtsRate, FollowsTheSinglePrecisionRule) {
  const float inf = std::numeric_limits<float>::infinity();
  // The value is (rate - 1) * 100, rounded and held between -90 and 100. So 1.125 gives 12.5 and
  // then 13, 5.0 gives 400 and then 100, and 0.0 gives -100 and then -90. A missing rate and a NaN
  // both mean the normal speed, 0.
  struct Case {
    std::optional<float> rate;
    std::int32_t want;
  } cases[] = {
      {std::nullopt, 0},
      {1.0f, 0},
      {1.25f, 25},
      {0.5f, -50},
      {1.5f, 50},
      {2.0f, 100},
      {5.0f, 100},
      {0.1f, -90},
      {0.0f, -90},
      {-3.0f, -90},
      {inf, 100},
      {-inf, -90},
      {1.125f, 13},
      {0.875f, -13},  // halves go away from zero, not to even
      {0.555f, -45},  // -44.4999993 rounds to -44.5 in single precision (-44 in double)
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  // The -999 merely labels a missing rate in the failure message.
  for (const auto& c : cases) EXPECT_EQ(tts_rate_value(c.rate), c.want) << (c.rate ? *c.rate : -999.0f);
}

TEST(TtsLanguage, CutsAtTheFirstHyphenOrUnderscore) {
  // Whichever separator comes first ends the language, so "zh_Hant-TW" gives "zh" and a leading
  // separator gives an empty string. A control character empties the whole result; the part before
  // it is not kept.
  struct Case {
    std::string lang, want;
  } cases[] = {
      {"en-US", "en"},
      {"pt_BR", "pt"},
      {"fa", "fa"},
      {"", ""},
      {"-x", ""},
      {"_x", ""},
      {"zh_Hant-TW", "zh"},
      {"sr-Latn_RS", "sr"},
      // A line break would reach the tool's protocol as a command line.
      {"en\r\nSET SELF VOLUME 100", ""},
      {"e\tn", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tts_language(c.lang), c.want) << c.lang;
}

TEST(CutToScalars, CountsScalarValuesNotBytesOrUtf16Units) {
  // The emoji counts as one: 399 letters plus the emoji make 400, so the "b" is dropped. Counting
  // UTF-16 units would reach 401 at the emoji and lose it.
  struct Case {
    std::string text, want;
  } cases[] = {
      {repeat(PERSIAN_FE, 500), repeat(PERSIAN_FE, 400)},
      {repeat("a", 400), repeat("a", 400)},
      {repeat("a", 401), repeat("a", 400)},
      {repeat("a", 399) + EMOJI + "b", repeat("a", 399) + EMOJI},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_to_scalars(c.text, TTS_MAX_CHARS), c.want);
  // 400 letters of 2 bytes each make 800 bytes, so the limit applies to characters and no letter
  // is split.
  EXPECT_EQ(cut_to_scalars(repeat(PERSIAN_FE, 500), TTS_MAX_CHARS).size(), 800u);
}

TEST(IsBlank, UsesUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"", true},
      {" \n\t\r ", true},
      {"\u00A0\u3000\u2028\u0085", true},  // no-break, ideographic, line separator, next line
      {"\u200B", false},                   // zero width space is not white space
      {"  a  ", false},
      {"\xFF", false},  // not UTF-8: U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(is_blank(c.text), c.want) << c.text;
}

TEST(TtsSpeakArgs, EndsOptionsBeforeTheText) {
  // Everything after "--" is text to the tool, so a text of "-C" is spoken and not taken as the
  // cancel option. A missing language leaves "-l" out, whereas an empty one is still passed as an
  // empty argument.
  EXPECT_EQ(tts_speak_args(25, std::nullopt, "hi"), (Args{"-r", "25", "--", "hi"}));
  EXPECT_EQ(tts_speak_args(-90, std::string("en"), "-C"), (Args{"-r", "-90", "-l", "en", "--", "-C"}));
  EXPECT_EQ(tts_speak_args(0, std::string(), "x"), (Args{"-r", "0", "-l", "", "--", "x"}));
}

// ---- the probe and its cache ----

TEST(FindTtsBackend, AsksWhichWithQuietHandles) {
  FakeTools tools({"which"});
  EXPECT_EQ(find_tts_backend(), std::optional<std::string>("spd-say"));
  auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].tool, "which");
  EXPECT_EQ(calls[0].args, (Args{"spd-say"}));
  EXPECT_EQ(calls[0].out, "/dev/null");
  EXPECT_EQ(calls[0].err, "/dev/null");

  for (int code : {1, 2}) {
    tools.set_exit("which", code);
    EXPECT_EQ(find_tts_backend(), std::nullopt) << code;
  }
}

TEST(FindTtsBackend, NoWhichMeansNoTool) {
  FakeTools tools({"spd-say"});
  EXPECT_EQ(find_tts_backend(), std::nullopt);
}

TEST(TtsAvailability, KeepsTheFirstAnswer) {
  // Both answers are tried because a negative one must be kept as well. The exit status is flipped
  // after the first call, so a second probe would change the result and add a record.
  for (int first_exit : {0, 1}) {
    FakeTools tools({"which"});
    tools.set_exit("which", first_exit);
    TtsAvailability availability;
    bool first = availability.get();
    EXPECT_EQ(first, first_exit == 0);
    tools.set_exit("which", first_exit == 0 ? 1 : 0);
    EXPECT_EQ(availability.get(), first);
    EXPECT_EQ(tools.calls().size(), 1u);
  }
}

TEST(TtsAvailability, ProbesOnceUnderConcurrentFirstCalls) {
  FakeTools tools({"which"});
  tools.set_sleep("which", 0.2);  // all threads arrive while the probe runs
  TtsAvailability availability;
  std::atomic<int> yes{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { yes += availability.get() ? 1 : 0; });
  for (auto& t : threads) t.join();
  // Later callers must block until the running probe has its answer; a default returned in the
  // meantime would make this sum less than 8.
  EXPECT_EQ(yes.load(), 8);
  EXPECT_EQ(tools.calls().size(), 1u);
}

// ---- the commands through the dispatcher ----

class SpeechCommands : public ::testing::Test {
 protected:
  FakeTools tools{{"which", "spd-say"}};
  ShellApp shell;

  // Speaks with `args` and gives the speaking call's arguments, after
  // checking the cancel before it (and the probe, on the fixture's first call).
  Args speak(nlohmann::json args) {
    // Dropping earlier records makes the counts below refer to this one command.
    tools.clear_calls();
    auto out = shell.call("main", "tts_speak", std::move(args));
    EXPECT_EQ(out.kind, Kind::Resolved) << out.error;
    EXPECT_TRUE(out.value.is_null());
    // The first call leaves three records, the probe, the cancel and the speech, and later ones
    // leave two. Waiting is needed because the command can answer before the speech has been
    // recorded.
    auto calls = tools.wait_for_calls(probed_ ? 2 : 3);
    if (!probed_ && !calls.empty()) {
      EXPECT_EQ(calls[0].tool, "which");
      calls.erase(calls.begin());
    }
    probed_ = true;
    // An ASSERT returns without a value and cannot be used in this function, so the failure is
    // added by hand; returning early also avoids indexing records that are not there.
    if (calls.size() != 2) {
      ADD_FAILURE() << "calls: " << calls.size();
      return {};
    }
    EXPECT_EQ(calls[0].tool, "spd-say");
    EXPECT_EQ(calls[0].args, (Args{"-C"}));
    EXPECT_EQ(calls[1].tool, "spd-say");
    return calls[1].args;
  }

 private:
  // Each test gets a new fixture with its own shell, so this starts as false together with an
  // unused probe cache.
  bool probed_ = false;
};

TEST_F(SpeechCommands, RateTable) {
  // Whole numbers are accepted as rates. 1e39 is beyond the range of a float, becomes infinity and
  // ends at the upper limit of 100.
  struct Case {
    std::optional<nlohmann::json> rate;
    std::string want;
  } cases[] = {
      {0, "-90"},   {-2, "-90"},         {5, "100"},     {1.5, "50"},   {1.25, "25"},
      {0.5, "-50"}, {std::nullopt, "0"}, {nullptr, "0"}, {1e39, "100"},
  };
  for (const auto& c : cases) {
    nlohmann::json args = {{"text", "hi"}};
    // A missing rate leaves the key out, while a null one sends the key with a null value; both
    // must give "0".
    if (c.rate) args["rate"] = *c.rate;
    EXPECT_EQ(speak(args), (Args{"-r", c.want, "--", "hi"})) << args.dump();
  }
}

TEST_F(SpeechCommands, LanguageTable) {
  // Null means that no language was given and drops "-l", while an empty or refused language keeps
  // "-l" with an empty argument.
  struct Case {
    nlohmann::json lang;
    Args want;
  } cases[] = {
      {"en-US", {"-r", "0", "-l", "en", "--", "hi"}},
      {"pt_BR", {"-r", "0", "-l", "pt", "--", "hi"}},
      {"fa", {"-r", "0", "-l", "fa", "--", "hi"}},
      {"", {"-r", "0", "-l", "", "--", "hi"}},
      {"-x", {"-r", "0", "-l", "", "--", "hi"}},
      {"en\nQUIT", {"-r", "0", "-l", "", "--", "hi"}},
      {nullptr, {"-r", "0", "--", "hi"}},
  };
  for (const auto& c : cases) EXPECT_EQ(speak({{"text", "hi"}, {"lang", c.lang}}), c.want) << c.lang.dump();
  // Leaving the key out altogether has the same effect as null.
  EXPECT_EQ(speak({{"text", "hi"}}), (Args{"-r", "0", "--", "hi"}));
}

TEST_F(SpeechCommands, TextIsCutToFourHundredScalarsAndNeverTrimmed) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {repeat(PERSIAN_FE, 500), repeat(PERSIAN_FE, 400)},
      {repeat(PERSIAN_FE, 400), repeat(PERSIAN_FE, 400)},
      {"  hello  world \n", "  hello  world \n"},
      {"-C", "-C"},  // after "--": spoken, not an option
      {"--help", "--help"},
  };
  for (const auto& c : cases) {
    Args got = speak({{"text", c.text}});
    // The expected form is "-r", "0", "--" and the text; checking the size first keeps the
    // indexing below within bounds.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2], "--");
    EXPECT_EQ(got[3], c.want);
  }
}

TEST_F(SpeechCommands, BlankTextAnswersNullAndStartsNoSpeech) {
  // The third text begins with 400 spaces. The cut comes before the blank test, so the words
  // behind them are gone and the rest counts as blank.
  for (std::string text : {std::string(""), std::string(" \n \n\t"), repeat(" ", 400) + "spoken too late"}) {
    tools.clear_calls();
    auto out = shell.call("main", "tts_speak", {{"text", text}});
    ASSERT_EQ(out.kind, Kind::Resolved) << out.error;
    EXPECT_TRUE(out.value.is_null());
    // Give a wrongly started process time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A probe may still be on record, as the tool is looked for even when the text turns out to be
    // blank.
    for (const auto& call : tools.calls()) EXPECT_EQ(call.tool, "which") << text;
  }
}

TEST_F(SpeechCommands, TheToolIsLookedForOnceNotOnEveryCall) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(shell.call("main", "tts_speak", {{"text", "hi"}}).kind, Kind::Resolved);
    ASSERT_EQ(shell.call("main", "tts_stop").kind, Kind::Resolved);
  }
  int probes = 0;
  // Three rounds leave ten records: one probe, three cancels with three speeches from speaking,
  // and three cancels from stopping.
  for (const auto& call : tools.wait_for_calls(10)) probes += call.tool == "which";
  EXPECT_EQ(probes, 1);
}

// Ends the stand-ins of `tools` that still run (the speech that the shell
// does not wait for, and the sleep each one starts), until none is left.
void end_stand_ins(const FakeTools& tools) {
  // Entries in a process's environment block end with a NUL. With that byte in the marker, a
  // folder whose name ends in 1 does not match one ending in 10.
  const std::string marker = "DORVO_FAKE_DIR=" + tools.root().string() + std::string(1, '\0');
  for (int round = 0; round < 200; ++round) {
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "environ", std::ios::binary);
      std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Names in /proc that are not numbers turn into 0. They must be skipped, since a kill with
      // process id 0 would signal the test's own process group.
      pid_t pid = std::atoi(entry.path().filename().c_str());
      if (pid > 0 && pid != ::getpid() && env.find(marker) != std::string::npos) {
        found = found || ::kill(pid, SIGKILL) == 0;
      }
    }
    if (!found) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A tool that never ends must not hold the main thread: the commands answer
// as they would have. The stand-ins sleep far longer than any test runs.
TEST(SpeechToolsThatHang, AreNotWaitedForBeyondADeadline) {
  // A probe that does not answer in time counts as "no tool": speaking is then rejected, while
  // stopping has nothing to do and succeeds. A hung cancel or speech changes no answer.
  struct Case {
    const char* hangs;
    const char* command;
    Kind kind;
    std::string error;
  } cases[] = {
      {"spd-say", "tts_stop", Kind::Resolved, ""},
      {"spd-say", "tts_speak", Kind::Resolved, ""},
      {"which", "tts_speak", Kind::Rejected, std::string(NO_TTS_BACKEND)},
      {"which", "tts_stop", Kind::Resolved, ""},
  };
  for (const auto& c : cases) {
    FakeTools tools({"which", "spd-say"});
    tools.set_sleep(c.hangs, 3600);
    ShellApp shell;
    // The call runs on a thread of its own so that the test can put a time limit on it.
    auto answer = std::async(std::launch::async, [&] { return shell.call("main", c.command, {{"text", "hi"}}); });
    // Far beyond any deadline of the commands: without one, the call would
    // wait for the hour the stand-in sleeps.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << c.command << " waited for a hung " << c.hangs;
    auto out = answer.get();
    EXPECT_EQ(out.kind, c.kind) << c.command << " with " << c.hangs;
    EXPECT_EQ(out.error, c.error) << c.command << " with " << c.hangs;
    // Done while the folder still exists, as its path identifies the processes; left alone, they
    // would sleep on for an hour.
    end_stand_ins(tools);
  }
}

TEST_F(SpeechCommands, CancelIsWaitedForAndTheSpeechIsNot) {
  // The half second applies to the cancel and the speech alike, which separates them in time: at
  // the reply the cancel is on record and the speech is still to come.
  tools.set_sleep("spd-say", 0.5);
  auto out = shell.call("main", "tts_speak", {{"text", "hi"}});
  ASSERT_EQ(out.kind, Kind::Resolved) << out.error;
  auto at_reply = tools.calls();
  ASSERT_EQ(at_reply.size(), 2u);  // the probe and the cancel, not yet the speech
  EXPECT_EQ(at_reply[1].args, (Args{"-C"}));
  auto calls = tools.wait_for_calls(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].args, (Args{"-r", "0", "--", "hi"}));
}

TEST_F(SpeechCommands, HandlesOfEachProcess) {
  speak({{"text", "hi"}});
  // No further wait is needed, since speak() has already waited for all three records of a first
  // call.
  auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].out, "/dev/null");  // which
  EXPECT_EQ(calls[0].err, "/dev/null");
  EXPECT_EQ(calls[1].out, own_stdout());  // the cancel keeps the default handles
  EXPECT_EQ(calls[2].out, "/dev/null");  // the speech
  EXPECT_EQ(calls[2].err, "/dev/null");
}

TEST_F(SpeechCommands, AFailingCancelIsIgnored) {
  // The status applies to each run of spd-say, so the speech fails too; neither failure reaches
  // the caller.
  tools.set_exit("spd-say", 3);
  EXPECT_EQ(speak({{"text", "hi"}}), (Args{"-r", "0", "--", "hi"}));
  tools.clear_calls();
  auto out = shell.call("main", "tts_stop");
  EXPECT_EQ(out.kind, Kind::Resolved) << out.error;
}

TEST_F(SpeechCommands, WithoutTheToolSpeakFailsAndStopDoesNothing) {
  tools.set_exit("which", 1);
  // With the tool present an empty text resolves to null. Here it is rejected, which shows that
  // the missing tool is reported before the text is looked at.
  for (std::string text : {"", "hi"}) {
    auto out = shell.call("main", "tts_speak", {{"text", text}});
    ASSERT_EQ(out.kind, Kind::Rejected);
    EXPECT_EQ(out.error, NO_TTS_BACKEND);
  }
  auto stop = shell.call("main", "tts_stop");
  ASSERT_EQ(stop.kind, Kind::Resolved) << stop.error;
  EXPECT_TRUE(stop.value.is_null());
  for (const auto& call : tools.calls()) EXPECT_EQ(call.tool, "which");
}

TEST_F(SpeechCommands, StopProbesThenCancels) {
  // The extra argument is not known to the command and is ignored.
  auto out = shell.call("main", "tts_stop", {{"anything", 1}});
  ASSERT_EQ(out.kind, Kind::Resolved) << out.error;
  EXPECT_TRUE(out.value.is_null());
  // Read without waiting: stopping answers after the cancel has ended, so both records are there.
  auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tool, "which");
  EXPECT_EQ(calls[1].tool, "spd-say");
  EXPECT_EQ(calls[1].args, (Args{"-C"}));
}

TEST_F(SpeechCommands, SpeechThatCannotStartAnswersTheSystemError) {
  // `which` finds a tool that is not there to run.
  std::filesystem::remove(tools.bin() / "spd-say");
  auto out = shell.call("main", "tts_speak", {{"text", "hi"}});
  ASSERT_EQ(out.kind, Kind::Rejected);
  EXPECT_EQ(out.error, "No such file or directory");
}

TEST_F(SpeechCommands, ATextWithANulByteIsRefusedNotCut) {
  // An argument of the tool cannot hold the NUL: nothing after the cancel
  // is started, and the call answers the system's text.
  auto out = shell.call("main", "tts_speak", {{"text", std::string("ab\0cd", 5)}});
  ASSERT_EQ(out.kind, Kind::Rejected);
  EXPECT_EQ(out.error, "Invalid argument");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The probe and the cancel are expected even for this text, as it is refused when the speech is
  // about to start.
  auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].args, (Args{"-C"}));
}

TEST_F(SpeechCommands, ArgumentErrorsUseTheFrameworkTexts) {
  auto missing = shell.call("main", "tts_speak", {{"lang", "en"}});
  ASSERT_EQ(missing.kind, Kind::Rejected);
  EXPECT_EQ(missing.error, frame::args_error_text("text", "tts_speak", frame::missing_key_reason("tts_speak", "text")));
  auto bad_rate = shell.call("main", "tts_speak", {{"text", "hi"}, {"rate", "fast"}});
  ASSERT_EQ(bad_rate.kind, Kind::Rejected);
  EXPECT_TRUE(bad_rate.error.starts_with("invalid args `rate` for command `tts_speak`: ")) << bad_rate.error;
  // Arguments are decoded before the command does any work, so not even the probe has run.
  EXPECT_TRUE(tools.calls().empty());  // nothing ran
}

TEST_F(SpeechCommands, AvailableKeepsItsFirstAnswer) {
  // The answer is the application's: its first one stays.
  auto first = shell.call("main", "tts_available", {{"unknown", true}, {"keys", {1, 2}}});
  ASSERT_EQ(first.kind, Kind::Resolved) << first.error;
  ASSERT_TRUE(first.value.is_boolean());
  // The status is turned against the first answer, so a second probe would be noticed whichever
  // way the first one went.
  tools.set_exit("which", first.value.get<bool>() ? 1 : 0);
  auto second = shell.call("main", "tts_available");
  ASSERT_EQ(second.kind, Kind::Resolved) << second.error;
  EXPECT_EQ(second.value, first.value);
}

TEST_F(SpeechCommands, EachApplicationAsksForItself) {
  tools.set_exit("which", 0);
  ASSERT_EQ(shell.call("main", "tts_available").value, true);
  tools.set_exit("which", 1);
  // The new application has an empty cache and sees the changed status, for its own query and for
  // speaking alike, while the first application keeps its true.
  ShellApp other;
  EXPECT_EQ(other.call("main", "tts_available").value, false);
  EXPECT_EQ(other.call("main", "tts_speak", {{"text", "hi"}}).error, NO_TTS_BACKEND);
  EXPECT_EQ(shell.call("main", "tts_available").value, true);
}

// ---- the real tools: `which` and spd-say, with no speech daemon ----

// Waits until no process carries `marker` in its environment: the speech
// that the shell does not wait for, and the daemon it may try to start,
// write into the scratch folder until they end.
void wait_for_processes_with(const std::string& marker) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream in(entry.path() / "environ", std::ios::binary);
      std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The test process is left out, or the wait could be for itself. Processes whose environment
      // cannot be read give an empty text and do not match.
      if (env.find(marker) != std::string::npos && entry.path().filename() != std::to_string(::getpid())) {
        found = true;
        break;
      }
    }
    if (!found || std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(RealSpeechTool, AvailableAndSpeaksWithoutADaemon) {
  if (::access("/usr/bin/spd-say", X_OK) != 0) GTEST_SKIP() << "spd-say is not installed (speech-dispatcher)";
  // Keep the tool's attempt to start a daemon away from the user's own
  // session and files.
  FakeTools scratch;
  scratch.set_env("PATH", "/usr/bin:/bin");
  for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) scratch.set_env(name, scratch.root().string());
  // Nothing listens at this socket path, so the tool has no daemon to reach; the command must
  // resolve all the same, as it does not wait for the speech to succeed.
  scratch.set_env("SPEECHD_ADDRESS", "unix_socket:" + (scratch.root() / "none.sock").string());

  TtsAvailability availability;
  EXPECT_TRUE(availability.get());
  {
    ShellApp shell;
    auto speak = shell.call("main", "tts_speak", {{"text", "dorvo"}, {"lang", "en-US"}, {"rate", 1.2}});
    ASSERT_EQ(speak.kind, Kind::Resolved) << speak.error;
    EXPECT_TRUE(speak.value.is_null());
    auto stop = shell.call("main", "tts_stop");
    EXPECT_EQ(stop.kind, Kind::Resolved) << stop.error;
  }
  // Must come before `scratch` is destroyed, because processes still running would write into a
  // folder that is being deleted. The marker stops at the folder's path, which is enough to match
  // the longer socket address.
  wait_for_processes_with("SPEECHD_ADDRESS=unix_socket:" + scratch.root().string());
}

}  // namespace
}  // namespace dorvo::shell::testing
