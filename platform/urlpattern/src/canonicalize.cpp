#include "canonicalize.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include "platform/url.h"

namespace dorvo::urlpattern::detail {
namespace {

std::unexpected<CompileError> invalid(std::string_view what, std::string_view value) {
  return std::unexpected(CompileError{"invalid " + std::string(what) + " \"" + std::string(value) + "\""});
}

// Removes ASCII tab and newline, as the URL parser does before any state.
std::string strip_tab_and_newline(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

std::string percent_encoded(std::string_view value, url::EncodeSet set) {
  std::string out;
  url::percent_encode_append(out, value, set);
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || ascii_iequal(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii_iequal(s, ".%2e") || ascii_iequal(s, "%2e.") || ascii_iequal(s, "%2e%2e");
}

}  // namespace

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> SPECIAL_SCHEMES{
    {{"ftp", "21"}, {"file", ""}, {"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}}};

bool is_special_scheme(std::string_view scheme) {
  for (const auto& [name, port] : SPECIAL_SCHEMES) {
    if (name == scheme) return true;
  }
  return false;
}

std::optional<std::string_view> default_port(std::string_view scheme) {
  for (const auto& [name, port] : SPECIAL_SCHEMES) {
    if (name == scheme && !port.empty()) return port;
  }
  return std::nullopt;
}

bool protocol_matches_special_scheme(const CompiledComponent& protocol) {
  for (const auto& [name, port] : SPECIAL_SCHEMES) {
    if (protocol.matches(name)) return true;
  }
  return false;
}

Canonical canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  // A whole dummy URL rather than the scheme setter: the setter refuses
  // changes (special to non-special) that do not matter here.
  auto parsed = url::parse(std::string(value) + "://dummy.invalid/");
  if (!parsed) return invalid("protocol", value);
  return parsed->scheme();
}

// Setting the username or password of a URL percent-encodes the value and
// nothing else; it does not go through the parser.
Canonical canonicalize_username(std::string_view value) { return percent_encoded(value, url::EncodeSet::Userinfo); }
Canonical canonicalize_password(std::string_view value) { return percent_encoded(value, url::EncodeSet::Userinfo); }

Canonical canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  // The hostname state with a state override, on a special (https) dummy
  // URL: the host ends at "/", "?", "#" or "\", and a ":" outside brackets
  // fails because a port cannot be given here.
  const std::string input = strip_tab_and_newline(value);
  std::string buffer;
  bool inside_brackets = false;
  for (const char c : input) {
    if (c == ':' && !inside_brackets) return invalid("hostname", value);
    if (c == '/' || c == '?' || c == '#' || c == '\\') break;
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    buffer += c;
  }
  // "@" is a forbidden host code point; it must not reach the parser below,
  // which would read it as the end of a user name.
  if (buffer.empty() || buffer.find('@') != std::string::npos) return invalid("hostname", value);
  // The rest is the host parser; a dummy URL around the buffer reaches it
  // with the special-scheme rules and nothing else, given what the loop
  // above has kept out of the buffer.
  auto parsed = url::parse("https://" + buffer + "/");
  if (!parsed || !parsed->host()) return invalid("hostname", value);
  return *parsed->host();
}

Canonical canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (const char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') return invalid("IPv6 hostname", value);
    result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return result;
}

Canonical canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  // The port state with a state override: leading digits make the port and
  // whatever follows them is ignored; no digit at all fails.
  const std::string input = strip_tab_and_newline(value);
  std::size_t digits = 0;
  while (digits < input.size() && input[digits] >= '0' && input[digits] <= '9') ++digits;
  if (digits == 0) return invalid("port", value);
  std::size_t skip = 0;
  while (skip + 1 < digits && input[skip] == '0') ++skip;  // leading zeros, and no overflow on long runs
  if (digits - skip > 5) return invalid("port", value);
  unsigned port = 0;
  std::from_chars(input.data() + skip, input.data() + digits, port);
  if (port > 65535) return invalid("port", value);
  std::string result = std::to_string(port);
  if (protocol && default_port(*protocol) == result) return std::string();
  return result;
}

Canonical canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // The path start state with a state override on a special dummy URL.
  // This runs on pieces of a pathname, so a piece without a leading slash
  // gets "/-" in front (the "-" keeps a leading dot from being read as a
  // dot segment) and loses it again at the end.
  const bool leading_slash = value.front() == '/';
  const std::string input = strip_tab_and_newline(leading_slash ? std::string(value) : "/-" + std::string(value));

  std::vector<std::string> path;
  std::size_t pos = 0;
  if (pos < input.size() && (input[pos] == '/' || input[pos] == '\\')) ++pos;
  // Path state. With a state override "?" and "#" are path characters
  // (the path percent-encode set takes care of them); "/" and "\" end a
  // segment in a special URL.
  for (;;) {
    const std::size_t end = input.find_first_of("/\\", pos);
    const bool at_eof = end == std::string::npos;
    std::string segment = percent_encoded(std::string_view(input).substr(pos, at_eof ? std::string::npos : end - pos),
                                          url::EncodeSet::Path);
    if (is_double_dot_segment(segment)) {
      if (!path.empty()) path.pop_back();
      if (at_eof) path.emplace_back();
    } else if (is_single_dot_segment(segment)) {
      if (at_eof) path.emplace_back();
    } else {
      path.push_back(std::move(segment));
    }
    if (at_eof) break;
    pos = end + 1;
  }

  std::string result;
  for (const std::string& segment : path) {
    result += '/';
    result += segment;
  }
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

Canonical canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // The opaque path state with a state override: the path ends at "?" or
  // "#", and a space right before either is encoded so that it survives
  // serialization.
  const std::string input = strip_tab_and_newline(value);
  const std::string_view path = std::string_view(input).substr(0, input.find_first_of("?#"));
  const bool ends_at_separator = path.size() < input.size();
  std::string result;
  // Spaces are kept (but for that last one); runs between them are encoded
  // whole so that multi-byte characters stay in one piece.
  for (std::size_t pos = 0; pos <= path.size();) {
    const std::size_t space = std::min(path.find(' ', pos), path.size());
    url::percent_encode_append(result, path.substr(pos, space - pos), url::EncodeSet::C0Control);
    if (space == path.size()) break;
    result += (space + 1 == path.size() && ends_at_separator) ? "%20" : " ";
    pos = space + 1;
  }
  return result;
}

Canonical canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  // Query state with a state override on a special URL: "#" is data here.
  return percent_encoded(strip_tab_and_newline(value), url::EncodeSet::SpecialQuery);
}

Canonical canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  return percent_encoded(strip_tab_and_newline(value), url::EncodeSet::Fragment);
}

}  // namespace dorvo::urlpattern::detail
