// Self-update on the real program: the panel page fetches an installer,
// hands it to the shell in base64 chunks while it listens to the progress
// events, and asks the shell to start it; the shell starts it by its kind
// (xdg-open for a .deb, the file itself for an AppImage) and exits with code
// 0 some 900 ms later. Downloads land in "dorvo-update" under the program's
// XDG_RUNTIME_DIR, a private folder of each test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "shell_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace dorvo::e2e;
using namespace dorvo::e2e::shell;
using nlohmann::json;
using Answer = std::expected<json, std::string>;

constexpr std::string_view PROGRESS_EVENT = "dorvo://update-progress";
constexpr std::int64_t EXIT_DELAY_MS = 900;
// Generous: after the delay the exit still closes the windows and ends the
// event loop, on a machine that may be busy.
constexpr std::int64_t EXIT_LATE_MS = 5000;
constexpr auto EXIT_WAIT = 15s;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_file(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Noise-like bytes (xorshift), so that a chunk written twice, dropped or
// out of order changes the file.
std::string installer_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 0x2545f491;
  for (char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

// The event's payload as the page's JSON.stringify writes it: keys in the
// order received, total, percent.
std::string progress_text(std::uint64_t received, std::uint64_t total) {
  long percent = -1;
  if (total > 0) percent = std::lround(std::min(100.0, std::round(double(received) / double(total) * 100.0)));
  return R"({"received":)" + std::to_string(received) + R"(,"total":)" + std::to_string(total) + R"(,"percent":)" +
         std::to_string(percent) + "}";
}

// Collects every progress event of the page's document in __progress:
// the event's name and JSON.stringify of its payload.
constexpr std::string_view LISTEN_JS = R"JS(
window.__progress = [];
await window.__DORVO__.event.listen("dorvo://update-progress", function (e) {
  window.__progress.push({event: e.event, payload: JSON.stringify(e.payload)});
});
return null;
)JS";

// What a panel does: fetch the installer, begin with its name and size,
// send it in base64 chunks of `chunk` bytes, and wait for the progress
// events of all chunks.
std::string download_js(std::string_view address, std::string_view filename, std::size_t chunk) {
  return "var address = " + json(std::string(address)).dump() + ", filename = " + json(std::string(filename)).dump() +
         ", chunk = " + std::to_string(chunk) + ";" + R"JS(
var installer = new Uint8Array(await (await fetch(address, {cache: "no-store"})).arrayBuffer());
function base64(view) {
  var text = "";
  for (var i = 0; i < view.length; i += 0x8000) text += String.fromCharCode.apply(null, view.subarray(i, i + 0x8000));
  return btoa(text);
}
var path = await invoke("dorvo_update_begin", {filename: filename, total: installer.length});
var replies = [];
for (var at = 0; at < installer.length; at += chunk)
  replies.push(await invoke("dorvo_update_chunk", {data: base64(installer.subarray(at, at + chunk))}));
for (var waited = 0; window.__progress.length < replies.length && waited < 5000; waited += 20) await sleep(20);
return {fetched: installer.length, path: path, replies: replies, events: window.__progress};
)JS";
}

// The install call with the page's clock around it (the same clock as the
// test's: one machine).
constexpr std::string_view INSTALL_JS = R"JS(
var before = Date.now();
var path = await invoke("dorvo_update_install", {});
return {before: before, after: Date.now(), path: path};
)JS";

class ShellUpdate : public testing::Test {
 protected:
  void SetUp() override {
    HarnessOptions options;
    options.static_files = true;
    options.pages[std::string(PANEL_PATH)].body = panel_page("main");
    auto harness = ShellHarness::start(std::move(options));
    ASSERT_TRUE(harness) << harness.error();
    shell_ = std::move(*harness);
    tmp_ = shell_->private_folder("tmp");
  }

  void launch(std::vector<FakeTool> tools) {
    auto launched = shell_->launch({.env = {{"TMPDIR", tmp_.string()}, {"XDG_RUNTIME_DIR", tmp_.string()}},
                                    .tools = std::move(tools)});
    ASSERT_TRUE(launched) << launched.error();
    ASSERT_TRUE(shell_->wait_for_load("main")) << "the panel never loaded";
    auto listening = shell_->run_js("main", LISTEN_JS);
    ASSERT_TRUE(listening) << listening.error();
  }

  fs::path downloaded(std::string_view name) const { return tmp_ / "dorvo-update" / std::string(name); }

  // Waits for the program's end after an install whose call the page timed.
  void expect_exit_after_install(const json& timing) {
    const auto code = shell_->program().wait(EXIT_WAIT);
    const std::int64_t ended = wall_clock_ms();
    ASSERT_TRUE(code) << "the program did not exit after the install";
    EXPECT_EQ(*code, 0);
    const std::int64_t since_call = ended - timing["before"].get<std::int64_t>();
    const std::int64_t since_reply = ended - timing["after"].get<std::int64_t>();
    RecordProperty("install_to_exit_ms", std::to_string(since_call));
    // The installer started between the two; the exit comes 900 ms after it.
    EXPECT_GE(since_call, EXIT_DELAY_MS) << "exited before the delay";
    EXPECT_LE(since_reply, EXIT_DELAY_MS + EXIT_LATE_MS) << "exited far later than the delay";
  }

  std::unique_ptr<ShellHarness> shell_;
  fs::path tmp_;
};

TEST_F(ShellUpdate, DownloadsInChunksWithProgressThenOpensTheDebAndExits) {
  constexpr std::string_view NAME = "dorvo-cold-chain_1.0.1_amd64.deb";
  constexpr std::size_t SIZE = 6 * 1024 * 1024 + 12345;  // the last chunk is a short one
  constexpr std::size_t CHUNK = 512 * 1024;
  const std::string bytes = installer_bytes(SIZE);
  fs::create_directories(shell_->static_dir() / "downloads");
  ASSERT_TRUE(write_file(shell_->static_dir() / "downloads" / std::string(NAME), bytes));
  launch({{"xdg-open", ""}});

  auto download =
      shell_->run_js("main", download_js("/downloads/" + std::string(NAME), NAME, CHUNK), std::chrono::seconds(60));
  ASSERT_TRUE(download) << download.error();
  ASSERT_EQ((*download)["fetched"], SIZE) << "the page did not get the installer from the server";
  const std::string path = downloaded(NAME).string();
  EXPECT_EQ((*download)["path"], path);

  json replies = json::array(), events = json::array();
  for (std::uint64_t received = 0; received < SIZE;) {
    received = std::min<std::uint64_t>(received + CHUNK, SIZE);
    replies.push_back(received);
    events.push_back({{"event", PROGRESS_EVENT}, {"payload", progress_text(received, SIZE)}});
  }
  EXPECT_EQ((*download)["replies"], replies) << "each chunk answers the bytes received so far";
  EXPECT_EQ((*download)["events"], events) << "one progress event per chunk, in order";

  // The file is the installer, byte for byte.
  const std::string written = read_file(path);
  EXPECT_EQ(written.size(), SIZE);
  EXPECT_TRUE(written == bytes) << "the downloaded file differs from the installer";
  EXPECT_TRUE(shell_->tool_calls("xdg-open").empty()) << "started before the install";

  auto install = shell_->run_js("main", INSTALL_JS);
  ASSERT_TRUE(install) << install.error();
  EXPECT_EQ((*install)["path"], path);
  expect_exit_after_install(*install);
  EXPECT_EQ(shell_->tool_calls("xdg-open"), (std::vector<std::vector<std::string>>{{path}}));
  EXPECT_TRUE(read_file(path) == bytes) << "the installer changed after the install";
}

TEST_F(ShellUpdate, RefusesIncompleteAndMismatchedDownloadsAndStartsNothing) {
  launch({{"xdg-open", ""}});
  auto path = [&](std::string_view name) { return json(downloaded(name).string()); };
  auto error = [](std::string_view text) { return Answer(std::unexpected(std::string(text))); };
  struct Step {
    std::string_view command;
    json args;
    Answer expected;
    std::function<void()> first = nullptr;  // done to the files before the call
  };
  const Step steps[] = {
      // Nothing begun yet; a bad chunk is bad whatever the state.
      {"dorvo_update_install", json::object(), error("no download in progress")},
      {"dorvo_update_chunk", {{"data", "QUJD"}}, error("no download in progress")},
      {"dorvo_update_chunk", {{"data", "QU-D"}}, error("bad base64")},
      // 6 bytes announced.
      {"dorvo_update_begin", {{"filename", "first.deb"}, {"total", 6}}, path("first.deb")},
      {"dorvo_update_install", json::object(), error("incomplete download")},  // empty
      {"dorvo_update_chunk", {{"data", "QUJD"}}, 3},
      {"dorvo_update_install", json::object(), error("size mismatch")},  // 3 of 6
      // The file no longer holds what was received.
      {"dorvo_update_install", json::object(), error("incomplete download"),
       [&] { std::ofstream(downloaded("first.deb"), std::ios::binary | std::ios::app) << "X"; }},
      // No size announced; the file goes away between chunks.
      {"dorvo_update_begin", {{"filename", "second.deb"}}, path("second.deb")},
      {"dorvo_update_chunk", {{"data", "QUJD\r\nRA=="}}, 4},
      {"dorvo_update_chunk",
       {{"data", "RQ=="}},
       error("No such file or directory"),
       [&] { fs::remove(downloaded("second.deb")); }},
      {"dorvo_update_install", json::object(), error("incomplete download")},
      // More than announced.
      {"dorvo_update_begin", {{"filename", "third.deb"}, {"total", 4}}, path("third.deb")},
      {"dorvo_update_chunk", {{"data", "QUJDRA=="}}, 4},
      {"dorvo_update_chunk", {{"data", "RUY="}}, 6},
      {"dorvo_update_install", json::object(), error("size mismatch")},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " " + step.args.dump());
    if (step.first) step.first();
    EXPECT_EQ(shell_->invoke("main", step.command, step.args), step.expected);
  }

  // One event per chunk that was written, none for the failed ones.
  const json progress = {progress_text(3, 6), progress_text(4, 0), progress_text(4, 4), progress_text(6, 4)};
  json payloads;
  wait_until(
      [&] {
        auto seen = shell_->run_js("main", "return window.__progress.map(function (e) { return e.payload; });");
        payloads = seen ? *seen : json(seen.error());
        return payloads.size() >= progress.size();
      },
      5s);
  EXPECT_EQ(payloads, progress);

  EXPECT_TRUE(shell_->tool_calls("xdg-open").empty()) << "a refused install started the installer";
  EXPECT_FALSE(shell_->program().wait(0ms)) << "a refused install ended the program";
  // Earlier downloads stay on disk as they were left.
  EXPECT_EQ(read_file(downloaded("first.deb")), "ABCX");
  EXPECT_EQ(read_file(downloaded("third.deb")), "ABCDEF");

  // After all that, a download that is whole installs: the name keeps only
  // its last part and its letters, digits, dots, hyphens and underscores.
  const json clean = path("ColdChain2.deb");
  EXPECT_EQ(shell_->invoke("main", "dorvo_update_begin",
                           {{"filename", "..\\downloads/Cold Chain (2).deb"}, {"total", 4}}),
            clean);
  EXPECT_EQ(shell_->invoke("main", "dorvo_update_chunk", {{"data", "QUJDRA=="}}), json(4));
  auto install = shell_->run_js("main", INSTALL_JS);
  ASSERT_TRUE(install) << install.error();
  EXPECT_EQ((*install)["path"], clean);
  expect_exit_after_install(*install);
  EXPECT_EQ(shell_->tool_calls("xdg-open"), (std::vector<std::vector<std::string>>{{clean.get<std::string>()}}));
}

TEST_F(ShellUpdate, StartsAnAppImageItselfAndExits) {
  constexpr std::string_view NAME = "Dorvo-Cold-Chain-x86_64.AppImage";
  const fs::path marker = shell_->private_folder("marks") / "appimage-started";
  // The "installer" tells the test how it was started.
  const std::string installer = "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + marker.string() + "'\n";
  launch({{"xdg-open", ""}});
  const json path = downloaded(NAME).string();
  EXPECT_EQ(shell_->invoke("main", "dorvo_update_begin", {{"filename", NAME}, {"total", installer.size()}}), path);
  EXPECT_EQ(shell_->run_js("main",
                           "return await invoke('dorvo_update_chunk', {data: btoa(" + json(installer).dump() + ")});"),
            json(installer.size()));
  auto install = shell_->run_js("main", INSTALL_JS);
  ASSERT_TRUE(install) << install.error();
  EXPECT_EQ((*install)["path"], path);
  expect_exit_after_install(*install);

  ASSERT_TRUE(wait_until([&] { return fs::exists(marker); }, 5s)) << "the AppImage was not started";
  wait_until([&] { return !read_file(marker).empty(); }, 2s);
  EXPECT_EQ(read_file(marker), path.get<std::string>() + "|") << "started otherwise than as itself, without arguments";
  struct stat info{};
  ASSERT_EQ(stat(downloaded(NAME).c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u) << "not runnable";
  EXPECT_TRUE(shell_->tool_calls("xdg-open").empty()) << "an AppImage went to xdg-open";
}

}  // namespace
