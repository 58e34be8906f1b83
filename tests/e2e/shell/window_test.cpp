// The program's main window and the page's window commands, on the real
// program: what the window opens on and what its init script leaves in the
// page, the title and boot language, the start-address rule, and the
// window commands checked through the window plugin's getters.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "shell_harness.h"

namespace {

using namespace dorvo::e2e;
using namespace dorvo::e2e::shell;
using nlohmann::json;

// Compared with the whole reply, so the refused-op test fails when a single character of the
// command's error text changes.
constexpr std::string_view UNKNOWN_OP = "dorvo_window_ctl: unknown op";
// Both the page table and child_url use this constant, so the address a child opens is one the
// harness serves.
constexpr std::string_view CHILD_PATH = "/app/cold-chain/child";
constexpr auto SETTLE = 5s;  // for a window state that follows a command

// Serves one page for the main window and one for children. The default is to run without a window
// manager, which leaves windows unframed and unmaximized, so sizes and positions can be compared
// exactly. Tests of maximizing, fullscreen or focus ask for one.
HarnessOptions panel_pages(bool window_manager = false) {
  HarnessOptions options;
  options.window_manager = window_manager;
  options.pages[std::string(PANEL_PATH)].body = panel_page("main");
  options.pages[std::string(CHILD_PATH)].body = panel_page("child");
  return options;
}

// Gives null after recording the failure, so each caller must check the pointer with ASSERT_TRUE
// before using it. ADD_FAILURE is used because the ASSERT macros can't return from a function that
// gives a value.
std::unique_ptr<ShellHarness> start_harness(HarnessOptions options) {
  auto harness = ShellHarness::start(std::move(options));
  if (!harness) ADD_FAILURE() << harness.error();
  return harness ? std::move(*harness) : nullptr;
}

// Polls a window getter of `page` until it gives `expected`; the last value.
json poll_getter(ShellHarness& shell, std::string_view page, std::string_view getter, const json& expected,
                 std::chrono::milliseconds timeout = SETTLE) {
  // Outlives the polling so that a time-out still gives the caller the last value seen. Callers
  // compare the result with the same expected value again, and a failure then prints what the
  // window really reported.
  json last;
  wait_until(
      [&] {
        auto value = shell.invoke(page, "plugin:window|" + std::string(getter));
        // A failed call becomes a text, which equals none of the booleans or sizes the tests wait
        // for: polling goes on, and the error shows up in the failure message if it lasts.
        last = value ? *value : json("error: " + value.error());
        return last == expected;
      },
      timeout);
  return last;
}

// The numbers are doubles, while a getter may answer with integers. The json library compares
// numbers by value across both kinds, so 640.0 equals 640.
json size_of(double width, double height) { return {{"width", width}, {"height", height}}; }

// The dumped JSON is also a valid JavaScript literal, with quotes and control characters escaped,
// so an op such as "close\n" reaches the command unchanged. The await passes the command's own
// result or error back to run_js.
std::string ctl_js(const json& args) { return "return await invoke(\"dorvo_window_ctl\", " + args.dump() + ");"; }

// Checks the first launch from end to end: the address and boot language the page sees, then the
// window's state, then the exact registry query made on the way.
TEST(ShellMainWindow, OpensMaximizedOnTheStartAddressWithThePanelAddressAndBootLanguage) {
  auto shell = start_harness(panel_pages(/*window_manager=*/true));
  ASSERT_TRUE(shell);
  const std::string start = "https://localhost/app/cold-chain?standalone=1&from=cli";
  // The fake reg answers 1065, which is 1024 + 41. The low 10 bits, 41, are the Windows primary
  // language number for Persian, hence "fa" below.
  ASSERT_TRUE(shell->launch({.args = {start}, .tools = {fake_reg("1065")}}));

  // The load report comes first: the getters further down are called through this page, so they
  // need it to be running.
  auto load = shell->wait_for_load("main");
  ASSERT_TRUE(load) << "the panel never loaded";
  EXPECT_EQ((*load)["href"], start);
  EXPECT_EQ((*load)["panelUrl"], start);
  EXPECT_EQ((*load)["bootLang"], "fa");
  EXPECT_EQ((*load)["api"], "object");
  EXPECT_EQ((*load)["desktop"], true) << "the bridge script did not run";

  // Polled because maximizing is carried out by the window manager and may finish after the page
  // has loaded.
  EXPECT_EQ(poll_getter(*shell, "main", "is_maximized", true), true);
  EXPECT_EQ(shell->invoke("main", "plugin:window|is_visible"), json(true));
  // The title stays English although the boot language is Persian: the two come from separate
  // sources.
  EXPECT_EQ(shell->invoke("main", "plugin:window|title"), json(TITLE_ENGLISH));

  // One query: the built-in configuration names no publisher, so only the
  // identifier's second segment is tried.
  const std::vector<std::vector<std::string>> expected_calls{
      {"query", "HKCU\\Software\\dorvo\\Dorvo-cold-chain", "/v", "Installer Language"}};
  // The whole list of calls is compared, so an additional query fails the test just as a wrong key
  // or value name does.
  EXPECT_EQ(shell->tool_calls("reg"), expected_calls);
}

// One launch of the program. The title is expected to follow lang and language, and boot_lang to
// follow reg alone, so the cases mix the two sources to show that neither leaks into the other.
struct LanguageCase {
  std::string lang;             // LANG
  std::optional<FakeTool> reg;  // none: no reg on PATH
  std::string_view title;
  std::string boot_lang;
  std::string language = "";  // LANGUAGE
};

// Launches the program once per case on a single harness and reads the title from the window and
// the boot language from the page.
TEST(ShellMainWindow, TitleFollowsTheUserInterfaceLanguageAndBootLanguageTheInstallerChoice) {
  // Here reg runs and fails, unlike the cases without a reg, where there is no program to run.
  // Both must end in an empty boot language and not stop the start.
  const FakeTool key_missing{
      "reg", "echo 'ERROR: The system was unable to find the specified registry key or value.' >&2; exit 1"};
  // The low 10 bits choose the boot language: 3073 is 3 * 1024 + 1, and 1 is Arabic; 1033 is 1024
  // + 9, and 9 is English. The text 0x429 equals 1065, so a reader that accepted hexadecimal would
  // wrongly give "fa".
  const LanguageCase cases[] = {
      {"en_US.UTF-8", fake_reg("1065"), TITLE_ENGLISH, "fa"},
      {"fa_IR.UTF-8", fake_reg("1033"), TITLE_PERSIAN, "en"},
      {"fa_IR.UTF-8", fake_reg("3073"), TITLE_PERSIAN, "ar"},  // Arabic (Egypt): only the low 10 bits count
      {"de_DE.UTF-8", fake_reg("1031"), TITLE_ENGLISH, ""},    // German: no boot language
      {"en_US.UTF-8", fake_reg("0x429"), TITLE_ENGLISH, ""},   // not a decimal number
      {"en_US.UTF-8", key_missing, TITLE_ENGLISH, ""},
      {"fa_IR.UTF-8", std::nullopt, TITLE_PERSIAN, ""},
      // LANGUAGE goes before LANG for the user interface, as for message texts.
      {"en_US.UTF-8", std::nullopt, TITLE_PERSIAN, "", "fa_IR:fa"},
      {"fa_IR.UTF-8", std::nullopt, TITLE_ENGLISH, "", "en_GB:fa"},
  };
  auto shell = start_harness(panel_pages());
  ASSERT_TRUE(shell);
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE("LANG=" + c.lang + " LANGUAGE=" + c.language +
                 " reg: " + (c.reg ? c.reg->script : std::string("(none)")));
    std::vector<FakeTool> tools;
    if (c.reg) tools.push_back(*c.reg);
    // Counted before the launch, so that wait_for_load passes over the reports of earlier cases.
    // Taken after it, the count could already include the new page's report and the wait would
    // miss it.
    const std::size_t before = shell->reports().size();
    ASSERT_TRUE(shell->launch({.env = {{"LANGUAGE", c.language}}, .lang = c.lang, .tools = tools}));
    auto load = shell->wait_for_load("main", before);
    ASSERT_TRUE(load) << "the panel never loaded";
    // The page variable exists even when no language was found; the empty text in bootLang is then
    // its value, not a sign that it is missing.
    EXPECT_EQ((*load)["hasBootLang"], true);
    EXPECT_EQ((*load)["bootLang"], c.boot_lang);
    EXPECT_EQ(shell->invoke("main", "plugin:window|title"), json(c.title));
  }
}

// The two addresses are kept apart because they can differ: the panel address keeps the spelling
// of the argument, while the web view shows the host in lower case.
struct StartCase {
  std::vector<std::string> args;
  std::string panel_url;  // what the window opens and __DV_PANEL_URL holds
  std::string href;       // the address as the web view shows it
};

TEST(ShellMainWindow, RefusedStartArgumentsFallBackToTheBuiltInPanelAddress) {
  const std::string builtin(BUILTIN_PANEL_URL);
  // Only the first argument counts. "garbage" followed by a good address still gives the built-in
  // one, and of two good addresses the first is opened.
  const StartCase cases[] = {
      {{"http://localhost/app/cold-chain?x=1"}, builtin, builtin},
      {{"https://example.com/app/cold-chain"}, builtin, builtin},
      {{"https://127.0.0.1/app/cold-chain"}, builtin, builtin},  // loopback, but another host
      {{"not an address"}, builtin, builtin},
      {{"garbage", "https://localhost/app/cold-chain?second=1"}, builtin, builtin},
      {{}, builtin, builtin},
      // Accepted: taken as written, the host's letters included.
      {{"https://LOCALHOST/app/cold-chain?case=1"},
       "https://LOCALHOST/app/cold-chain?case=1",
       "https://localhost/app/cold-chain?case=1"},
      {{"https://localhost/app/cold-chain?first=1", "https://localhost/app/cold-chain?second=1"},
       "https://localhost/app/cold-chain?first=1",
       "https://localhost/app/cold-chain?first=1"},
  };
  auto shell = start_harness(panel_pages());
  ASSERT_TRUE(shell);
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(no argument)") : c.args.front());
    // The harness is shared by the cases, so only reports after this count belong to the launch
    // below.
    const std::size_t before = shell->reports().size();
    ASSERT_TRUE(shell->launch({.args = c.args}));
    auto load = shell->wait_for_load("main", before);
    ASSERT_TRUE(load) << "the panel never loaded";
    EXPECT_EQ((*load)["href"], c.href);
    EXPECT_EQ((*load)["panelUrl"], c.panel_url);
  }
}

// The start-address rule looks at the host and not at the port. A second server on a port of its
// own shows it, since the page can only come from there if the window really opened the given
// address.
TEST(ShellMainWindow, AcceptsAStartAddressOnThePanelHostWithAnotherPort) {
  auto shell = start_harness(panel_pages());
  ASSERT_TRUE(shell);
  LoopbackServerOptions other;
  // The page posts to a relative path, so its report goes to the server that delivered it, which
  // is the second one and not the harness's own.
  other.pages[std::string(PANEL_PATH)].body =
      "<!doctype html><script>fetch('/__report', {method: 'POST', body: JSON.stringify(" "{href: location.href, panelUrl: window.__DV_PANEL_URL})});</script>";
  auto second = LoopbackServer::start(std::move(other));
  ASSERT_TRUE(second) << second.error();
  const std::string start = (*second)->url("/app/cold-chain?port=1");
  ASSERT_TRUE(shell->launch({.args = {start}}));
  // The report is awaited on the second server. The is_object check comes first so that a report
  // of another kind is passed over.
  auto load = (*second)->wait_for_report([](const json& r) { return r.is_object() && r.contains("href"); });
  ASSERT_TRUE(load) << "the window did not open " << start;
  EXPECT_EQ((*load)["href"], start);
  EXPECT_EQ((*load)["panelUrl"], start);
  // Looked at after the second server's report, when the window has already made its choice of
  // address.
  EXPECT_TRUE(shell->loads("main").empty()) << "the built-in address was opened instead";
}

// One size command and the inner size it must lead to; a width or height absent from args stands
// for the command's default.
struct SizeCase {
  json args;
  double width, height;  // logical pixels after clamping
};

std::string open_js(const json& args) { return "return await invoke(\"dorvo_open_window\", " + args.dump() + ");"; }

// The drv value is the name under which the tests later wait for this page and run scripts in it,
// so two children open at once need different names.
std::string child_url(std::string_view driver) {
  return "https://localhost" + std::string(CHILD_PATH) + "?drv=" + std::string(driver);
}

// A child window, granted by its label; unlike the main window it has no
// minimum size, so the command's own bounds show.
bool open_granted_child(ShellHarness& shell, std::string_view driver) {
  // The label starts with "dorvo-battle-", the pattern the permission table grants, so the child
  // may call the window commands itself.
  auto opened =
      shell.run_js("main", open_js({{"url", child_url(driver)}, {"label", "dorvo-battle-" + std::string(driver)}}));
  EXPECT_EQ(opened, json(nullptr));
  // If the window was refused there is no page to wait for, and the short circuit avoids running
  // into the load time-out.
  return opened && shell.wait_for_load(driver).has_value();
}

TEST(ShellWindowCommands, SizeClampsResizesAndCentresTheCallingWindow) {
  // The bounds are 320 to 7680 for the width and 240 to 4320 for the height, with 1280 by 800 for
  // what is left out. Each side is clamped on its own: width 10000 with height 300 gives 7680 by
  // 300.
  const SizeCase cases[] = {
      {{{"op", "size"}, {"width", 100}}, 320, 800},
      {{{"op", "size"}}, 1280, 800},
      {{{"op", "size"}, {"width", 100}, {"height", 100}}, 320, 240},
      {{{"op", "size"}, {"width", 10000}, {"height", 300}}, 7680, 300},
      {{{"op", "size"}, {"width", 500}, {"height", 5000}}, 500, 4320},
      {{{"op", "size"}, {"width", 640}, {"height", 480}}, 640, 480},
  };
  auto shell = start_harness(panel_pages());
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->launch({}));
  ASSERT_TRUE(shell->wait_for_load("main"));
  ASSERT_TRUE(open_granted_child(*shell, "sized"));
  // At a factor of 1, logical and physical pixels are the same number, so the getter's physical
  // size can be compared with the logical one asked for.
  EXPECT_EQ(shell->invoke("sized", "plugin:window|scale_factor"), json(1));
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(shell->run_js("sized", ctl_js(c.args)), json(nullptr));
    // The command's reply doesn't mean that the resize is finished, so the size is polled.
    EXPECT_EQ(poll_getter(*shell, "sized", "inner_size", size_of(c.width, c.height)), size_of(c.width, c.height));
  }
  // The command acted on its caller only.
  EXPECT_EQ(shell->invoke("main", "plugin:window|inner_size"), size_of(1280, 800));

  // The main window's minimum size (480 by 360) holds against the
  // command's lower bounds.
  EXPECT_EQ(shell->run_js("main", ctl_js({{"op", "size"}, {"width", 100}, {"height", 100}})), json(nullptr));
  // The command raises 100 by 100 to 320 by 240, and the window's own minimum then raises that to
  // 480 by 360.
  EXPECT_EQ(poll_getter(*shell, "main", "inner_size", size_of(480, 360)), size_of(480, 360));
}

// Each size is centred on the 1280 by 1024 screen (no window manager, so
// no frame): the centring must use the new size, not the one before.
TEST(ShellWindowCommands, SizeCentresTheWindowForItsNewSize) {
  // A size to ask for, and the top left corner it must have on the screen.
  struct Centre {
    double width, height;
    int x, y;
  };
  // Each corner is half of the space left over: for 1000 by 600, x is (1280 - 1000) / 2 = 140 and
  // y is (1024 - 600) / 2 = 212. Centring with the previous size, 640 by 480, would give 320 and
  // 272 instead. Neighbouring cases differ in both sides, so a stale size shows.
  const Centre cases[] = {{640, 480, 320, 272}, {1000, 600, 140, 212}, {320, 240, 480, 392}, {1200, 1000, 40, 12}};
  auto shell = start_harness(panel_pages());
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->launch({}));
  ASSERT_TRUE(shell->wait_for_load("main"));
  ASSERT_TRUE(open_granted_child(*shell, "centred"));
  // Each change of size is a new chance for the centring to miss it.
  for (int round = 0; round < 3; ++round) {
    for (const Centre& c : cases) {
      SCOPED_TRACE("round " + std::to_string(round) + ": " + size_of(c.width, c.height).dump());
      EXPECT_EQ(shell->run_js("centred", ctl_js({{"op", "size"}, {"width", c.width}, {"height", c.height}})),
                json(nullptr));
      // Fatal, because a position says nothing about the centring until the new size is in place.
      ASSERT_EQ(poll_getter(*shell, "centred", "inner_size", size_of(c.width, c.height)), size_of(c.width, c.height));
      const json centre{{"x", c.x}, {"y", c.y}};
      EXPECT_EQ(poll_getter(*shell, "centred", "inner_position", centre, 2s), centre);
    }
  }
}

// At a scale of 2 the command must read its numbers as logical pixels and also apply its bounds to
// them before scaling.
TEST(ShellWindowCommands, SizeIsInLogicalPixelsOnAScaledScreen) {
  auto shell = start_harness(panel_pages());
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->launch({.scale = 2}));
  ASSERT_TRUE(shell->wait_for_load("main"));
  ASSERT_TRUE(open_granted_child(*shell, "scaled"));
  // The getters below answer in physical pixels, so this factor is what their expected sizes are
  // multiplied by.
  EXPECT_EQ(shell->invoke("scaled", "plugin:window|scale_factor"), json(2));
  EXPECT_EQ(shell->run_js("scaled", ctl_js({{"op", "size"}, {"width", 100}, {"height", 100}})), json(nullptr));
  // 320 by 240 logical pixels, the lower bounds, are 640 by 480 physical ones.
  EXPECT_EQ(poll_getter(*shell, "scaled", "inner_size", size_of(640, 480)), size_of(640, 480));
  EXPECT_EQ(shell->run_js("scaled", ctl_js({{"op", "size"}, {"width", 400}, {"height", 300}})), json(nullptr));
  // 400 by 300 lies above the lower bounds, so this shows the plain scaling without clamping:
  // twice each side.
  EXPECT_EQ(poll_getter(*shell, "scaled", "inner_size", size_of(800, 600)), size_of(800, 600));
}

// Goes from framed to frameless and back, so that both ops are seen to change the state rather
// than to confirm it.
TEST(ShellWindowCommands, FramelessAndFramedSwitchTheDecorations) {
  auto shell = start_harness(panel_pages());
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->launch({}));
  ASSERT_TRUE(shell->wait_for_load("main"));
  EXPECT_EQ(shell->invoke("main", "plugin:window|is_decorated"), json(true));
  EXPECT_EQ(shell->run_js("main", ctl_js({{"op", "frameless"}})), json(nullptr));
  EXPECT_EQ(poll_getter(*shell, "main", "is_decorated", false), false);
  EXPECT_EQ(shell->run_js("main", ctl_js({{"op", "framed"}})), json(nullptr));
  EXPECT_EQ(poll_getter(*shell, "main", "is_decorated", true), true);
}

TEST(ShellWindowCommands, UnknownOpsAreRefusedAndLeaveTheWindowAlone) {
  auto shell = start_harness(panel_pages());
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->launch({}));
  ASSERT_TRUE(shell->wait_for_load("main"));
  // 700 by 500 differs from the default of 1280 by 800 and from the 900 by 600 sent below, so a
  // refused op that resized the window in either way would be noticed.
  ASSERT_EQ(shell->run_js("main", ctl_js({{"op", "size"}, {"width", 700}, {"height", 500}})), json(nullptr));
  ASSERT_EQ(poll_getter(*shell, "main", "inner_size", size_of(700, 500)), size_of(700, 500));
  // Ops must match exactly: wrong case, a trailing space and a trailing newline are near misses of
  // real ops, and "minimize" is a usual window action that the command doesn't offer.
  for (const char* op : {"Size", "size ", "", "minimize", "FRAMELESS", "close\n"}) {
    SCOPED_TRACE(json(op).dump());
    // Sizes given with the op must not be applied either.
    auto reply = shell->run_js("main", ctl_js({{"op", op}, {"width", 900}, {"height", 600}}));
    // The error is compared as a value of the result, so a reply that succeeded fails here too.
    EXPECT_EQ(reply, std::unexpected(std::string(UNKNOWN_OP)));
  }
  EXPECT_EQ(shell->invoke("main", "plugin:window|inner_size"), size_of(700, 500));
  EXPECT_EQ(shell->invoke("main", "plugin:window|is_decorated"), json(true));
  // A window closed by the "close\n" entry could no longer answer this.
  EXPECT_EQ(shell->invoke("main", "plugin:window|is_visible"), json(true));
}

// Walks one window through maximized, sized, maximized, fullscreen and sized again. The order
// matters: each step starts from the state that the next op has to undo or replace.
TEST(ShellWindowCommands, MaximizeAndFullscreenTakeEffectAndSizeRestoresFirst) {
  auto shell = start_harness(panel_pages(/*window_manager=*/true));
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->launch({}));
  ASSERT_TRUE(shell->wait_for_load("main"));
  // Fatal, since the size op below would otherwise have no maximized state to leave.
  ASSERT_EQ(poll_getter(*shell, "main", "is_maximized", true), true) << "the window did not open maximized";

  EXPECT_EQ(shell->run_js("main", ctl_js({{"op", "size"}, {"width", 800}, {"height", 600}})), json(nullptr));
  // The state is checked apart from the size, because a window could take on new measures and
  // still count as maximized.
  EXPECT_EQ(poll_getter(*shell, "main", "is_maximized", false), false);
  EXPECT_EQ(poll_getter(*shell, "main", "inner_size", size_of(800, 600)), size_of(800, 600));

  EXPECT_EQ(shell->run_js("main", ctl_js({{"op", "maximize"}})), json(nullptr));
  EXPECT_EQ(poll_getter(*shell, "main", "is_maximized", true), true);

  EXPECT_EQ(shell->run_js("main", ctl_js({{"op", "fullscreen"}})), json(nullptr));
  EXPECT_EQ(poll_getter(*shell, "main", "is_fullscreen", true), true);
  // Fullscreen covers the whole 1280 by 1024 screen.
  EXPECT_EQ(poll_getter(*shell, "main", "inner_size", size_of(1280, 1024)), size_of(1280, 1024));

  EXPECT_EQ(shell->run_js("main", ctl_js({{"op", "size"}, {"width", 640}, {"height", 480}})), json(nullptr));
  EXPECT_EQ(poll_getter(*shell, "main", "is_fullscreen", false), false);
  // Fullscreen was entered from the maximized state, so leaving fullscreen alone could fall back
  // to maximized. The size op must clear both before 640 by 480 can hold.
  EXPECT_EQ(poll_getter(*shell, "main", "is_maximized", false), false);
  EXPECT_EQ(poll_getter(*shell, "main", "inner_size", size_of(640, 480)), size_of(640, 480));
}

// The labels of the open windows in sorted order, so that comparisons don't depend on the order in
// which they are listed. An error comes back as a text, which equals no list.
json labels(ShellHarness& shell) {
  auto all = shell.invoke("main", "plugin:window|get_all_windows");
  if (!all) return json("error: " + all.error());
  std::vector<std::string> sorted = all->get<std::vector<std::string>>();
  std::ranges::sort(sorted);
  return sorted;
}

// Follows one granted and one ungranted child through a single run. The windows stay open from
// step to step, and the lists of labels build on that, so the steps can't be reordered freely.
TEST(ShellChildWindows, AGrantedLabelMayCallCommandsAndTheDefaultLabelIsRefused) {
  auto shell = start_harness(panel_pages());
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->launch({}));
  ASSERT_TRUE(shell->wait_for_load("main"));

  // A label that matches "dorvo-battle-*" once its "!" is dropped.
  EXPECT_EQ(shell->run_js("main", open_js({{"url", child_url("battle")},
                                           {"label", "dorvo-battle-1!"},
                                           {"title", "Battle"},
                                           {"width", 700},
                                           {"height", 500}})),
            json(nullptr));
  auto battle = shell->wait_for_load("battle");
  ASSERT_TRUE(battle) << "the child window never loaded";
  EXPECT_EQ((*battle)["href"], child_url("battle"));
  EXPECT_EQ((*battle)["panelUrl"], std::string(BUILTIN_PANEL_URL)) << "a child's panel address is the built-in one";
  // The boot language is left in the main window's page only; here the variable itself is absent,
  // not just empty.
  EXPECT_EQ((*battle)["hasBootLang"], false);
  EXPECT_EQ(shell->invoke("battle", "plugin:window|title"), json("Battle"));
  EXPECT_EQ(shell->invoke("battle", "plugin:window|inner_size"), size_of(700, 500));
  EXPECT_EQ(shell->run_js("battle", ctl_js({{"op", "frameless"}})), json(nullptr));
  EXPECT_EQ(poll_getter(*shell, "battle", "is_decorated", false), false);
  // Checked after the child's change has arrived, so a command applied to the wrong window would
  // show by now.
  EXPECT_EQ(shell->invoke("main", "plugin:window|is_decorated"), json(true)) << "the command reached the main window";
  // Only the main window on the panel host is the application's own page.
  EXPECT_EQ(shell->invoke("main", "dorvo_app_ready"), json(nullptr));
  EXPECT_EQ(shell->invoke("main", "dorvo_gate_show"), json(nullptr));
  EXPECT_EQ(shell->invoke("battle", "dorvo_app_ready"),
            std::unexpected(std::string("ready: not the application's own page")));
  EXPECT_EQ(shell->invoke("battle", "dorvo_gate_show"),
            std::unexpected(std::string("gate: not the application's own page")));

  // No label: "dorvo-game", which the permission table grants nothing.
  EXPECT_EQ(shell->run_js("main", open_js({{"url", child_url("game")}})), json(nullptr));
  auto game = shell->wait_for_load("game");
  ASSERT_TRUE(game) << "the unlabelled child window never loaded";
  // The refusal names the command, which tells it apart from an error raised inside the command
  // itself.
  EXPECT_EQ(shell->invoke("game", "plugin:window|title"),
            std::unexpected(std::string("Command plugin:window|title not allowed by ACL")));
  EXPECT_EQ(shell->run_js("game", ctl_js({{"op", "close"}})),
            std::unexpected(std::string("Command dorvo_window_ctl not allowed by ACL")));
  EXPECT_EQ(shell->invoke("game", "dorvo_open_window", {{"url", child_url("x")}, {"label", "dorvo-battle-9"}}),
            std::unexpected(std::string("Command dorvo_open_window not allowed by ACL")));
  EXPECT_EQ(shell->invoke("game", "tts_available"),
            std::unexpected(std::string("Command tts_available not allowed by ACL")));
  // The "!" is gone from the battle window's label, and the refused call from the game page has
  // left no "dorvo-battle-9" behind.
  EXPECT_EQ(labels(*shell), json({"dorvo-battle-1", "dorvo-game", "main"}));

  // The label of an open window only brings it to the front.
  EXPECT_EQ(shell->run_js("main", open_js({{"url", child_url("again")}, {"label", "dorvo-battle-1"}})), json(nullptr));
  // The old page still answers under its own name, so the second address was not loaded into the
  // window.
  EXPECT_EQ(shell->invoke("battle", "plugin:window|title"), json("Battle"));
  EXPECT_EQ(labels(*shell), json({"dorvo-battle-1", "dorvo-game", "main"}));

  // The child closes itself; its reply may never come.
  ASSERT_TRUE(shell->run_js("battle", "invoke(\"dorvo_window_ctl\", {op: \"close\"}); return null;"));
  // Keeps the last list seen, so that a time-out prints the windows that were still open.
  json now;
  wait_until([&] { return (now = labels(*shell)) == json({"dorvo-game", "main"}); }, SETTLE);
  EXPECT_EQ(now, json({"dorvo-game", "main"}));
}

// Needs a window manager, since focus is given out by it. The child is opened only to take the
// focus away from the main window first.
TEST(ShellWindowCommands, FrontFocusesTheCallingWindow) {
  auto shell = start_harness(panel_pages(/*window_manager=*/true));
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->launch({}));
  ASSERT_TRUE(shell->wait_for_load("main"));
  ASSERT_TRUE(open_granted_child(*shell, "front"));
  // The new window took the focus.
  ASSERT_EQ(poll_getter(*shell, "front", "is_focused", true), true);
  // Both windows are polled because each learns of the change of focus for itself, and the two
  // need not do so at the same moment.
  ASSERT_EQ(poll_getter(*shell, "main", "is_focused", false), false);
  EXPECT_EQ(shell->run_js("main", ctl_js({{"op", "front"}})), json(nullptr));
  EXPECT_EQ(poll_getter(*shell, "main", "is_focused", true), true);
  EXPECT_EQ(poll_getter(*shell, "front", "is_focused", false), false);
}

// Unlike dorvo_open_window, this command starts another process, whose page reports as "main"
// again.
TEST(ShellChildWindows, OpenAppWindowStartsANewInstanceOnTheAddress) {
  auto shell = start_harness(panel_pages());
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->launch({}));
  ASSERT_TRUE(shell->wait_for_load("main"));
  // Both instances report under the same name, so this count is what separates the second one's
  // load from the first one's.
  const std::size_t before = shell->reports().size();
  EXPECT_EQ(shell->invoke("main", "dorvo_open_app_window", {{"url", "https://LOCALHOST/app/cold-chain?instance=2"}}),
            json(nullptr));
  // The new process takes the address as the URL parser writes it back.
  auto second = shell->wait_for_load("main", before);
  ASSERT_TRUE(second) << "no second instance came up";
  EXPECT_EQ((*second)["href"], "https://localhost/app/cold-chain?instance=2");
  EXPECT_EQ((*second)["panelUrl"], "https://localhost/app/cold-chain?instance=2");
  // Refused addresses start nothing.
  EXPECT_EQ(shell->invoke("main", "dorvo_open_app_window", {{"url", "http://localhost/app/cold-chain"}}),
            std::unexpected(std::string("foreign host refused")));
  EXPECT_EQ(shell->invoke("main", "dorvo_open_app_window", {{"url", "nonsense"}}),
            std::unexpected(std::string("bad address")));
}

// An in-place update renames a new program file over the running one; the
// new instance is the new file at the same place.
TEST(ShellChildWindows, OpenAppWindowStartsTheProgramFileThatReplacedTheRunningOne) {
  auto shell = start_harness(panel_pages());
  ASSERT_TRUE(shell);
  // The program runs from a copy in a folder of the test's own, so replacing it leaves the built
  // program untouched.
  const std::filesystem::path folder = shell->private_folder("install");
  const std::filesystem::path program = folder / "dorvo-cold-chain";
  std::filesystem::copy_file(built_program(), program);
  ASSERT_TRUE(shell->launch({.program = program}));
  ASSERT_TRUE(shell->wait_for_load("main"));
  std::filesystem::copy_file(built_program(), folder / "dorvo-cold-chain.new");
  // A rename within one folder swaps the name to the new file in one step, while the running
  // process keeps the old one. On Linux its /proc/self/exe then ends in " (deleted)", so a path
  // taken from there as it stands would start nothing.
  std::filesystem::rename(folder / "dorvo-cold-chain.new", program);

  const std::size_t before = shell->reports().size();
  EXPECT_EQ(shell->invoke("main", "dorvo_open_app_window", {{"url", "https://localhost/app/cold-chain?instance=2"}}),
            json(nullptr));
  auto second = shell->wait_for_load("main", before);
  ASSERT_TRUE(second) << "no second instance came up";
  // Both files have the same content, so this shows that the path still leads to a program, not
  // which of the copies was run.
  EXPECT_EQ((*second)["href"], "https://localhost/app/cold-chain?instance=2");
}

TEST(ShellChildWindows, OpenWindowRefusesAddressesOffThePanelHost) {
  auto shell = start_harness(panel_pages());
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->launch({}));
  ASSERT_TRUE(shell->wait_for_load("main"));
  // A wrong scheme and a wrong host give the same "foreign host" error; a text that doesn't parse
  // as an address gives its own.
  const std::pair<const char*, std::string_view> cases[] = {
      {"http://localhost/app/cold-chain/child", "dorvo_open_window: foreign host refused"},
      {"https://127.0.0.1/app/cold-chain/child", "dorvo_open_window: foreign host refused"},
      {"https://example.com/app/cold-chain", "dorvo_open_window: foreign host refused"},
      {"not an address", "dorvo_open_window: bad address"},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(url);
    // The label is of the granted kind, so the address is the only reason left for a refusal.
    EXPECT_EQ(shell->run_js("main", open_js({{"url", url}, {"label", "dorvo-battle-2"}})),
              std::unexpected(std::string(error)));
  }
  // A refused call must not leave an empty window behind.
  EXPECT_EQ(labels(*shell), json({"main"}));
}

}  // namespace
