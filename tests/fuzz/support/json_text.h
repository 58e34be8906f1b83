// What the stored-text and reply readers must take as JSON: exactly one
// value, with only blank, tab, line feed and carriage return around it.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace dorvo::fuzz {

// nlohmann's reader takes a NUL byte for the end of its input, so the
// check for one is made here: a NUL is no JSON wherever it stands.
inline bool is_one_json_value(std::string_view text) {
  return text.find('\0') == std::string_view::npos && nlohmann::json::accept(text);
}

}  // namespace dorvo::fuzz
