#include <algorithm>

#include "glob.h"
#include "platform/urlpattern.h"

namespace dorvo::urlpattern {
namespace {

// "/" and "\" are one character to a label glob.
char fold_slash(char c) { return c == '\\' ? '/' : c; }

struct SameCharFoldingSlash {
  bool operator()(char label_char, char pattern_char) const { return fold_slash(label_char) == pattern_char; }
};

}  // namespace

std::expected<LabelGlob, CompileError> LabelGlob::compile(std::string_view pattern) {
  // Every text is a valid glob; the result type leaves room for syntax to come.
  LabelGlob glob;
  glob.text_ = std::string(pattern);
  glob.pieces_ = detail::split_at_stars(pattern);
  for (std::string& piece : glob.pieces_) std::ranges::transform(piece, piece.begin(), fold_slash);
  return glob;
}

bool LabelGlob::matches(std::string_view label) const {
  return detail::glob_match(pieces_, label, SameCharFoldingSlash{});
}

}  // namespace dorvo::urlpattern
