#include <gtest/gtest.h>

#include "command/own_page.h"
#include "shell/window_commands.h"
#include "shell_fixture.h"

namespace dorvo::shell::testing {
namespace {

using Kind = CallOutcome::Kind;

std::vector<std::string> names(const std::vector<frame::headless::Operation>& ops) {
  std::vector<std::string> out;
  for (const auto& op : ops)
    if (op.name != "current_url" && op.name != "state") out.push_back(op.name);
  return out;
}

TEST(FitSize, RaisesThenLowersWithoutRounding) {
  struct Case {
    std::optional<double> given;
    SizeRange range;
    double want;
  } cases[] = {
      {std::nullopt, CTL_WIDTH, 1280}, {100, CTL_WIDTH, 320},    {10000, CTL_WIDTH, 7680},
      {1000.5, CTL_WIDTH, 1000.5},     {5000, CTL_HEIGHT, 4320}, {std::nullopt, CTL_HEIGHT, 800},
      {100, CHILD_WIDTH, 480},         {100, CHILD_HEIGHT, 360}, {-5, CTL_HEIGHT, 240},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_size(c.given, c.range), c.want);
}

TEST(ChildLabel, KeepsAsciiLabelCharactersUpToFortyEight) {
  struct Case {
    std::optional<std::string> given;
    std::string want;
  } cases[] = {
      {std::nullopt, "dorvo-game"},
      {"", "dorvo-game"},
      {"!!! ...", "dorvo-game"},
      {"dorvo-battle 7!", "dorvo-battle7"},
      {"private_\u062F\u0648x", "private_x"},  // letters outside ASCII are dropped
      {std::string(60, 'a'), std::string(48, 'a')},
      {"\u062F" + std::string(48, 'b') + "c", std::string(48, 'b')},
  };
  for (const auto& c : cases) EXPECT_EQ(child_label(c.given), c.want);
}

TEST(WindowCtl, SizeRestoresThenResizesThenCenters) {
  ShellApp shell;
  shell.backend().clear_operations();
  auto out = shell.call("main", "dorvo_window_ctl", {{"op", "size"}, {"width", 100}});
  ASSERT_EQ(out.kind, Kind::Resolved) << out.error;
  EXPECT_TRUE(out.value.is_null());
  auto ops = shell.backend().operations();
  EXPECT_EQ(names(ops), (std::vector<std::string>{"set_fullscreen", "unmaximize", "resize", "center"}));
  auto resize = shell.backend().operations("resize");
  ASSERT_EQ(resize.size(), 1u);
  EXPECT_EQ(resize[0].args.at(0), "320x800");
}

TEST(WindowCtl, SizeKeepsFractionAndClampsHeight) {
  ShellApp shell;
  shell.call("main", "dorvo_window_ctl", {{"op", "size"}, {"width", 1000.5}, {"height", 5000}});
  auto resize = shell.backend().operations("resize");
  ASSERT_EQ(resize.size(), 1u);
  EXPECT_EQ(resize[0].args.at(0), "1000.5x4320");
}

TEST(WindowCtl, FailedResizeIsReportedAndCenterSkipped) {
  ShellApp shell;
  shell.backend().fail("resize", "no room");
  shell.backend().clear_operations();
  auto out = shell.call("main", "dorvo_window_ctl", {{"op", "size"}});
  ASSERT_EQ(out.kind, Kind::Rejected);
  EXPECT_EQ(out.error, "no room");
  EXPECT_TRUE(shell.backend().operations("center").empty());
}

TEST(WindowCtl, OpsMapToOperations) {
  struct Case {
    std::string op;
    std::vector<std::string> want;
  } cases[] = {
      {"close", {"close"}},
      {"front", {"show", "focus"}},
      {"framed", {"set_decorations"}},
      {"frameless", {"set_decorations"}},
      {"maximize", {"maximize"}},
      {"fullscreen", {"set_fullscreen"}},
  };
  for (const auto& c : cases) {
    ShellApp shell;
    shell.backend().clear_operations();
    auto out = shell.call("main", "dorvo_window_ctl", {{"op", c.op}});
    // A closed window takes its page with it: that reply is dropped.
    auto want = c.op == "close" ? Kind::NoAnswer : Kind::Resolved;
    EXPECT_EQ(out.kind, want) << c.op << ": " << out.error;
    EXPECT_EQ(names(shell.backend().operations()), c.want) << c.op;
  }
}

TEST(WindowCtl, UnknownOpChangesNothing) {
  for (std::string op : {"Size", "size ", "", "minimize"}) {
    ShellApp shell;
    shell.backend().clear_operations();
    auto out = shell.call("main", "dorvo_window_ctl", {{"op", op}});
    ASSERT_EQ(out.kind, Kind::Rejected) << op;
    EXPECT_EQ(out.error, UNKNOWN_OP);
    EXPECT_TRUE(names(shell.backend().operations()).empty()) << op;
  }
}

TEST(WindowCtl, FrontReportsFocusFailureAfterShowing) {
  ShellApp shell;
  shell.backend().fail("focus", "cannot focus");
  auto out = shell.call("main", "dorvo_window_ctl", {{"op", "front"}});
  ASSERT_EQ(out.kind, Kind::Rejected);
  EXPECT_EQ(out.error, "cannot focus");
  EXPECT_EQ(shell.backend().operations("show").size(), 1u);
}

TEST(WindowCtl, ArgumentErrorsUseTheFrameworkTexts) {
  ShellApp shell;
  auto missing = shell.call("main", "dorvo_window_ctl", nlohmann::json::object());
  ASSERT_EQ(missing.kind, Kind::Rejected);
  EXPECT_EQ(missing.error,
            "invalid args `op` for command `dorvo_window_ctl`: command dorvo_window_ctl missing required key op");
  auto wrong = shell.call("main", "dorvo_window_ctl", {{"op", "size"}, {"width", "wide"}});
  ASSERT_EQ(wrong.kind, Kind::Rejected);
  EXPECT_TRUE(wrong.error.starts_with("invalid args `width` for command `dorvo_window_ctl`: ")) << wrong.error;
}

TEST(OpenWindow, RefusesAddressesOffThePanelHost) {
  ShellApp shell;
  struct Case {
    std::string url, want;
  } cases[] = {
      {"not a url", std::string(OPEN_WINDOW_BAD_ADDRESS)},
      {"http://" + std::string(settings::PANEL_HOST) + "/x", std::string(OPEN_WINDOW_FOREIGN_HOST)},
      {"https://elsewhere.example/x", std::string(OPEN_WINDOW_FOREIGN_HOST)},
      {"mailto:someone", std::string(OPEN_WINDOW_FOREIGN_HOST)},
  };
  for (const auto& c : cases) {
    auto out = shell.call("main", "dorvo_open_window", {{"url", c.url}});
    ASSERT_EQ(out.kind, Kind::Rejected) << c.url;
    EXPECT_EQ(out.error, c.want) << c.url;
  }
  EXPECT_EQ(shell.backend().created_windows().size(), 1u);  // the main window only
}

TEST(OpenWindow, CreatesAChildPanelWindow) {
  ShellApp shell;
  auto out = shell.call("main", "dorvo_open_window",
                        {{"url", "https://" + std::string(settings::PANEL_HOST) + ":8443/game?x=1"},
                         {"label", "dorvo-battle 1"},
                         {"width", 100},
                         {"height", 10000}});
  ASSERT_EQ(out.kind, Kind::Resolved) << out.error;
  auto created = shell.backend().created_windows();
  ASSERT_EQ(created.size(), 2u);
  const auto& spec = created[1];
  EXPECT_EQ(spec.options.label, "dorvo-battle1");
  EXPECT_EQ(spec.url, "https://" + std::string(settings::PANEL_HOST) + ":8443/game?x=1");
  EXPECT_EQ(spec.options.title, DEFAULT_CHILD_TITLE);
  EXPECT_EQ(spec.options.inner_size, (frame::LogicalSize{480, 4320}));
  EXPECT_FALSE(spec.options.maximized);
  EXPECT_FALSE(spec.options.min_inner_size.has_value());
  ASSERT_FALSE(spec.options.init_scripts.empty());
  const std::string& own = spec.options.init_scripts.back();
  // The child form names the built-in panel address, not the requested
  // one, and has no boot language.
  EXPECT_TRUE(own.starts_with("window.__DV_PANEL_URL=\"" + std::string(config::default_panel_url()) + "\";\n"))
      << own.substr(0, 120);
  EXPECT_EQ(own.find("window.__DV_BOOT_LANG="), std::string::npos);
  EXPECT_GE(shell.backend().operations("focus").size(), 1u);
}

TEST(OpenWindow, EmptyTitleStaysEmpty) {
  ShellApp shell;
  auto out = shell.call("main", "dorvo_open_window", {{"url", panel()}, {"title", ""}, {"label", "private-1"}});
  ASSERT_EQ(out.kind, Kind::Resolved) << out.error;
  EXPECT_EQ(shell.backend().created_windows().back().options.title, "");
}

TEST(OpenWindow, AnOpenLabelIsOnlyBroughtToTheFront) {
  ShellApp shell;
  for (std::string label : {"main", "dorvo-game"}) {
    if (label != "main") shell.call("main", "dorvo_open_window", {{"url", panel()}});
    auto before = shell.backend().created_windows().size();
    shell.backend().clear_operations();
    auto out = shell.call("main", "dorvo_open_window",
                          {{"url", panel("/other")}, {"label", label}, {"title", "new"}, {"width", 2000}});
    ASSERT_EQ(out.kind, Kind::Resolved) << out.error;
    EXPECT_EQ(shell.backend().created_windows().size(), before) << label;
    EXPECT_EQ(names(shell.backend().operations()), (std::vector<std::string>{"show", "focus"})) << label;
  }
}

TEST(OpenWindow, ChildWithoutLabelCanCallNothing) {
  ShellApp shell;
  shell.call("main", "dorvo_open_window", {{"url", panel()}});
  auto out = shell.call("dorvo-game", "tts_available");
  ASSERT_EQ(out.kind, Kind::Rejected);
  EXPECT_EQ(out.error, "Command tts_available not allowed by ACL");
}

TEST(OpenAppWindow, RefusesWithUnprefixedTexts) {
  ShellApp shell;
  auto bad = shell.call("main", "dorvo_open_app_window", {{"url", "::"}});
  ASSERT_EQ(bad.kind, Kind::Rejected);
  EXPECT_EQ(bad.error, BAD_ADDRESS);
  auto foreign = shell.call("main", "dorvo_open_app_window", {{"url", "https://elsewhere.example/"}});
  ASSERT_EQ(foreign.kind, Kind::Rejected);
  EXPECT_EQ(foreign.error, FOREIGN_HOST);
}

TEST(OwnPage, OnlyTheMainWindowOnAnHttpsPageOfThePanelHost) {
  struct Case {
    std::string label, url;
    bool own;
  } cases[] = {
      {"main", panel(), true},
      {"main", "https://" + std::string(settings::PANEL_HOST) + ":8443/elsewhere?q#x", true},
      {"main", "HTTPS://" + std::string(settings::PANEL_HOST) + "/", true},
      {"main", "http://" + std::string(settings::PANEL_HOST) + "/app/cold-chain", false},
      {"main", "https://other.example/app/cold-chain", false},
      {"main", "about:blank", false},
      {"private-1", panel(), false},
      {"Main", panel(), false},
  };
  for (const auto& c : cases) {
    ShellApp shell;
    frame::Window window = c.label == "main" ? *shell.app().get_window("main") : shell.open(c.label, c.url);
    shell.backend().set_url(c.label, c.url);
    EXPECT_EQ(is_own_page(window), c.own) << c.label << " " << c.url;
  }
}

TEST(OwnPage, WindowThatIsGoneIsNotTheOwnPage) {
  ShellApp shell;
  frame::Window window = *shell.app().get_window("main");
  ASSERT_TRUE(window.close().has_value());
  EXPECT_FALSE(is_own_page(window));
}

TEST(OwnPage, ReadyAndGateRefuseOtherPages) {
  ShellApp shell;
  EXPECT_EQ(shell.call("main", "dorvo_app_ready").kind, Kind::Resolved);
  shell.open("private-1", panel());
  auto ready = shell.call("private-1", "dorvo_app_ready");
  ASSERT_EQ(ready.kind, Kind::Rejected);
  EXPECT_EQ(ready.error, READY_NOT_OWN_PAGE);
  for (std::string cmd : {"dorvo_gate_open", "dorvo_gate_show"}) {
    auto gate = shell.call("private-1", cmd);
    ASSERT_EQ(gate.kind, Kind::Rejected) << cmd;
    EXPECT_EQ(gate.error, GATE_NOT_OWN_PAGE) << cmd;
  }
}

TEST(OwnPage, GateShowsTheWindowAndReportsFailure) {
  ShellApp shell;
  shell.backend().clear_operations();
  EXPECT_EQ(shell.call("main", "dorvo_gate_open").kind, Kind::Resolved);
  EXPECT_EQ(shell.backend().operations("show").size(), 1u);
  shell.backend().fail("show", "hidden for good");
  auto out = shell.call("main", "dorvo_gate_open");
  ASSERT_EQ(out.kind, Kind::Rejected);
  EXPECT_EQ(out.error, "hidden for good");
}

TEST(Dispatch, MatchesNamesExactly) {
  ShellApp shell;
  auto fenu = shell.call("main", "fenu_private_window");
  ASSERT_EQ(fenu.kind, Kind::Rejected);
  EXPECT_EQ(fenu.error, "Command fenu_private_window not found");
  for (std::string name : {"TTS_STOP", "tts_stop ", "tts_"}) {
    auto out = shell.call("main", name);
    ASSERT_EQ(out.kind, Kind::Rejected) << name;
    EXPECT_EQ(out.error, "Command " + name + " not allowed by ACL");
  }
}

}  // namespace
}  // namespace dorvo::shell::testing
