// The bridge script in the real program's panel window: the speech bridge
// answers "dorvo.tts.*" messages of trusted origins only, and the launcher
// guard sends a window that strayed to the launcher page back to its start
// address, three times at most.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "shell_harness.h"

namespace {

using namespace dorvo::e2e;
using namespace dorvo::e2e::shell;
using nlohmann::json;

// A frame that sends one speak and one ping to its parent, listens for a
// pong, and tells the parent what it got. TAG names the sender.
std::string sender_script(std::string_view tag) {
  return R"JS(
var tag = )JS" +
         json(std::string(tag)).dump() + R"JS(;
var pong = false;
addEventListener("message", function (e) { if (e.data && e.data.type === "dorvo.tts.pong") pong = true; });
parent.postMessage({ type: "dorvo.tts.speak", text: "spoken-by-" + tag, lang: "en-US", rate: 1.5 }, "*");
parent.postMessage({ type: "dorvo.tts.ping" }, "*");
setTimeout(function () { parent.postMessage({ type: "sender-done", tag: tag, pong: pong }, "*"); }, 700);
)JS";
}

std::string sender_page(std::string_view tag) { return "<!doctype html><script>" + sender_script(tag) + "</script>"; }

// Run in the panel: the page speaks to itself first (so the one probe of
// the document is answered), then lets each sender frame speak, then speaks
// once more as a marker that all the frames' messages have been handled.
std::string speech_scenario(const std::vector<std::pair<std::string, std::string>>& frames) {
  json list = json::array();
  for (const auto& [tag, setup] : frames) list.push_back({{"tag", tag}, {"setup", setup}});
  return "var frames = " + list.dump() + ";\n" + R"JS(
var done = {};
var ownPong = false;
addEventListener("message", function (e) {
  var d = e.data;
  if (d && d.type === "sender-done") done[d.tag] = d.pong;
  if (d && d.type === "dorvo.tts.pong" && e.source === window) ownPong = true;
});
async function until(test, ms) {
  for (var waited = 0; !test() && waited < ms; waited += 20) await sleep(20);
  return test();
}
window.postMessage({ type: "dorvo.tts.ping" }, "*");
if (!(await until(function () { return ownPong; }, 3000))) return { ownPong: false };
window.postMessage({ type: "dorvo.tts.speak", text: "spoken-by-own" }, "*");
for (var i = 0; i < frames.length; i++) {
  var f = document.createElement("iframe");
  new Function("f", frames[i].setup)(f);
  document.body.appendChild(f);
  var tag = frames[i].tag;
  await until(function () { return tag in done; }, 4000);
}
window.postMessage({ type: "dorvo.tts.speak", text: "spoken-by-marker" }, "*");
return { ownPong: ownPong, senders: done };
)JS";
}

// The texts spd-say was asked to speak (its last argument; "-C" cancels).
std::vector<std::string> spoken(const ShellHarness& shell) {
  std::vector<std::string> out;
  for (const auto& call : shell.tool_calls("spd-say"))
    if (!(call.size() == 1 && call[0] == "-C") && !call.empty()) out.push_back(call.back());
  return out;
}

bool contains(const std::vector<std::string>& texts, std::string_view text) {
  return std::ranges::find(texts, text) != texts.end();
}

TEST(ShellSpeechBridge, SpeaksForTrustedOriginsAndIgnoresTheRest) {
  HarnessOptions options;
  options.pages[std::string(PANEL_PATH)].body = panel_page("main");
  options.pages["/sender/loopback"].body = sender_page("loopback");
  auto harness = ShellHarness::start(std::move(options));
  ASSERT_TRUE(harness) << harness.error();
  ShellHarness& shell = **harness;
  ASSERT_TRUE(shell.launch({.tools = {fake_which(), fake_spd_say()}}));
  ASSERT_TRUE(shell.wait_for_load("main"));

  // A blank text answers null without speaking: enough to see whether the
  // speech commands are in this build.
  auto present = shell.invoke("main", "tts_speak", {{"text", " "}});
  if (!present && present.error() == "Command tts_speak not found")
    GTEST_SKIP() << "the speech commands are not in the dispatcher yet (tts_speak: \"" << present.error() << "\")";
  ASSERT_EQ(present, json(nullptr));

  // Senders, each its own origin: 127.0.0.1 is trusted in this build; a
  // sandboxed or data: frame has the opaque origin "null", which names no
  // host and is never taken for the page's own. (A frame of another host
  // cannot load here: the web view trusts the test certificate for
  // localhost and 127.0.0.1 only, and blocks plain http frames in an https
  // page.)
  const std::vector<std::pair<std::string, std::string>> frames{
      {"loopback", "f.src = 'https://127.0.0.1/sender/loopback';"},
      {"sandboxed", "f.sandbox = 'allow-scripts'; f.srcdoc = " +
                        json("<script>" + sender_script("sandboxed") + "</script>").dump() + ";"},
      {"data", "f.src = 'data:text/html,' + encodeURIComponent(" +
                   json("<script>" + sender_script("data") + "</script>").dump() + ");"},
  };
  auto outcome = shell.run_js("main", speech_scenario(frames));
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ((*outcome)["ownPong"], true) << "the page's own ping got no pong: " << outcome->dump();
  const json& senders = (*outcome)["senders"];
  EXPECT_EQ(senders, (json{{"loopback", true}, {"sandboxed", false}, {"data", false}}));

  ASSERT_TRUE(wait_until([&] { return contains(spoken(shell), "spoken-by-marker"); }, 5s))
      << "the marker was never spoken";
  // The speaking processes are not waited for: give a late one a moment.
  std::this_thread::sleep_for(300ms);
  const auto texts = spoken(shell);
  EXPECT_TRUE(contains(texts, "spoken-by-own"));
  EXPECT_TRUE(contains(texts, "spoken-by-loopback"));
  EXPECT_FALSE(contains(texts, "spoken-by-sandboxed")) << "a message from an opaque origin was spoken";
  EXPECT_FALSE(contains(texts, "spoken-by-data")) << "a message from a data: frame was spoken";

  // What reached the tool: the page's own speak with the defaults (fa-IR at
  // rate 1), the frame's with its language and rate; the text last, after
  // an end of options ("--") so that no text reads as an option.
  const auto calls = shell.tool_calls("spd-say");
  auto spoke_with = [&](std::vector<std::string> options, const std::string& text) {
    auto with_end = options;
    with_end.emplace_back("--");
    with_end.push_back(text);
    options.push_back(text);
    return std::ranges::any_of(calls, [&](const auto& c) { return c == options || c == with_end; });
  };
  EXPECT_TRUE(spoke_with({"-r", "0", "-l", "fa"}, "spoken-by-own")) << json(calls).dump();
  EXPECT_TRUE(spoke_with({"-r", "50", "-l", "en"}, "spoken-by-loopback")) << json(calls).dump();
  for (const auto& call : shell.tool_calls("which")) EXPECT_EQ(call, std::vector<std::string>{"spd-say"});
}

TEST(ShellLauncherGuard, BouncesAStrayWindowBackToItsPanelThreeTimesAtMost) {
  HarnessOptions options;
  // The panel wanders off to the launcher's entry page each time it loads.
  options.pages[std::string(PANEL_PATH)].body =
      panel_page("main", "<script>setTimeout(function () { location.href = '/'; }, 50);</script>");
  options.pages["/"].body = panel_page("launcher");
  auto harness = ShellHarness::start(std::move(options));
  ASSERT_TRUE(harness) << harness.error();
  ShellHarness& shell = **harness;
  const std::string start = "https://localhost/app/cold-chain?standalone=1&from=guard";
  ASSERT_TRUE(shell.launch({.args = {start}}));

  // The launcher page that answers is the one the guard left alone.
  auto stayed = shell.run_js(
      "launcher",
      "return {path: location.pathname, bounce: JSON.parse(sessionStorage.getItem('dorvo.scope.bounce'))};");
  ASSERT_TRUE(stayed) << stayed.error();
  EXPECT_EQ((*stayed)["path"], "/");
  EXPECT_EQ((*stayed)["bounce"]["n"], 3);

  const auto panel_loads = shell.loads("main");
  ASSERT_EQ(panel_loads.size(), 4u) << "the first load and three bounces";
  for (const json& load : panel_loads) EXPECT_EQ(load["href"], start) << "bounced elsewhere than the start address";
}

}  // namespace
