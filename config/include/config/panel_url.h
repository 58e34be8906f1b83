// The built-in panel address, made from the PANEL_HOST setting.
#pragma once

#include <string_view>

namespace dorvo::config {

// "https://" + PANEL_HOST + "/app/cold-chain?standalone=1&sv=1.0.0.2".
// A constant text that lives as long as the process; callers that need its
// scheme or host parse it afresh with the URL parser.
std::string_view default_panel_url();

}  // namespace dorvo::config
