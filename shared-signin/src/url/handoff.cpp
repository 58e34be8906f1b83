#include "url/handoff.h"

#include "platform/text.h"

namespace dorvo::signin {
namespace {

constexpr std::string_view SCHEME_SEPARATOR = "://";

bool is_unreserved(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
         b == '_' || b == '~';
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
  std::string_view rest = platform::trim_white_space(address);
  if (const auto sep = rest.find(SCHEME_SEPARATOR); sep != std::string_view::npos) {
    rest.remove_prefix(sep + SCHEME_SEPARATOR.size());
  }
  const auto start = rest.find_first_of("/?#");
  std::string path;
  if (start == std::string_view::npos) {
    path = "/";
  } else if (rest[start] == '/') {
    path = rest.substr(start);
  } else {
    path = "/";
    path += rest.substr(start);
  }
  // "//host" would be read as another site by the hand-off page.
  const auto extra = path.find_first_not_of('/');
  const std::size_t slashes = extra == std::string::npos ? path.size() : extra;
  if (slashes > 1) path.erase(0, slashes - 1);
  return path;
}

}  // namespace dorvo::signin
