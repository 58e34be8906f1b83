// The signed-out stamp reader. Input: the content of "signed-out-at".
// Oracles: the reader agrees with a model of the rule (at most 4096 bytes
// of UTF-8, Unicode white space trimmed at both ends, one optional sign,
// ASCII digits only, within the signed 64-bit range, else 0); the stamp
// that a sign-out writes over it is newer and reads back as written.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "platform/text.h"
#include "store/signin_folder.h"

namespace {

using dorvo::fuzz::expect;
using dorvo::fuzz::shown;
namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path dir = [] {
    const char* shm = "/dev/shm";
    std::string pattern = std::string(::access(shm, W_OK) == 0 ? shm : "/tmp") + "/dorvo-fuzz-stamp-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    fs::path made = pattern;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folder(), ignored);
    });
    return made;
  }();
  return dir;
}

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes UTF-8 into code points; none when the text is not UTF-8.
std::optional<std::u32string> decode(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return std::nullopt;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c >> 6) != 2) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    const char32_t min = n == 1 ? 0 : n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out += cp;
    i += n;
  }
  return out;
}

std::int64_t model_stamp(std::string_view text) {
  if (text.size() > 4096) return 0;
  auto cps = decode(text);
  if (!cps) return 0;
  std::u32string_view t = *cps;
  while (!t.empty() && is_white(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_white(t.back())) t.remove_suffix(1);
  bool negative = false;
  if (!t.empty() && (t.front() == U'+' || t.front() == U'-')) {
    negative = t.front() == U'-';
    t.remove_prefix(1);
  }
  if (t.empty()) return 0;
  // Accumulate as a negative number so that the most negative value fits.
  std::int64_t value = 0;
  for (const char32_t c : t) {
    if (c < U'0' || c > U'9') return 0;
    const int digit = static_cast<int>(c - U'0');
    if (value < (INT64_MIN + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == INT64_MIN) return 0;
  return -value;
}

void write_stamp(std::string_view content) {
  std::ofstream out(folder() / dorvo::signin::STAMP_FILE_NAME, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = dorvo::fuzz::as_text(data, size);
  write_stamp(text);
  const std::int64_t read = dorvo::signin::read_signed_out_at(folder());
  const std::int64_t model = model_stamp(text);
  expect(read == model, "stamp-model", [&] {
    return shown(text) + " reads as " + std::to_string(read) + ", the rule gives " + std::to_string(model);
  });

  const auto written = dorvo::signin::advance_signed_out_at(folder());
  expect(written.has_value(), "stamp-write", [&] { return std::string("the stamp could not be written"); });
  expect(*written > read || read == INT64_MAX, "stamp-newer", [&] {
    return "over " + shown(text) + " (" + std::to_string(read) + ") a sign-out writes " + std::to_string(*written);
  });
  const std::int64_t back = dorvo::signin::read_signed_out_at(folder());
  expect(back == *written, "stamp-round-trip",
         [&] { return std::to_string(*written) + " is written and reads as " + std::to_string(back); });
  return 0;
}
