/*
 * Cuts a pattern string into typed tokens in one forward loop, decoding UTF-8 one code point at a
 * time. Each pass starts at the first byte of the next token, and adding the token moves that
 * start forward, so tokens come out in input order, with an End token last. Names and regexp
 * groups are scanned by helpers that may read beyond the token they add. The policy decides
 * whether a malformed construct stops the run or becomes an invalid character.
 */
#include "tokenizer.h"

#include <string>

#include <unicode/uchar.h>

#include "platform/text.h"

namespace dorvo::urlpattern::detail {
namespace {

// ECMAScript IdentifierStart / IdentifierPart, the names ":name" may use.
bool is_valid_name_code_point(char32_t c, bool first) {
  if (c < 0x80) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_') return true;
    return !first && c >= '0' && c <= '9';
  }
  if (first) return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
  // ECMAScript also allows the zero width non-joiner and joiner after the first character.
  return c == 0x200C || c == 0x200D || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

class Tokenizer {
 public:
  Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  std::expected<std::vector<Token>, CompileError> run() {
    while (index_ < input_.size()) {
      // The position is set again from index_ because name() and regexp() can leave next_index_
      // beyond their token. In ":id/" the "/" was already read to end the name, and is read again
      // here.
      seek_and_get_next_code_point(index_);
      if (code_point_ == '*') {
        add_token_with_default_position_and_length(TokenType::Asterisk);
        continue;
      }
      if (code_point_ == '+' || code_point_ == '?') {
        add_token_with_default_position_and_length(TokenType::OtherModifier);
        continue;
      }
      if (code_point_ == '\\') {
        if (index_ == input_.size() - 1) {
          if (!tokenizing_error(next_index_, index_, "a \"\\\" at the end")) return failure();
          continue;
        }
        // The token's index is that of the backslash, but its value starts behind it: "\*" gives
        // the value "*".
        const std::size_t escaped_index = next_index_;
        get_next_code_point();
        add_token_with_default_length(TokenType::EscapedChar, next_index_, escaped_index);
        continue;
      }
      if (code_point_ == '{') {
        add_token_with_default_position_and_length(TokenType::Open);
        continue;
      }
      if (code_point_ == '}') {
        add_token_with_default_position_and_length(TokenType::Close);
        continue;
      }
      if (code_point_ == ':') {
        if (!name()) return failure();
        continue;
      }
      if (code_point_ == '(') {
        if (!regexp()) return failure();
        continue;
      }
      add_token_with_default_position_and_length(TokenType::Char);
    }
    // End has an empty value and the input's size as its index, which bounds the text before it.
    add_token_with_default_length(TokenType::End, index_, index_);
    return std::move(tokens_);
  }

 private:
  bool name() {
    std::size_t name_position = next_index_;
    const std::size_t name_start = name_position;
    while (name_position < input_.size()) {
      seek_and_get_next_code_point(name_position);
      if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
      name_position = next_index_;
    }
    // In lenient mode only the ":" becomes an invalid character, and the text behind it is
    // tokenized as usual.
    if (name_position <= name_start) return tokenizing_error(name_start, index_, "a \":\" without a name");
    add_token_with_default_length(TokenType::Name, name_position, name_start);
    return true;
  }

  // Returns false only for a strict-mode error.
  bool regexp() {
    static constexpr const char* BAD_REGEXP = "a malformed \"(...)\" group";
    // Starts at 1 for the "(" that run() has already read.
    int depth = 1;
    std::size_t regexp_position = next_index_;
    const std::size_t regexp_start = regexp_position;
    bool error = false;
    while (regexp_position < input_.size()) {
      seek_and_get_next_code_point(regexp_position);
      if (code_point_ >= 0x80 || (regexp_position == regexp_start && code_point_ == '?')) {
        error = true;
        break;
      }
      if (code_point_ == '\\') {
        if (regexp_position == input_.size() - 1) {
          error = true;
          break;
        }
        // The escaped character is skipped along with its backslash, so "\)" does not close the
        // group.
        get_next_code_point();
        if (code_point_ >= 0x80) {
          error = true;
          break;
        }
        regexp_position = next_index_;
        continue;
      }
      if (code_point_ == ')') {
        if (--depth == 0) {
          regexp_position = next_index_;
          break;
        }
      } else if (code_point_ == '(') {
        ++depth;
        if (regexp_position == input_.size() - 1) {
          error = true;
          break;
        }
        const std::size_t temporary_position = next_index_;
        get_next_code_point();
        // A nested "(" must be followed by "?", which keeps plain capturing groups out. The
        // position is then put back so that the loop reads the "?" itself.
        if (code_point_ != '?') {
          error = true;
          break;
        }
        next_index_ = temporary_position;
      }
      regexp_position = next_index_;
    }
    // A nonzero depth means the input ended inside the group, and the last test refuses "()". In
    // lenient mode only the "(" becomes invalid, and scanning resumes right behind it.
    if (error || depth != 0 || regexp_position - regexp_start - 1 == 0) {
      return tokenizing_error(regexp_start, index_, BAD_REGEXP);
    }
    // The value leaves out both outer parentheses. For "(a(?:b))" the start is 1 and the position
    // 8, so the length is 8 - 1 - 1 = 6, which is "a(?:b)".
    add_token(TokenType::Regexp, regexp_position, regexp_start, regexp_position - regexp_start - 1);
    return true;
  }

  // The input is well formed (every caller converts it first).
  void get_next_code_point() {
    const platform::DecodedCodePoint cp = platform::decode_utf8(input_, next_index_);
    code_point_ = cp.value;
    next_index_ += cp.length;
  }

  void seek_and_get_next_code_point(std::size_t index) {
    next_index_ = index;
    get_next_code_point();
  }

  void add_token(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
    // index_ still marks the token's start here, so it has to be stored before it moves on.
    tokens_.push_back({type, index_, input_.substr(value_position, value_length)});
    index_ = next_position;
  }

  void add_token_with_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add_token(type, next_position, value_position, next_position - value_position);
  }

  void add_token_with_default_position_and_length(TokenType type) {
    add_token_with_default_length(type, next_index_, index_);
  }

  // Strict: records why and returns false. Lenient: the construct becomes
  // an invalid-char token and tokenizing goes on.
  bool tokenizing_error(std::size_t next_position, std::size_t value_position, const char* what) {
    if (policy_ == TokenizePolicy::Strict) {
      // The offset is the byte where the construct starts, not where the scan gave up.
      error_ = std::string("invalid pattern: ") + what + " at offset " + std::to_string(index_);
      return false;
    }
    add_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
    return true;
  }

  std::unexpected<CompileError> failure() { return std::unexpected(CompileError{std::move(error_)}); }

  std::string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
  std::string error_;
};

}  // namespace

// Token values are views into the input, which must outlive them. An empty input gives just the
// End token.
std::expected<std::vector<Token>, CompileError> tokenize(std::string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace dorvo::urlpattern::detail
