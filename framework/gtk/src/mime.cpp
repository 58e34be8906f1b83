/*
 * Finds an asset's content type from the last extension of its path. The extension is lowered to
 * small letters and looked up in a sorted table by binary search. A path without an extension, or
 * with one the table lacks, gets the general binary type.
 */
#include "mime.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace dorvo::frame::gtk {

namespace {

// Sorted by extension. Module scripts need a JavaScript type, so .js and
// .mjs must never fall back to the default.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> TYPES{{
    {"avif", "image/avif"},
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"mjs", "text/javascript"},
    {"otf", "font/otf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};
// The lookup relies on this order, so a new entry in the wrong place stops the build.
static_assert(std::ranges::is_sorted(TYPES, {}, &std::pair<std::string_view, std::string_view>::first));

}  // namespace

std::string_view mime_type_for_path(std::string_view path) {
  constexpr std::string_view DEFAULT = "application/octet-stream";
  auto slash = path.rfind('/');
  // Cutting the folders off first keeps their dots out of it: "v1.2/readme" has no extension.
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // A name that ends in a dot counts as having none.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return DEFAULT;
  std::string ext(name.substr(dot + 1));
  // std::tolower needs a value in the range of unsigned char, which a plain negative char is not.
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = std::ranges::lower_bound(TYPES, std::string_view(ext), {}, &std::pair<std::string_view, std::string_view>::first);
  // lower_bound gives the first entry not below the extension, so "jp" lands on "jpeg"; the
  // equality test rejects such neighbours.
  return it != TYPES.end() && it->first == ext ? it->second : DEFAULT;
}

}  // namespace dorvo::frame::gtk
