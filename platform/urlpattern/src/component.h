// One compiled component of a URL pattern: the Standard's pattern-string
// parser for the supported subset, its normalized pattern string, and a
// star glob that matches exactly what the Standard's regular expression
// would for that subset.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/urlpattern.h"

namespace dorvo::urlpattern::detail {

// Validates and encodes a piece of fixed text of a pattern.
using EncodingCallback = std::expected<std::string, CompileError> (*)(std::string_view);

// The Standard's options, less the delimiter: only named groups use it.
struct PatternOptions {
  std::string_view prefix_code_point;  // "" or "/"
};

inline constexpr PatternOptions DEFAULT_OPTIONS{""};
inline constexpr PatternOptions HOSTNAME_OPTIONS{""};
inline constexpr PatternOptions PATHNAME_OPTIONS{"/"};

enum class PartType { FixedText, FullWildcard };

// A part of the Standard's part list, as far as the subset has them: fixed
// text, or a "*" (always unnamed, without modifier or suffix, whose prefix
// is "" or the options' prefix code point).
struct Part {
  PartType type;
  std::string value;   // fixed text, encoded
  std::string prefix;  // of a wildcard, encoded
};

std::expected<std::vector<Part>, CompileError> parse_pattern_string(std::string_view input,
                                                                    const PatternOptions& options,
                                                                    EncodingCallback encode);

std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);

// Escapes the characters that have a meaning in a pattern string.
std::string escape_pattern_string(std::string_view input);

class CompiledComponent {
 public:
  static std::expected<CompiledComponent, CompileError> compile(std::string_view input, EncodingCallback encode,
                                                                const PatternOptions& options);

  bool matches(std::string_view value) const;
  // True for "*": the value need not even be computed.
  bool matches_everything() const { return pieces_.size() == 2 && pieces_[0].empty() && pieces_[1].empty(); }
  const std::string& pattern_string() const { return pattern_string_; }

 private:
  std::string pattern_string_;
  std::vector<std::string> pieces_;  // the literal text between the wildcards
};

}  // namespace dorvo::urlpattern::detail
