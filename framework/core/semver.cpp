// Semantic versions (semver.org 2.0.0): MAJOR.MINOR.PATCH[-PRE][+BUILD].
#include <charconv>
#include "platform/text.h"

#include "framework/context.h"

namespace dorvo::frame {

namespace {

// Turns a version text into three numbers and two optional tags, and writes it back. SemVer::parse
// cuts from the end: first the build metadata, then the pre-release, then the dotted numbers,
// passing each piece to a checker whose error text names the piece. Parsing stops at the first
// error and returns no partly filled version.
constexpr std::string_view EMPTY_TEXT = "empty version text";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return std::unexpected(platform::cat("empty ", what, " version number"));
  for (char c : part)
    if (!is_digit(c)) return std::unexpected(platform::cat("unexpected character in ", what, " version number"));
  // A lone "0" passes, "01" does not.
  if (part.size() > 1 && part[0] == '0')
    return std::unexpected(platform::cat("invalid leading zero in ", what, " version number"));
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // All characters are digits by now, so this catches overflow: 18446744073709551615 still fits,
  // one more does not.
  if (ec != std::errc{} || end != part.data() + part.size())
    return std::unexpected(platform::cat(what, " version number is too large"));
  return value;
}

// Dot-separated identifiers; numeric ones of a pre-release take no leading
// zero.
std::expected<void, std::string> check_identifiers(std::string_view text, std::string_view what, bool numeric_rule) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    // For "rc.1" the first round takes "rc" and moves start to 3, the second takes "1" and ends
    // the loop.
    std::string_view ident = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (ident.empty()) return std::unexpected(platform::cat("empty identifier in ", what));
    bool numeric = true;
    for (char c : ident) {
      if (!is_ident_char(c)) return std::unexpected(platform::cat("unexpected character in ", what));
      numeric = numeric && is_digit(c);
    }
    // "rc.01" is refused as a pre-release, but "rc.0a" passes because it is not all digits, and
    // build metadata may be "001".
    if (numeric_rule && numeric && ident.size() > 1 && ident[0] == '0')
      return std::unexpected(platform::cat("invalid leading zero in ", what, " identifier"));
    if (dot == std::string_view::npos) return {};
    // After a trailing dot start equals the text's size; substr then gives an empty identifier,
    // which the next round refuses.
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string(EMPTY_TEXT));
  SemVer v;
  std::string_view rest = text;
  // The build goes first because it may contain dashes: in "1.0.0+a-b" the dash must not start a
  // pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    if (auto ok = check_identifiers(build, "build metadata", false); !ok) return std::unexpected(ok.error());
    v.build = build;
    rest = rest.substr(0, plus);
  }
  // Cutting at the first dash keeps later ones in the tag: "1.0.0-a-b" gives "a-b".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    if (auto ok = check_identifiers(pre, "pre-release", true); !ok) return std::unexpected(ok.error());
    v.pre_release = pre;
    rest = rest.substr(0, dash);
  }
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if (i < 2 && dot == std::string_view::npos)
      return std::unexpected(std::string(i == 0 ? "expected a minor version after the major"
                                                : "expected a patch version after the minor"));
    if (i == 2 && dot != std::string_view::npos)
      return std::unexpected(std::string("unexpected text after the patch version"));
    // An empty piece, as in "1..3", gets through here and is refused by parse_number.
    parts[i] = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  constexpr std::string_view NAMES[3] = {"major", "minor", "patch"};
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(parts[i], NAMES[i]);
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out = platform::cat(major, ".", minor, ".", patch);
  // Empty means absent: parse refuses "1.0.0-" and "1.0.0+", so no tag is lost here.
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

}  // namespace dorvo::frame
