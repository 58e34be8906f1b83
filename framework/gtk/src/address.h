// Comparing page addresses as WebKit serializes them.
#pragma once

#include <string_view>

namespace dorvo::frame::gtk {

// True when both addresses have the same "scheme://authority" (letter case
// aside); addresses without an authority (about:blank) compare whole.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace dorvo::frame::gtk
