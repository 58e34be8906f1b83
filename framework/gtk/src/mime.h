// Content types of app assets by file extension, for assets that come
// without one.
#pragma once

#include <string_view>

namespace dorvo::frame::gtk {

// "application/octet-stream" for an unknown or missing extension.
std::string_view mime_type_for_path(std::string_view path);

}  // namespace dorvo::frame::gtk
