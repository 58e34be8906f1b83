/*
 * Turns the pattern string of one URL component into a list of fixed texts and wildcards, then
 * builds from that list both a normalized pattern string and the literal pieces used for matching.
 * A single forward pass over strict tokens gathers characters until a "*" or the end sends them
 * through the encoding callback. Both results come from the same encoded parts, so they describe
 * the same pattern. Syntax outside the subset ends the parse with an error.
 */
#include "component.h"

#include <utility>

#include "glob.h"
#include "tokenizer.h"

namespace dorvo::urlpattern::detail {
namespace {

std::unexpected<CompileError> unsupported(std::string_view what) {
  return std::unexpected(CompileError{std::string(UNSUPPORTED_SYNTAX) + ": " + std::string(what)});
}

class PatternParser {
 public:
  // Tokens and options are held by reference and must outlive the parser. The list has to end in
  // an End token, because lookups after a consumed token rely on it instead of checking the range.
  PatternParser(const std::vector<Token>& tokens, const PatternOptions& options, EncodingCallback encode)
      : tokens_(tokens), options_(options), encode_(encode) {}

  std::expected<std::vector<Part>, CompileError> run() {
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::Char);
      if (const Token* name = try_consume(TokenType::Name)) {
        return unsupported("named group \":" + std::string(name->value) + "\"");
      }
      if (const Token* regexp = try_consume(TokenType::Regexp)) {
        return unsupported("regexp group \"(" + std::string(regexp->value) + ")\"");
      }
      if (try_consume(TokenType::Asterisk)) {
        std::string_view prefix = char_token ? char_token->value : std::string_view();
        // Any other character before "*" is ordinary text. It joins the pending value before the
        // flush below, which keeps the text in order.
        if (!prefix.empty() && prefix != options_.prefix_code_point) {
          pending_fixed_value_ += prefix;
          prefix = {};
        }
        if (auto added = maybe_add_part_from_pending_fixed_value(); !added) return std::unexpected(added.error());
        const Token& next = tokens_[index_];
        if (next.type == TokenType::OtherModifier || next.type == TokenType::Asterisk) {
          return unsupported("modifier \"" + std::string(next.value) + "\" after \"*\"");
        }
        // The callback runs for an empty prefix too, so it has to accept "", or a plain "*" would
        // not compile.
        auto encoded_prefix = encode_(prefix);
        if (!encoded_prefix) return std::unexpected(encoded_prefix.error());
        parts_.push_back({PartType::FullWildcard, {}, std::move(*encoded_prefix)});
        continue;
      }
      // No "*" followed, so a character already consumed above must be kept here or it would be
      // lost.
      const Token* fixed_token = char_token ? char_token : try_consume(TokenType::EscapedChar);
      if (fixed_token) {
        pending_fixed_value_ += fixed_token->value;
        continue;
      }
      if (try_consume(TokenType::Open)) return unsupported("group \"{...}\"");
      if (auto added = maybe_add_part_from_pending_fixed_value(); !added) return std::unexpected(added.error());
      if (!try_consume(TokenType::End)) {
        return std::unexpected(CompileError{"invalid pattern: unexpected \"" + std::string(tokens_[index_].value) +
                                            "\" at offset " + std::to_string(tokens_[index_].index)});
      }
    }
    return std::move(parts_);
  }

 private:
  const Token* try_consume(TokenType type) {
    if (tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }

  std::expected<void, CompileError> maybe_add_part_from_pending_fixed_value() {
    // Skipping empty text and encoding each run as a whole means that two fixed parts never stand
    // side by side.
    if (pending_fixed_value_.empty()) return {};
    auto encoded = encode_(pending_fixed_value_);
    if (!encoded) return std::unexpected(encoded.error());
    pending_fixed_value_.clear();
    parts_.push_back({PartType::FixedText, std::move(*encoded), {}});
    return {};
  }

  const std::vector<Token>& tokens_;
  const PatternOptions& options_;
  EncodingCallback encode_;
  std::vector<Part> parts_;
  std::string pending_fixed_value_;
  std::size_t index_ = 0;
};

}  // namespace

std::expected<std::vector<Part>, CompileError> parse_pattern_string(std::string_view input,
                                                                    const PatternOptions& options,
                                                                    EncodingCallback encode) {
  auto tokens = tokenize(input, TokenizePolicy::Strict);
  if (!tokens) return std::unexpected(tokens.error());
  // The parts own their strings, so the result depends neither on the local token list nor on the
  // input.
  return PatternParser(*tokens, options, encode).run();
}

std::string escape_pattern_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (const char c : input) {
    // Going byte by byte is enough: the escaped characters are ASCII, which does not occur inside
    // a multi-byte UTF-8 sequence. "a*b" gives "a\*b".
    switch (c) {
      case '+':
      case '*':
      case '?':
      case ':':
      case '{':
      case '}':
      case '(':
      case ')':
      case '\\': result += '\\'; break;
      default: break;
    }
    result += c;
  }
  return result;
}

std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  std::string result;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    if (part.type == PartType::FixedText) {
      result += escape_pattern_string(part.value);
      continue;
    }
    bool needs_grouping = !part.prefix.empty() && part.prefix != options.prefix_code_point;
    // "{*}" keeps a wildcard after fixed text that ends in the prefix
    // code point from reading back as a wildcard with that prefix.
    if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::FixedText &&
        !options.prefix_code_point.empty() && previous->value.ends_with(options.prefix_code_point)) {
      needs_grouping = true;
    }
    if (needs_grouping) result += '{';
    result += escape_pattern_string(part.prefix);
    // Two wildcards in a row cannot both be "*" ("**" is a modifier).
    const bool plain_star = !previous || previous->type == PartType::FixedText || needs_grouping ||
                            !part.prefix.empty();
    result += plain_star ? "*" : "(.*)";
    if (needs_grouping) result += '}';
  }
  return result;
}

std::expected<CompiledComponent, CompileError> CompiledComponent::compile(std::string_view input,
                                                                          EncodingCallback encode,
                                                                          const PatternOptions& options) {
  auto parts = parse_pattern_string(input, options, encode);
  if (!parts) return std::unexpected(parts.error());
  CompiledComponent component;
  component.pattern_string_ = generate_pattern_string(*parts, options);
  // The Standard's regular expression for this subset is fixed text with
  // "(.*)" groups, anchored at both ends; a wildcard's prefix is plain
  // text before it because no modifier can make it optional. Canonical
  // component values hold no line terminators, so ".*" and "*" agree.
  component.pieces_.emplace_back();
  for (const Part& part : *parts) {
    if (part.type == PartType::FixedText) {
      component.pieces_.back() += part.value;
    } else {
      component.pieces_.back() += part.prefix;
      component.pieces_.emplace_back();
    }
  }
  return component;
}

// Bytes are compared with encoded pieces, so the value must be in the same canonical form.
// glob_match needs at least one piece, which compile provides.
bool CompiledComponent::matches(std::string_view value) const { return glob_match(pieces_, value); }

}  // namespace dorvo::urlpattern::detail
