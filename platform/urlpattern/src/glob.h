// Matching of a text split at its stars: pieces[0] "*" pieces[1] ... "*"
// pieces[n]. The first piece is anchored at the start, the last at the
// end, and the ones between are taken leftmost first. That greedy choice
// is always right when the only wildcard is "*", so nothing is ever
// retried: the cost is one pass over the input per piece at most.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dorvo::urlpattern::detail {

struct SameChar {
  bool operator()(char a, char b) const { return a == b; }
};

template <class Equal = SameChar>
bool glob_match(const std::vector<std::string>& pieces, std::string_view input, Equal equal = {}) {
  const auto equal_at = [&](std::size_t at, std::string_view piece) {
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (!equal(input[at + i], piece[i])) return false;
    }
    return true;
  };

  if (pieces.size() == 1) return input.size() == pieces[0].size() && equal_at(0, pieces[0]);

  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  if (input.size() < first.size() + last.size()) return false;
  if (!equal_at(0, first) || !equal_at(input.size() - last.size(), last)) return false;

  // Middle pieces must fit between the anchored ends without overlapping them.
  std::size_t from = first.size();
  const std::size_t end = input.size() - last.size();
  for (std::size_t p = 1; p + 1 < pieces.size(); ++p) {
    const std::string& piece = pieces[p];
    std::size_t at = from;
    while (at + piece.size() <= end && !equal_at(at, piece)) ++at;
    if (at + piece.size() > end) return false;
    from = at + piece.size();
  }
  return true;
}

// Splits a glob at "*". Every character other than "*" is literal.
inline std::vector<std::string> split_at_stars(std::string_view text) {
  std::vector<std::string> pieces(1);
  for (const char c : text) {
    if (c == '*') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

}  // namespace dorvo::urlpattern::detail
