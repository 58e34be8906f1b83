#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace dorvo::fuzz {
namespace {

// The classes listed for this target: lines "TARGET CLASS [note...]",
// "#" starts a comment.
std::set<std::string> load_known_faults() {
  std::set<std::string> known;
  const char* strict = std::getenv("DORVO_FUZZ_STRICT");
  if (strict != nullptr && std::string_view(strict) == "1") return known;
  std::ifstream in(DORVO_FUZZ_KNOWN_FAULTS_FILE);
  std::string line;
  while (std::getline(in, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string target, fault_class;
    if (words >> target >> fault_class && target == DORVO_FUZZ_TARGET) known.insert(fault_class);
  }
  return known;
}

struct KnownFaults {
  std::set<std::string> classes = load_known_faults();
  std::map<std::string, std::size_t, std::less<>> seen;
  ~KnownFaults() {
    for (const auto& [fault_class, count] : seen)
      std::fprintf(stderr, "known fault %s let through %zu times (listed in known-faults.txt)\n",
                   fault_class.c_str(), count);
  }
};

KnownFaults& known_faults() {
  static KnownFaults faults;
  return faults;
}

}  // namespace

void report(std::string_view fault_class, const std::string& detail) {
  auto& known = known_faults();
  if (known.classes.contains(std::string(fault_class))) {
    auto it = known.seen.find(fault_class);
    if (it == known.seen.end()) it = known.seen.emplace(std::string(fault_class), 0).first;
    ++it->second;
    return;
  }
  std::fprintf(stderr, "\n== wrong result [%.*s]: %s\n", static_cast<int>(fault_class.size()), fault_class.data(),
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string shown(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 0xf];
    }
  }
  return out + "\"";
}

TwoParts split_at_newline(std::string_view text) {
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return {text, {}, false};
  return {text.substr(0, newline), text.substr(newline + 1), true};
}

void Slowest::note(std::chrono::steady_clock::duration took, std::string_view first, std::string_view second) {
  if (took <= time_) return;
  time_ = std::chrono::duration_cast<std::chrono::nanoseconds>(took);
  first_ = first.substr(0, 200);
  second_ = second.substr(0, 200);
}

Slowest::~Slowest() {
  if (time_.count() == 0) return;
  std::fprintf(stderr, "slowest %s: %.3f ms, %s and %s\n", what_.c_str(), time_.count() / 1e6, shown(first_).c_str(),
               shown(second_).c_str());
}

}  // namespace dorvo::fuzz
