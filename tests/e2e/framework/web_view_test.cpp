// The web view's own defences in a real window: downloads never replace a
// file, the web process runs sandboxed, and page listeners stay with the
// document that registered them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "dorvo/settings.h"
#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/page_api.h"
#include "support/app_runner.h"
#include "support/loopback_server.h"

namespace {

using namespace dorvo;
using namespace dorvo::e2e;
using nlohmann::json;
namespace fs = std::filesystem;

// A file that is missing or cannot be opened gives an empty string, not an error. The tests build
// on that: a download that never landed fails its content comparison, and a process that ended
// before its /proc file was read simply has no text.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

frame::GrantTable event_grants() {
  frame::GrantTable table;
  table.checks_app_commands = true;
  auto compiled = urlpattern::compile_origin_pattern("https://localhost:*");
  EXPECT_TRUE(compiled.has_value());
  frame::PageOrigin origin{frame::PageOrigin::Kind::Remote, "https://localhost:*",
                           std::make_shared<const urlpattern::UrlPattern>(std::move(*compiled))};
  // Copying the origin copies its shared pointer, so both entries use the one compiled pattern.
  for (const char* key : {"plugin:event|listen", "plugin:event|unlisten"})
    table.allowed[key].push_back({origin, {urlpattern::LabelGlob::compile("main").value()}, {}, std::nullopt});
  return table;
}

// One window labelled "main" on `address`, with the page API.
frame::App app_on(const std::string& address) {
  frame::AppContext context;
  context.authority.grants = event_grants();
  context.page_scripts.emplace_back(frame::page_api_script());
  // The setup step holds its own copy of the address, because it may run after this function's
  // reference has gone. A window that cannot be created becomes the error of the setup step.
  return frame::AppBuilder(std::move(context))
      .setup([address](frame::App& a) -> std::expected<void, std::string> {
        auto window = a.create_window({.label = "main", .address = frame::WindowAddress::external(address)});
        if (!window) return std::unexpected(window.error());
        return {};
      })
      .build(frame::gtk::make_backend({.trusted_certificate = settings::TEST_CERT_FILE}));
}

// A home folder of the test's own, set before GLib reads HOME, whose
// desktop settings name the home folder itself as the download folder (as
// xdg-user-dirs does for a folder it disables).
struct TestHome {
  fs::path root;
  TestHome() {
    char dir_template[] = "/tmp/dorvo-e2e-home.XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array and root is taken from it only afterwards.
    EXPECT_NE(mkdtemp(dir_template), nullptr);
    root = dir_template;
    fs::create_directories(root / ".config");
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the variables below point to them.
    std::ofstream(root / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/\"\n";
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  }
  ~TestHome() {
    std::error_code ignored;
    // The overload with an error code does not throw, which a destructor must not do.
    fs::remove_all(root, ignored);
  }
};

// Standard error into a file for the life of the value.
struct CapturedStderr {
  fs::path file;
  int saved = -1;
  // Redirects descriptor 2 itself, so text from libraries and child processes is caught as well as
  // the test's own. The flush first sends older buffered text to the old target, and the duplicate
  // keeps that target for the destructor.
  explicit CapturedStderr(fs::path f) : file(std::move(f)) {
    std::fflush(stderr);
    saved = ::dup(STDERR_FILENO);
    // Close-on-exec applies to this descriptor only: the copy dup2 makes on descriptor 2 does not
    // carry the flag, so child processes still inherit their standard error.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  std::string text() const { return read_all(file); }
  ~CapturedStderr() {
    // Buffered text must go out before the descriptor is put back, or it would land in the
    // restored stream instead of the file.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
  }
};

TEST(Downloads, KeepTheUsersFileAndLandUnderAFreeNameInTheDownloadFolder) {
  TestHome home;
  // The desktop settings name the home folder, yet the downloads are expected here; the walk at
  // the end of the test checks that none went to the home folder.
  const fs::path downloads = home.root / "Downloads";
  fs::create_directories(downloads);
  const std::string users_bytes("the user's own file\n\0\xff end", 25);
  std::ofstream(downloads / "existing.txt", std::ios::binary) << users_bytes;
  // The same name with other bytes: a download that replaced this file would show in its content,
  // and one that landed beside it under a new name would show in the walk at the end.
  std::ofstream(home.root / "existing.txt", std::ios::binary) << "in the home folder";

  LoopbackServerOptions pages;
  pages.pages["/start.html"].body = "<!doctype html><p>start</p>";
  Page attachment;
  attachment.body = "the new download";
  attachment.type = "application/octet-stream";
  attachment.headers["content-disposition"] = "attachment; filename=\"existing.txt\"";
  pages.pages["/existing.txt"] = attachment;
  Page script = attachment;
  script.body = "#!/bin/sh\necho run\n";
  script.type = "application/x-sh";
  script.headers["content-disposition"] = "attachment; filename=\"tool.sh\"";
  pages.pages["/tool.sh"] = script;
  auto server = LoopbackServer::start(std::move(pages));
  ASSERT_TRUE(server.has_value()) << server.error();
  LoopbackServer& web = **server;

  // "existing.txt" is taken, so that download must get a number; "tool.sh" is free and keeps its
  // name.
  const fs::path landed = downloads / "existing (1).txt";
  const fs::path tool = downloads / "tool.sh";
  std::string log;
  {
    // Declared before the app, so the app is destroyed first and what it prints while going still
    // reaches the file.
    CapturedStderr captured(home.root / "stderr.log");
    frame::App app = app_on(web.url("/start.html"));
    // A failed ASSERT inside the driver returns from the lambda only; the checks after the run are
    // still made.
    int code = run_with_driver(app, [&] {
      auto window = wait_for_window(app, "main");
      ASSERT_TRUE(window.has_value());
      // The start page must have been requested before the window is sent elsewhere, or the first
      // download would race with the window's first load.
      ASSERT_TRUE(web.wait_until([](const auto& records) {
        for (const auto& r : records)
          if (r.path == "/start.html") return true;
        return false;
      }));
      // One at a time: each ends with its log line (or the wait runs out).
      for (const char* path : {"/existing.txt", "/tool.sh"}) {
        std::size_t ended = 0;
        auto count = [&] {
          std::size_t n = 0;
          std::string text = captured.text();
          for (auto at = text.find("download "); at != std::string::npos; at = text.find("download ", at + 1)) ++n;
          return n;
        };
        // Counted before the navigation: a download that ended before the count was taken would
        // leave the wait below running to its limit. With one line for each download the counts
        // here are 0 and then 1.
        ended = count();
        ASSERT_TRUE(window->navigate(web.url(path)).has_value());
        // The result is not checked here, since a download that never ended fails the content and
        // log checks below.
        wait_until([&] { return count() > ended; });
      }
    });
    EXPECT_EQ(code, 0);
    log = captured.text();
  }
  EXPECT_EQ(read_all(downloads / "existing.txt"), users_bytes) << "the user's file was changed";
  EXPECT_EQ(read_all(home.root / "existing.txt"), "in the home folder");
  EXPECT_EQ(read_all(landed), "the new download");
  EXPECT_EQ(read_all(tool), "#!/bin/sh\necho run\n");
  struct stat st{};
  ASSERT_EQ(::stat(tool.c_str(), &st), 0);
  // The mask covers the execute bits of owner, group and others.
  EXPECT_EQ(st.st_mode & 0111, 0u) << "a download must not be executable";
  // The closing newline makes the path match to its end, so a longer file name would not pass.
  EXPECT_NE(log.find("download finished: " + landed.string() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("download finished: " + tool.string() + "\n"), std::string::npos) << log;
  for (const auto& entry : fs::directory_iterator(home.root))
    EXPECT_TRUE(entry.is_directory() || entry.path().filename() == "existing.txt" ||
                entry.path().filename() == "stderr.log")
        << "a download landed in the home folder: " << entry.path();
}

// Every process below this one, by parent id.
std::vector<pid_t> descendants() {
  // First notes the parent of each process, then climbs from each one towards the root and keeps
  // those that meet this process. With the test as 100, a helper 200 below it and a web process
  // 300 below that, 300 climbs to 200, then 100, and is kept. The climb starts at the parent, so
  // the test itself is left out.
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    // Names that are not numbers, such as "self", turn into 0 here.
    if (pid <= 0) continue;
    std::istringstream status(read_all(entry.path() / "status"));
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("PPid:")) parent[pid] = std::atoi(line.c_str() + 5);
  }
  std::vector<pid_t> out;
  for (const auto& [pid, _] : parent) {
    // The count check keeps an unknown parent from being inserted into the map while the outer
    // loop walks it; 0 ends the climb.
    for (pid_t up = parent[pid]; up > 1; up = parent.count(up) ? parent[up] : 0)
      if (up == ::getpid()) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

// Gives the value without its leading blanks, so "Seccomp:", a tab and 2 becomes "2". The colon is
// part of the match, which keeps "Seccomp" from taking the "Seccomp_filters" line. A missing field
// or an ended process gives an empty string.
std::string status_field(pid_t pid, std::string_view name) {
  std::istringstream status(read_all("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(std::string(name) + ":")) {
      auto value = line.substr(name.size() + 1);
      return value.substr(value.find_first_not_of(" \t"));
    }
  return "";
}

TEST(Sandbox, TheWebProcessRunsFilteredInNamespacesOfItsOwn) {
  LoopbackServerOptions pages;
  pages.pages["/page.html"].body =
      "<!doctype html><script>fetch('/__report', {method: 'POST', body: JSON.stringify({page: 'shown'})});</script>";
  auto server = LoopbackServer::start(std::move(pages));
  ASSERT_TRUE(server.has_value()) << server.error();
  LoopbackServer& web = **server;

  std::vector<pid_t> web_processes;
  std::map<pid_t, std::string> seccomp;
  std::map<pid_t, bool> own_mounts;
  // The link's text identifies the namespace: two processes with equal text share their mounts.
  const std::string our_mounts = fs::read_symlink("/proc/self/ns/mnt").string();
  frame::App app = app_on(web.url("/page.html"));
  int code = run_with_driver(app, [&] {
    // The report comes from the page's script, so a web process is certainly running when /proc is
    // searched. The values are gathered inside the driver, while those processes live, and judged
    // after the run.
    ASSERT_TRUE(web.wait_for_report([](const json& r) { return r.value("page", "") == "shown"; }).has_value());
    for (pid_t pid : descendants()) {
      std::string comm = read_all("/proc/" + std::to_string(pid) + "/comm");
      // The kernel cuts this name to 15 characters, which drops the last "s", and the file ends
      // with a newline; hence a prefix test on the short form.
      if (!comm.starts_with("WebKitWebProces")) continue;
      web_processes.push_back(pid);
      seccomp[pid] = status_field(pid, "Seccomp");
      std::error_code error;
      own_mounts[pid] = fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/mnt", error).string() != our_mounts;
    }
  });
  EXPECT_EQ(code, 0);
  // Without this check the loop below would pass with nothing to look at.
  ASSERT_FALSE(web_processes.empty()) << "no web process found below the test";
  for (pid_t pid : web_processes) {
    // Mode 2 is a seccomp filter; 0 would mean none.
    EXPECT_EQ(seccomp[pid], "2") << "web process " << pid << " runs without a seccomp filter";
    EXPECT_TRUE(own_mounts[pid]) << "web process " << pid << " shares the program's mount namespace";
  }
}

// The first page listens for an event; the next page, in the same window,
// numbers its own handler 1 as well and reports every event it gets.
TEST(PageListeners, StayWithTheDocumentThatRegisteredThem) {
  LoopbackServerOptions pages;
  pages.pages["/first.html"].body = R"HTML(<!doctype html><script>
window.__DORVO__.event.listen("first-page-event", () => {}).then(
  () => fetch("/__report", { method: "POST", body: JSON.stringify({ page: "first", listening: true }) }));
</script>)HTML";
  pages.pages["/second.html"].body = R"HTML(<!doctype html><script>
window.__DORVO__.event.listen("second-page-event", (e) => {
  fetch("/__report", { method: "POST", body: JSON.stringify({ page: "second", got: e }) });
}).then(() => fetch("/__report", { method: "POST", body: JSON.stringify({ page: "second", listening: true }) }));
</script>)HTML";
  auto server = LoopbackServer::start(std::move(pages));
  ASSERT_TRUE(server.has_value()) << server.error();
  LoopbackServer& web = **server;

  frame::App app = app_on(web.url("/first.html"));
  std::optional<json> second_event;
  int code = run_with_driver(app, [&] {
    auto window = wait_for_window(app, "main");
    ASSERT_TRUE(window.has_value());
    // The first page must have its listener in place before the window moves on, or there would be
    // no old listener to put to the test.
    ASSERT_TRUE(web.wait_for_report([](const json& r) { return r.value("page", "") == "first"; }).has_value());
    ASSERT_TRUE(window->navigate(web.url("/second.html")).has_value());
    // The second page reports both its registration and its events, so the "listening" key tells
    // which report this is. Emitting before it could lose the event.
    ASSERT_TRUE(web.wait_for_report([](const json& r) {
                     return r.value("page", "") == "second" && r.contains("listening");
                   })
                    .has_value());
    // In this order: the old page's event would arrive first.
    ASSERT_TRUE(app.emit("first-page-event", {{"secret", "for the first page"}}).has_value());
    ASSERT_TRUE(app.emit("second-page-event", {{"n", 2}}).has_value());
    // Accepts whichever event the second page reports, not just its own, so that a stray one is
    // caught by the name check below instead of being passed over.
    second_event =
        web.wait_for_report([](const json& r) { return r.value("page", "") == "second" && r.contains("got"); });
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(second_event.has_value()) << "the second page never got its own event";
  EXPECT_EQ((*second_event)["got"]["event"], "second-page-event") << "the previous page's event reached the new page";
  EXPECT_EQ((*second_event)["got"]["payload"], json({{"n", 2}}));
}

}  // namespace
