// Shared pieces of the fuzz targets: how an oracle reports a wrong result.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dorvo::fuzz {

// Prints the fault and aborts, which libFuzzer records as a crash with the
// input that caused it.
void report(std::string_view fault_class, const std::string& detail);

// `detail` is only called when `ok` is false, so building the message costs
// nothing on the common path.
template <class Detail>
inline void expect(bool ok, std::string_view fault_class, Detail&& detail) {
  if (!ok) [[unlikely]]
    report(fault_class, detail());
}

// Bytes as a C string literal body, for messages.
std::string shown(std::string_view bytes);

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits at the first line feed: {before, after}; after is empty and
// `has_second` false when there is none.
struct TwoParts {
  std::string_view first;
  std::string_view second;
  bool has_second = false;
};
TwoParts split_at_newline(std::string_view text);

// The slowest call of one kind seen in a run and the two texts it was
// given; printed when the run ends.
class Slowest {
 public:
  explicit Slowest(std::string_view what) : what_(what) {}
  ~Slowest();
  Slowest(const Slowest&) = delete;
  Slowest& operator=(const Slowest&) = delete;

  void note(std::chrono::steady_clock::duration took, std::string_view first, std::string_view second);

 private:
  std::string what_;
  std::chrono::nanoseconds time_{0};
  std::string first_, second_;
};

}  // namespace dorvo::fuzz
