#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/urlpattern.h"

namespace dorvo::urlpattern {
namespace {

struct GlobCase {
  const char* pattern;
  std::string label;
  bool matches;
};

void PrintTo(const GlobCase& c, std::ostream* os) {
  *os << "\"" << c.pattern << "\" vs \"" << (c.label.size() > 40 ? c.label.substr(0, 40) + "..." : c.label) << "\"";
}

class LabelGlobTest : public testing::TestWithParam<GlobCase> {};

TEST_P(LabelGlobTest, MatchesTheWholeLabel) {
  const GlobCase& c = GetParam();
  auto glob = LabelGlob::compile(c.pattern);
  ASSERT_TRUE(glob.has_value());
  EXPECT_EQ(glob->text(), c.pattern);
  EXPECT_EQ(glob->matches(c.label), c.matches) << "pattern \"" << c.pattern << "\", label \"" << c.label << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LabelGlobTest,
    testing::Values(
        // Exact text: case counts, and nothing may follow or be missing.
        GlobCase{"main", "main", true}, GlobCase{"main", "Main", false}, GlobCase{"main", "MAIN", false},
        GlobCase{"main", "main2", false}, GlobCase{"main", "mai", false}, GlobCase{"main", "", false},
        GlobCase{"main", " main", false},
        // A trailing star: the empty run counts, the hyphen before it does not go away.
        GlobCase{"dorvo-battle-*", "dorvo-battle-", true}, GlobCase{"dorvo-battle-*", "dorvo-battle-x", true},
        GlobCase{"dorvo-battle-*", "dorvo-battle-2-b", true}, GlobCase{"dorvo-battle-*", "dorvo-battle", false},
        GlobCase{"dorvo-battle-*", "Dorvo-battle-x", false}, GlobCase{"dorvo-battle-*", "x-dorvo-battle-", false},
        GlobCase{"dorvo-battle-*", "dorvo-game", false}, GlobCase{"private-*", "private-", true},
        GlobCase{"private-*", "private-1", true}, GlobCase{"private-*", "private", false},
        GlobCase{"private-*", "main", false}, GlobCase{"private-*", "xprivate-1", false},
        // Stars at the start, in the middle, several, and alone.
        GlobCase{"*", "", true}, GlobCase{"*", "anything", true}, GlobCase{"**", "", true},
        GlobCase{"*-end", "x-end", true}, GlobCase{"*-end", "-end", true}, GlobCase{"*-end", "x-end2", false},
        GlobCase{"a*b*c", "abc", true}, GlobCase{"a*b*c", "aXbYc", true}, GlobCase{"a*b*c", "acb", false},
        GlobCase{"a*b*c", "abcb", false}, GlobCase{"a*a", "a", false}, GlobCase{"a*a", "aa", true},
        GlobCase{"*ab*ab*", "abab", true}, GlobCase{"*ab*ab*", "aab", false}, GlobCase{"*x*y*z*", "xxyyzz", true},
        GlobCase{"*x*y*z*", "zyx", false},
        // Middle pieces must not eat into the anchored end.
        GlobCase{"a*bc*c", "abcc", true}, GlobCase{"a*bc*c", "abc", false},
        // Slash and backslash are one character, on either side.
        GlobCase{"win/*", "win\\1", true}, GlobCase{"win\\*", "win/1", true}, GlobCase{"a\\b", "a/b", true},
        GlobCase{"a/b", "a\\b", true}, GlobCase{"a/b", "a|b", false},
        // Many stars against a long label that almost matches: with
        // backtracking this would take exponential time.
        GlobCase{"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(5000, 'a'), false},
        GlobCase{"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(5000, 'a') + "b", true},
        GlobCase{"*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-x", std::string(4000, '-'), false}));

TEST(LabelGlob, DefaultConstructedIsTheEmptyGlob) {
  const LabelGlob glob;
  EXPECT_TRUE(glob.matches(""));
  EXPECT_FALSE(glob.matches("main"));
}

}  // namespace
}  // namespace dorvo::urlpattern
