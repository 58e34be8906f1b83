// UTF-8 checks shared by the credential store and its callers.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace dorvo::platform {

// True when the bytes are well-formed UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF, no cut-off sequence.
bool is_valid_utf8(std::string_view bytes);

// Length of the text in UTF-16 code units, or none when it is not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view utf8);

// The text without the characters of Unicode's White_Space property at
// either end. The text must be valid UTF-8.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace dorvo::platform
