#include "api/handoff.h"

#include "platform/text.h"
#include "platform/url.h"

namespace dorvo::signin {
namespace {

constexpr std::string_view SCHEME_SEPARATOR = "://";

bool is_unreserved(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
         b == '_' || b == '~';
}

// The path, query and fragment of an address that is not a URL, found in
// its text: after the first "://", from the first "/", "?" or "#".
std::string text_path(std::string_view rest) {
  if (const auto sep = rest.find(SCHEME_SEPARATOR); sep != std::string_view::npos) {
    rest.remove_prefix(sep + SCHEME_SEPARATOR.size());
  }
  const auto start = rest.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  if (rest[start] == '/') return std::string(rest.substr(start));
  return "/" + std::string(rest.substr(start));
}

}  // namespace

std::string percent_encode_component(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (is_unreserved(b)) {
      out += c;
    } else {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0x0F];
    }
  }
  return out;
}

std::string handoff_url(std::string_view ticket, std::string_view next, std::string_view api_base) {
  std::string url(api_base);
  url += HANDOFF_PATH;
  url += percent_encode_component(ticket);
  url += HANDOFF_NEXT;
  url += percent_encode_component(next);
  return url;
}

std::string next_path(std::string_view address) {
  const std::string_view text = platform::trim_white_space(address);
  // From the parsed address where there is one: the parser reads it as the
  // browser will (a backslash is a slash on web schemes, tab and line
  // breaks are dropped), which a reading of the text alone misses.
  std::string path;
  if (auto parsed = url::parse(text); parsed && !parsed->has_opaque_path()) {
    path = parsed->path();
    if (!path.starts_with('/')) path.insert(0, 1, '/');
    if (parsed->query()) path += '?' + *parsed->query();
    if (parsed->fragment()) path += '#' + *parsed->fragment();
  } else {
    path = text_path(text);
  }
  // "//host" would be read as another site by the hand-off page.
  const auto extra = path.find_first_not_of('/');
  const std::size_t slashes = extra == std::string::npos ? path.size() : extra;
  if (slashes > 1) path.erase(0, slashes - 1);
  // So would "/\host" and "/<TAB>/host": what is left of them is refused.
  const auto second = path.find_first_not_of("\t\r\n", 1);
  if (second != std::string::npos && (path[second] == '/' || path[second] == '\\')) return "/";
  return path;
}

}  // namespace dorvo::signin
