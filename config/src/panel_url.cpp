#include "config/panel_url.h"

#include <algorithm>
#include <array>

#include "dorvo/settings.h"

namespace dorvo::config {
namespace {

constexpr std::string_view SCHEME = "https://";
constexpr std::string_view HOST = settings::PANEL_HOST;
constexpr std::string_view PATH_AND_QUERY = "/app/cold-chain?standalone=1&sv=1.0.0.2";

// Put together at compile time: no allocation, and it lives as long as the
// process.
constexpr auto DEFAULT_PANEL_URL = [] {
  std::array<char, SCHEME.size() + HOST.size() + PATH_AND_QUERY.size()> text{};
  auto out = std::ranges::copy(SCHEME, text.begin()).out;
  out = std::ranges::copy(HOST, out).out;
  std::ranges::copy(PATH_AND_QUERY, out);
  return text;
}();

}  // namespace

std::string_view default_panel_url() { return {DEFAULT_PANEL_URL.data(), DEFAULT_PANEL_URL.size()}; }

}  // namespace dorvo::config
