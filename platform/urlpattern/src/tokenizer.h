// The pattern tokenizer of the URL Pattern Standard. Positions are byte
// offsets into the UTF-8 input; values are views into it.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "platform/urlpattern.h"

namespace dorvo::urlpattern::detail {

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
  TokenType type;
  std::size_t index;       // where the token starts in the input
  std::string_view value;  // the escaped character, the name without ":", ...
};

// Strict fails on a malformed construct; lenient (for constructor strings)
// turns it into an InvalidChar token and goes on.
enum class TokenizePolicy { Strict, Lenient };

// The list always ends with an End token.
std::expected<std::vector<Token>, CompileError> tokenize(std::string_view input, TokenizePolicy policy);

}  // namespace dorvo::urlpattern::detail
