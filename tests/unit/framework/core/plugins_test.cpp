// The built-in plugins the pages are granted.
#include "harness.h"

namespace dorvo::frame::test {
namespace {

std::vector<std::string> plugin_keys(std::string_view plugin, std::vector<std::string_view> commands) {
  std::vector<std::string> keys;
  for (auto c : commands) keys.push_back("plugin:" + std::string(plugin) + "|" + std::string(c));
  return keys;
}

TEST(AppPlugin, AnswersFromTheConfiguration) {
  TestAppOptions o;
  o.config.product_name = "Dorvo-cold-chain";
  o.config.version = "1.0.0";
  o.config.identifier = "com.dorvo.coldchain";
  o.grants = grant_table(plugin_keys("app", {"version", "name", "frame_version", "identifier", "bundle_type",
                                             "register_listener", "remove_listener", "supports_multiple_windows",
                                             "app_hide"}));
  TestApp t(std::move(o));
  EXPECT_TRUE(resolved_with(t.call("main", "plugin:app|version"), "1.0.0"));
  EXPECT_TRUE(resolved_with(t.call("main", "plugin:app|name"), "Dorvo-cold-chain"));
  EXPECT_TRUE(resolved_with(t.call("main", "plugin:app|frame_version"), std::string(FRAMEWORK_VERSION)));
  EXPECT_TRUE(resolved_with(t.call("main", "plugin:app|identifier"), "com.dorvo.coldchain"));
  EXPECT_TRUE(resolved_with(t.call("main", "plugin:app|bundle_type"), nullptr));
  EXPECT_TRUE(resolved_with(t.call("main", "plugin:app|register_listener", {{"event", "x"}}), nullptr));
  EXPECT_TRUE(resolved_with(t.call("main", "plugin:app|remove_listener"), nullptr));
  EXPECT_TRUE(resolved_with(t.call("main", "plugin:app|supports_multiple_windows"), true));
  EXPECT_TRUE(rejected_with(t.call("main", "plugin:app|app_hide"), "Command app_hide not found"));
}

class WindowPlugin : public ::testing::Test {
 protected:
  WindowPlugin()
      : t_([] {
          TestAppOptions o;
          o.grants = grant_table(plugin_keys("window",
                                             {"get_all_windows", "title", "inner_size", "outer_size", "inner_position",
                                              "scale_factor", "is_maximized", "is_visible", "is_resizable",
                                              "is_maximizable", "is_closable", "internal_toggle_maximize"}));
          auto w = plugin_keys("webview", {"get_all_webviews", "webview_position", "webview_size"});
          for (auto& k : w) o.grants.allowed[k] = o.grants.allowed["plugin:window|title"];
          WindowOptions second;
          second.label = "second";
          second.title = "Second";
          second.inner_size = {1280, 800};
          second.visible = false;
          second.resizable = false;
          o.windows.push_back(second);
          return o;
        }()) {}
  TestApp t_;
};

TEST_F(WindowPlugin, GettersAnswerForTheCallerOrTheNamedWindow) {
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|title"), "Main"));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|title", {{"label", "second"}}), "Second"));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|title", {{"label", nullptr}}), "Main"));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|inner_size", {{"label", "second"}}),
                            {{"width", 1280}, {"height", 800}}));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|outer_size"), {{"width", 800}, {"height", 600}}));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|inner_position"), {{"x", 0}, {"y", 0}}));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|scale_factor"), 1.0));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|is_visible", {{"label", "second"}}), false));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|is_resizable", {{"label", "second"}}), false));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|is_maximizable", {{"label", "second"}}), false));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|is_closable"), true));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|get_all_windows"), {"main", "second"}));
}

TEST_F(WindowPlugin, ErrorsOfTheLabelAndTheBackend) {
  EXPECT_TRUE(rejected_with(t_.call("main", "plugin:window|title", {{"label", "nope"}}), "window `nope` not found"));
  EXPECT_TRUE(rejected_with(t_.call("main", "plugin:window|title", {{"label", 3}}),
                            "invalid args `label` for command `title`: invalid type: integer `3`, expected a string"));
  t_.backend().fail("state", "toolkit said no");
  EXPECT_TRUE(rejected_with(t_.call("main", "plugin:window|title"), "toolkit said no"));
}

TEST_F(WindowPlugin, ToggleMaximizeFlipsTheState) {
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|is_maximized"), false));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|internal_toggle_maximize"), nullptr));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|is_maximized"), true));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|internal_toggle_maximize"), nullptr));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:window|is_maximized"), false));
  t_.backend().fail("maximize", "cannot");
  EXPECT_TRUE(rejected_with(t_.call("main", "plugin:window|internal_toggle_maximize"), "cannot"));
}

TEST_F(WindowPlugin, WebviewGetters) {
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:webview|get_all_webviews"),
                            nlohmann::json::array({{{"label", "main"}, {"windowLabel", "main"}},
                                                   {{"label", "second"}, {"windowLabel", "second"}}})));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:webview|webview_size", {{"label", "second"}}),
                            {{"width", 1280}, {"height", 800}}));
  EXPECT_TRUE(resolved_with(t_.call("main", "plugin:webview|webview_position"), {{"x", 0}, {"y", 0}}));
}

}  // namespace
}  // namespace dorvo::frame::test
