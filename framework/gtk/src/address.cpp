/*
 * Both addresses are cut before the first slash, question mark or hash after "://" and the pieces
 * compared without regard to ASCII letter case.
 */
#include "address.h"

#include <strings.h>

namespace dorvo::frame::gtk {

namespace {

std::string_view origin_part(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return url;
  return url.substr(0, url.find_first_of("/?#", scheme_end + 3));
}

}  // namespace

bool same_origin(std::string_view a, std::string_view b) {
  auto x = origin_part(a);
  auto y = origin_part(b);
  return x.size() == y.size() && strncasecmp(x.data(), y.data(), x.size()) == 0;
}

}  // namespace dorvo::frame::gtk
