// The label glob. Input: a pattern, then optionally a line feed and a
// label. Oracle: the glob agrees with a plain model (a table over pattern
// and label positions, where "*" takes any run and "/" equals "\"), and
// every pattern matches its own text with each "*" read as nothing and as
// itself. The slowest match seen is printed when the run ends.
#include <chrono>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/urlpattern.h"

namespace {

using dorvo::fuzz::expect;
using dorvo::fuzz::shown;

char fold(char c) { return c == '\\' ? '/' : c; }

bool model_matches(std::string_view pattern, std::string_view label) {
  // row[j]: the pattern so far matches label[0, j).
  std::vector<char> row(label.size() + 1, 0), next(label.size() + 1, 0);
  row[0] = 1;
  for (const char p : pattern) {
    if (p == '*') {
      char any = 0;
      for (std::size_t j = 0; j <= label.size(); ++j) next[j] = any = char(any | row[j]);
    } else {
      next[0] = 0;
      for (std::size_t j = 1; j <= label.size(); ++j) next[j] = row[j - 1] && fold(label[j - 1]) == fold(p);
    }
    row.swap(next);
  }
  return row[label.size()] != 0;
}

std::string without_stars(std::string_view pattern) {
  std::string out;
  for (const char c : pattern)
    if (c != '*') out += c;
  return out;
}

dorvo::fuzz::Slowest slowest("glob match");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = dorvo::fuzz::split_at_newline(dorvo::fuzz::as_text(data, size));
  const auto glob = dorvo::urlpattern::LabelGlob::compile(parts.first);
  expect(glob.has_value(), "glob-compiles", [&] { return "glob " + shown(parts.first) + " does not compile"; });
  expect(glob->text() == parts.first, "glob-text",
         [&] { return "glob " + shown(parts.first) + " keeps " + shown(glob->text()); });

  const auto started = std::chrono::steady_clock::now();
  const bool matched = glob->matches(parts.second);
  const auto took = std::chrono::steady_clock::now() - started;
  slowest.note(took, parts.first, parts.second);
  expect(matched == model_matches(parts.first, parts.second), "glob-model", [&] {
    return "glob " + shown(parts.first) + " on " + shown(parts.second) + " gives " + (matched ? "true" : "false");
  });
  expect(glob->matches(without_stars(parts.first)), "glob-own-text",
         [&] { return "glob " + shown(parts.first) + " does not match its text without stars"; });
  expect(glob->matches(parts.first), "glob-own-text",
         [&] { return "glob " + shown(parts.first) + " does not match its own text"; });
  return 0;
}
