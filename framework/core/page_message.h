// The page message: the JSON text of one page call (format in backend.h).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/backend.h"
#include "framework/invoke.h"

namespace dorvo::frame::detail {

struct PageMessage {
  std::string cmd;
  InvokeBody body;
  // Long string members of the args object, as views into the message;
  // null when there are none.
  std::shared_ptr<LongStrings> long_strings;
};

// From this length on, a string member of the args object is left in the
// message and read as a view (the command reads it in place).
inline constexpr std::size_t LONG_STRING_BYTES = 16 * 1024;

// What reading a message gives: a call; or, as the error, nullopt for a
// text without the process's key (no answer at all), or the text to reject
// a keyed but malformed message with.
using ParsedMessage = std::expected<PageMessage, std::optional<std::string>>;

// Reads the message in place: long string arguments stay views into it,
// kept alive by its owner.
ParsedMessage parse_page_message(const PageMessageText& message, std::string_view invoke_key);

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace dorvo::frame::detail
