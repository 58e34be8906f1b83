// Recording stand-ins for the external tools the shell starts, alone on
// PATH, and a temporary folder of the test's own (TMPDIR), for the life of
// one FakeTools. Each stand-in is a copy of fakes/record-argv under the
// tool's name; a tool that is not faked is not found at all.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace dorvo::shell::testing {

// One start of a stand-in: its name, the targets of its standard output and
// error (as /proc shows them), its arguments.
struct ToolCall {
  std::string tool;
  std::string out;
  std::string err;
  std::vector<std::string> args;
};

class FakeTools {
 public:
  // `tmp_name` is the name of the folder that TMPDIR names, inside the
  // fixture's own folder.
  explicit FakeTools(const std::vector<std::string>& tools = {}, std::string_view tmp_name = "tmp") {
    std::string pattern = (std::filesystem::temp_directory_path() / "dorvo-shell-test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(root_ / "utils");
    std::filesystem::create_directories(tmp_ = root_ / std::string(tmp_name));
    for (const std::string& tool : tools) install(tool);
    // What the stand-ins themselves run, and nothing else of the system's.
    for (const char* util : {"cat", "readlink", "sleep"}) {
      for (const char* dir : {"/usr/bin/", "/bin/"}) {
        std::error_code missing;
        std::filesystem::create_symlink(std::string(dir) + util, root_ / "utils" / util, missing);
        if (!missing && std::filesystem::exists(root_ / "utils" / util)) break;
        std::filesystem::remove(root_ / "utils" / util, missing);
      }
    }
    set_env("PATH", bin().string() + ":" + (root_ / "utils").string());
    set_env("TMPDIR", tmp_.string());
    set_env("DORVO_FAKE_DIR", root_.string());
  }
  ~FakeTools() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path bin() const { return root_ / "bin"; }
  // What TMPDIR names.
  const std::filesystem::path& tmp() const { return tmp_; }

  void install(std::string_view tool) {
    auto target = bin() / std::string(tool);
    std::filesystem::copy_file(std::string(DORVO_SOURCE_DIR) + "/tests/unit/src/shell/fakes/record-argv", target,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms(0755));
  }
  // Sets an environment variable until the end of the fixture.
  void set_env(const std::string& name, const std::string& value) {
    bool saved = false;
    for (const auto& entry : saved_) saved = saved || entry.first == name;
    if (!saved) {
      const char* old = ::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void set_exit(std::string_view tool, int code) { write(std::string(tool) + ".exit", std::to_string(code)); }
  void set_sleep(std::string_view tool, double seconds) {
    write(std::string(tool) + ".sleep", std::to_string(seconds));
  }

  std::vector<ToolCall> calls() const {
    std::ifstream in(root_ / "calls.log", std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<ToolCall> out;
    const std::string end_of_record("\x1e\0", 2);
    for (std::size_t at = 0; at < log.size();) {
      std::size_t stop = log.find(end_of_record, at);
      if (stop == std::string::npos) break;  // a record still being written
      std::vector<std::string> fields;
      for (std::size_t f = at; f < stop;) {
        std::size_t nul = log.find('\0', f);
        fields.push_back(log.substr(f, nul - f));
        f = nul + 1;
      }
      ToolCall call;
      if (fields.size() >= 3) {
        call.tool = fields[0];
        call.out = fields[1];
        call.err = fields[2];
        call.args.assign(fields.begin() + 3, fields.end());
      }
      out.push_back(std::move(call));
      at = stop + end_of_record.size();
    }
    return out;
  }
  // The calls once there are at least `count` of them, or what there is
  // after a generous wait (for stand-ins that the shell does not wait for).
  std::vector<ToolCall> wait_for_calls(std::size_t count) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto got = calls();
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      got = calls();
    }
    return got;
  }
  void clear_calls() const { std::filesystem::remove(root_ / "calls.log"); }

 private:
  void write(const std::string& file, const std::string& text) { std::ofstream(root_ / file) << text; }

  std::filesystem::path root_;
  std::filesystem::path tmp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace dorvo::shell::testing
