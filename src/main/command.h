// The result every page command of the shell gives: a JSON value, or an
// error text that reaches the page exactly as written.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace dorvo::shell {

using CommandResult = std::expected<nlohmann::json, std::string>;

inline CommandResult command_error(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace dorvo::shell
