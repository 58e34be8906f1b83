// The offline page of the real program: with the server down the main
// window shows it, and its retry every ten seconds brings the panel back
// on the start address as soon as the server is up again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "shell_harness.h"

namespace {

using namespace dorvo::e2e;
using namespace dorvo::e2e::shell;
using nlohmann::json;

// The retry comes every 10 s: one interval and some room.
constexpr auto RETRY_DEADLINE = 15s;
// The offline page's background, #0b1220, seen high on the screen where
// the window shows the page (the panel pages here are white).
constexpr std::uint32_t OFFLINE_BACKGROUND = 0x0b1220;
constexpr int PROBE_X = 640, PROBE_Y = 100;

bool offline_page_shown(const ShellHarness& shell) {
  return wait_until([&] { return shell.pixel(PROBE_X, PROBE_Y) == OFFLINE_BACKGROUND; }, 5s);
}

// DORVO_E2E_SHOTS=DIR keeps a picture of the screen, for a person to check
// what the window showed.
void keep_screenshot(const ShellHarness& shell, std::string_view name) {
  const char* dir = std::getenv("DORVO_E2E_SHOTS");
  if (dir && *dir) shell.screenshot(std::filesystem::path(dir) / (std::string(name) + ".png"));
}

std::size_t requests_for(const LoopbackServer& server, std::string_view path) {
  std::size_t n = 0;
  for (const ServerRecord& r : server.records())
    if (r.event == "request" && r.path == path) ++n;
  return n;
}

TEST(ShellOfflinePage, RetriesTheStartAddressUntilThePanelLoads) {
  HarnessOptions options;
  options.pages[std::string(PANEL_PATH)].body = panel_page("main");
  options.pages["/app/cold-chain/elsewhere"].body = panel_page("elsewhere");
  auto harness = ShellHarness::start(std::move(options));
  ASSERT_TRUE(harness) << harness.error();
  ShellHarness& shell = **harness;
  // Several query parameters: retried unchanged.
  const std::string start = "https://localhost/app/cold-chain?standalone=1&a=1&b=2";

  shell.server().stop();
  ASSERT_TRUE(shell.launch({.args = {start}}));
  // Refused at once; the offline page is up within a moment.
  EXPECT_TRUE(offline_page_shown(shell)) << "no offline page";
  keep_screenshot(shell, "offline-at-start");
  ASSERT_TRUE(shell.server().restart());
  auto load = shell.wait_for_load("main", 0, nullptr, RETRY_DEADLINE);
  ASSERT_TRUE(load) << "no retry reached the server within " << RETRY_DEADLINE.count() << " s";
  EXPECT_EQ((*load)["href"], start);
  EXPECT_EQ((*load)["panelUrl"], start);
  EXPECT_TRUE(wait_until([&] { return shell.pixel(PROBE_X, PROBE_Y) == 0xffffff; }, 5s)) << "the panel is not shown";
  const auto first = shell.server().records().front();
  EXPECT_EQ(first.path, PANEL_PATH);
  EXPECT_EQ(first.query, "?standalone=1&a=1&b=2");

  // Down again while the panel moves on: the retry goes to the start
  // address, not to the page that failed.
  const std::size_t before = shell.reports().size();
  ASSERT_TRUE(shell.run_js("main", "setTimeout(function () { location.href = '/app/cold-chain/elsewhere'; }, 300);"));
  shell.server().stop();
  EXPECT_TRUE(offline_page_shown(shell)) << "no offline page after the failed navigation";
  keep_screenshot(shell, "offline-after-navigation");
  ASSERT_TRUE(shell.server().restart());
  auto back = shell.wait_for_load("main", before, nullptr, RETRY_DEADLINE);
  ASSERT_TRUE(back) << "no retry reached the server within " << RETRY_DEADLINE.count() << " s";
  EXPECT_EQ((*back)["href"], start);
  EXPECT_EQ(requests_for(shell.server(), "/app/cold-chain/elsewhere"), 0u);
  EXPECT_TRUE(shell.loads("elsewhere").empty());
}

// A start page answered with a 4xx status is a failed navigation, as the
// Windows web view reports it: the offline page takes over and retries
// until the page is there.
TEST(ShellOfflinePage, AStartPageAnsweredNotFoundShowsItAndIsRetried) {
  HarnessOptions options;
  options.static_files = true;  // the page is not there yet: 404
  auto harness = ShellHarness::start(std::move(options));
  ASSERT_TRUE(harness) << harness.error();
  ShellHarness& shell = **harness;
  const std::string path = "/app/cold-chain/late.html";
  const std::string start = "https://localhost" + path + "?standalone=1";

  ASSERT_TRUE(shell.launch({.args = {start}}));
  EXPECT_TRUE(offline_page_shown(shell)) << "the server's 404 page stayed";
  keep_screenshot(shell, "offline-after-404");
  EXPECT_TRUE(wait_until([&] { return requests_for(shell.server(), path) >= 2; }, RETRY_DEADLINE))
      << "the start page was not asked for again";

  std::filesystem::create_directories(shell.static_dir() / "app/cold-chain");
  std::ofstream(shell.static_dir() / "app/cold-chain/late.html") << panel_page("main");
  auto load = shell.wait_for_load("main", 0, nullptr, RETRY_DEADLINE);
  ASSERT_TRUE(load) << "no retry brought the page within " << RETRY_DEADLINE.count() << " s";
  EXPECT_EQ((*load)["href"], start);
  EXPECT_TRUE(wait_until([&] { return shell.pixel(PROBE_X, PROBE_Y) == 0xffffff; }, 5s)) << "the panel is not shown";
}

// The offline page's antenna, U+1F4E1, needs a colour emoji font: drawn in
// black on a canvas with the page's fonts, a colour glyph holds pixels that
// are not grey, while a missing-glyph box (or a plain outline font) never
// does. The second case takes the emoji font away, as on a machine without
// it, to show that the check tells the two apart.
TEST(ShellOfflinePage, TheAntennaIsDrawnInColour) {
  HarnessOptions options;
  options.pages[std::string(PANEL_PATH)].body = panel_page("main");
  auto harness = ShellHarness::start(std::move(options));
  ASSERT_TRUE(harness) << harness.error();
  ShellHarness& shell = **harness;
  // The user's own fontconfig file, which the system configuration reads
  // and the web process's sandbox lets through (a FONTCONFIG_FILE elsewhere
  // would not be visible inside it).
  const std::filesystem::path no_emoji_config = shell.private_folder("no-emoji-config");
  std::filesystem::create_directories(no_emoji_config / "fontconfig");
  std::ofstream(no_emoji_config / "fontconfig/fonts.conf") << R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <selectfont><rejectfont><glob>*NotoColorEmoji*</glob></rejectfont></selectfont>
</fontconfig>
)";
  const std::string draw = R"(
    var canvas = document.createElement("canvas");
    canvas.width = 64;
    canvas.height = 64;
    var g = canvas.getContext("2d");
    g.fillStyle = "#000";
    g.textBaseline = "top";
    g.font = '44px Vazirmatn, "Segoe UI", Tahoma, sans-serif';
    g.fillText("\u{1F4E1}", 4, 4);
    var d = g.getImageData(0, 0, 64, 64).data, drawn = 0, coloured = 0;
    for (var i = 0; i < d.length; i += 4) {
      if (d[i + 3] === 0) continue;
      drawn++;
      if (Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 48) coloured++;
    }
    return {drawn: drawn, coloured: coloured};)";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool colour;
  } cases[] = {
      {"the installed fonts", {}, true},
      {"without the emoji font", {{"XDG_CONFIG_HOME", no_emoji_config.string()}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = shell.reports().size();
    ASSERT_TRUE(shell.launch({.env = c.env}));
    ASSERT_TRUE(shell.wait_for_load("main", before)) << "the panel never loaded";
    auto pixels = shell.run_js("main", draw);
    ASSERT_TRUE(pixels) << pixels.error();
    RecordProperty(c.colour ? "coloured_pixels" : "coloured_pixels_without_font", (*pixels)["coloured"].dump());
    if (c.colour) EXPECT_GT((*pixels)["coloured"].get<int>(), 50) << pixels->dump();
    else EXPECT_EQ((*pixels)["coloured"].get<int>(), 0) << pixels->dump();
    shell.stop_program();
  }
}

}  // namespace
