// Small fixtures of the storage tests: temporary folders, environment
// overrides, a capture of standard error, lock-file ages.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dorvo::signin::test {

// A fresh folder (mode 0700), removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (a value) or unsets (none) environment variables for one scope.
class ScopedEnv {
 public:
  using Change = std::pair<const char*, std::optional<std::string>>;
  ScopedEnv(std::initializer_list<Change> changes);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<Change> saved_;
};

// Everything written to file descriptor 2 between construction and finish().
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string finish();

 private:
  int saved_ = -1;
  std::filesystem::path file_;
};

// Sets the file's last-write time to now minus `age` (negative: the future).
void set_age(const std::filesystem::path& file, std::chrono::nanoseconds age);
std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& text);

}  // namespace dorvo::signin::test
