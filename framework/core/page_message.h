// The page message: the JSON text of one page call (format in backend.h).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/invoke.h"

namespace dorvo::frame::detail {

struct PageMessage {
  std::string cmd;
  InvokeBody body;
};

// What reading a message gives: a call; or, as the error, nullopt for a
// text without the process's key (no answer at all), or the text to reject
// a keyed but malformed message with.
using ParsedMessage = std::expected<PageMessage, std::optional<std::string>>;

ParsedMessage parse_page_message(std::string_view text, std::string_view invoke_key);

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace dorvo::frame::detail
