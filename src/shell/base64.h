// The base64 decoder of the installer chunks: the standard alphabet, lenient
// about layout and strict about symbols.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvo::shell {

// Decodes `text`: tab, line feed, carriage return and blank are skipped; the
// first "=" ends the text, whatever follows it; bits left over at the end
// (fewer than 8) are dropped, so length and padding are never checked. Any
// other byte outside "A-Za-z0-9+/" (the URL-safe "-" and "_", every byte
// that is not ASCII) gives nullopt.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace dorvo::shell
