// The framework's page API: the script that gives every page the global
// window.__DORVO__ (invoke, events) and carries the process's invoke key.
#pragma once

#include <string>
#include <string_view>

namespace dorvo::frame {

// Stands in the script where the invoke key goes.
inline constexpr std::string_view INVOKE_KEY_PLACEHOLDER = "__DORVO_INVOKE_KEY__";

// The script as embedded at build time, placeholder included.
std::string_view page_api_script();

// `script` with every occurrence of the placeholder replaced by `key`.
std::string fill_invoke_key(std::string_view script, std::string_view key);

}  // namespace dorvo::frame
