#include <array>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/url.h"
#include "platform/urlpattern.h"

namespace dorvo::urlpattern {
namespace {

constexpr std::array<Component, 8> ALL_COMPONENTS{Component::Protocol, Component::Username, Component::Password,
                                                  Component::Hostname, Component::Port,     Component::Pathname,
                                                  Component::Search,   Component::Hash};

struct ConstructorCase {
  const char* input;
  const char* base;  // nullptr: none
  std::array<const char*, 8> components;  // in ALL_COMPONENTS order
};

void PrintTo(const ConstructorCase& c, std::ostream* os) {
  *os << c.input << (c.base ? " against " : "") << (c.base ? c.base : "");
}

class ConstructorStringTest : public testing::TestWithParam<ConstructorCase> {};

TEST_P(ConstructorStringTest, SetsTheComponentsTheStandardSets) {
  const ConstructorCase& c = GetParam();
  auto pattern = c.base ? UrlPattern::compile(c.input, c.base) : UrlPattern::compile(c.input);
  ASSERT_TRUE(pattern.has_value()) << c.input << ": " << pattern.error().reason;
  for (std::size_t i = 0; i < ALL_COMPONENTS.size(); ++i) {
    EXPECT_EQ(pattern->component(ALL_COMPONENTS[i]), c.components[i]) << c.input << ", component " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConstructorStringTest,
    testing::Values(
        // A host alone: port "" (the default only), later components any.
        ConstructorCase{"https://example.com", nullptr, {"https", "*", "*", "example.com", "", "*", "*", "*"}},
        ConstructorCase{"https://example.com/", nullptr, {"https", "*", "*", "example.com", "", "/", "*", "*"}},
        ConstructorCase{"https://example.com:443/", nullptr, {"https", "*", "*", "example.com", "", "/", "*", "*"}},
        ConstructorCase{"https://example.com:8443", nullptr, {"https", "*", "*", "example.com", "8443", "*", "*", "*"}},
        ConstructorCase{"https://*:*", nullptr, {"https", "*", "*", "*", "*", "*", "*", "*"}},
        // Skipping to a later component makes the earlier ones empty.
        ConstructorCase{"https://example.com?q", nullptr, {"https", "*", "*", "example.com", "", "/", "q", "*"}},
        ConstructorCase{"https://example.com#h", nullptr, {"https", "*", "*", "example.com", "", "/", "", "h"}},
        // After "*" a "?" would be a modifier; escaped, it starts the query.
        ConstructorCase{"https://example.com/a/*\\?b=1#c",
                        nullptr,
                        {"https", "*", "*", "example.com", "", "/a/*", "b=1", "c"}},
        // ":p" would be a named group; the separator has to be escaped.
        ConstructorCase{"https://u\\:p@*.example.com",
                        nullptr,
                        {"https", "u", "p", "*.example.com", "", "*", "*", "*"}},
        // Canonicalized fixed text.
        ConstructorCase{"HTTPS://EXAMPLE.com/a/./b/../c",
                        nullptr,
                        {"https", "*", "*", "example.com", "", "/a/c", "*", "*"}},
        ConstructorCase{"https://caf\xC3\xA9.example/\xC3\xA9?\xC3\xA9#\xC3\xA9",
                        nullptr,
                        {"https", "*", "*", "xn--caf-dma.example", "", "/%C3%A9", "%C3%A9", "%C3%A9"}},
        // An escaped star is text; so is an escaped "?" that ends the path.
        ConstructorCase{"https://\\*.example.com/a\\*b",
                        nullptr,
                        {"https", "*", "*", "\\*.example.com", "", "/a\\*b", "*", "*"}},
        ConstructorCase{"https://example.com/*\\?x", nullptr, {"https", "*", "*", "example.com", "", "/*", "x", "*"}},
        // Relative to a base URL: earlier components come from it, later
        // ones stay wildcards.
        ConstructorCase{"/app/*",
                        "https://example.com:8443/base/x?q#h",
                        {"https", "*", "*", "example.com", "8443", "/app/*", "*", "*"}},
        ConstructorCase{"app",
                        "https://example.com/base/x?q#h",
                        {"https", "*", "*", "example.com", "", "/base/app", "*", "*"}},
        ConstructorCase{"?q=*",
                        "https://example.com/base/x#h",
                        {"https", "*", "*", "example.com", "", "/base/x", "q=*", "*"}}));

TEST(UrlPattern, EscapedStarMatchesOnlyAStar) {
  auto pattern = UrlPattern::compile("https://\\*.example.com/a\\*b");
  ASSERT_TRUE(pattern.has_value()) << pattern.error().reason;
  EXPECT_TRUE(pattern->test("https://*.example.com/a*b"));
  EXPECT_FALSE(pattern->test("https://www.example.com/a*b"));
  EXPECT_FALSE(pattern->test("https://*.example.com/aXb"));
}

struct SyntaxCase {
  Component component;
  const char* pattern;
};

void PrintTo(const SyntaxCase& c, std::ostream* os) {
  *os << "component " << static_cast<int>(c.component) << " \"" << c.pattern << "\"";
}

PatternInit init_with(Component component, const char* pattern) {
  PatternInit init;
  switch (component) {
    case Component::Protocol: init.protocol = pattern; break;
    case Component::Username: init.username = pattern; break;
    case Component::Password: init.password = pattern; break;
    case Component::Hostname: init.hostname = pattern; break;
    case Component::Port: init.port = pattern; break;
    case Component::Pathname: init.pathname = pattern; break;
    case Component::Search: init.search = pattern; break;
    case Component::Hash: init.hash = pattern; break;
  }
  return init;
}

class UnsupportedSyntaxTest : public testing::TestWithParam<SyntaxCase> {};

// Valid in the Standard, with a meaning we do not implement: refused, so
// that no grant ever means something other than what it says.
TEST_P(UnsupportedSyntaxTest, IsRefusedAsUnsupported) {
  const SyntaxCase& c = GetParam();
  auto pattern = UrlPattern::compile(init_with(c.component, c.pattern));
  ASSERT_FALSE(pattern.has_value()) << c.pattern;
  EXPECT_TRUE(pattern.error().reason.starts_with(UNSUPPORTED_SYNTAX)) << c.pattern << ": " << pattern.error().reason;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnsupportedSyntaxTest,
    testing::Values(SyntaxCase{Component::Pathname, ":id"}, SyntaxCase{Component::Pathname, "/users/:id"},
                    SyntaxCase{Component::Pathname, "/(\\d+)"}, SyntaxCase{Component::Pathname, "/(.*)"},
                    SyntaxCase{Component::Pathname, "/{a}"}, SyntaxCase{Component::Pathname, "/{a}?"},
                    SyntaxCase{Component::Pathname, "/*?"}, SyntaxCase{Component::Pathname, "/**"},
                    SyntaxCase{Component::Pathname, "/*+"}, SyntaxCase{Component::Hostname, "{*.}?example.com"},
                    SyntaxCase{Component::Hostname, ":sub.example.com"}, SyntaxCase{Component::Protocol, "http{s}?"},
                    SyntaxCase{Component::Protocol, "(https?)"}, SyntaxCase{Component::Port, "(\\d+)"},
                    SyntaxCase{Component::Search, "*?"}, SyntaxCase{Component::Hash, ":frag"}));

class InvalidPatternTest : public testing::TestWithParam<SyntaxCase> {};

// Rejected by the Standard itself: an error, but not "unsupported".
TEST_P(InvalidPatternTest, IsRefusedAsInvalid) {
  const SyntaxCase& c = GetParam();
  auto pattern = UrlPattern::compile(init_with(c.component, c.pattern));
  ASSERT_FALSE(pattern.has_value()) << c.pattern;
  EXPECT_FALSE(pattern.error().reason.starts_with(UNSUPPORTED_SYNTAX)) << c.pattern << ": " << pattern.error().reason;
}

INSTANTIATE_TEST_SUITE_P(
    Table, InvalidPatternTest,
    testing::Values(SyntaxCase{Component::Pathname, "/foo?"}, SyntaxCase{Component::Pathname, "/foo+"},
                    SyntaxCase{Component::Pathname, "/foo\\"}, SyntaxCase{Component::Pathname, "/foo}"},
                    SyntaxCase{Component::Pathname, "/:"}, SyntaxCase{Component::Pathname, "/(foo"},
                    SyntaxCase{Component::Pathname, "/()"}, SyntaxCase{Component::Hostname, "bad host"},
                    SyntaxCase{Component::Hostname, "bad\\:host"},
                    SyntaxCase{Component::Hostname, "example.com\\:8080"}, SyntaxCase{Component::Hostname, "a@b"},
                    SyntaxCase{Component::Hostname, "\\[\\:\\:g]"}, SyntaxCase{Component::Port, "x80"},
                    SyntaxCase{Component::Port, "65536"}, SyntaxCase{Component::Protocol, "1http"},
                    SyntaxCase{Component::Protocol, "ht tp"}));

TEST(UrlPattern, RefusesARelativeConstructorStringWithoutBase) {
  EXPECT_FALSE(UrlPattern::compile("/app/*").has_value());
  EXPECT_FALSE(UrlPattern::compile("example.com/app").has_value());
  EXPECT_FALSE(UrlPattern::compile("/app/*", "not a url").has_value());
  PatternInit init;
  init.pathname = "/x";
  init.base_url = "::";
  EXPECT_FALSE(UrlPattern::compile(init).has_value());
}

TEST(UrlPattern, TestsTextAgainstABaseUrl) {
  auto pattern = UrlPattern::compile("https://example.com/app/*");
  ASSERT_TRUE(pattern.has_value()) << pattern.error().reason;
  EXPECT_TRUE(pattern->test("/app/x", "https://example.com/other"));
  EXPECT_TRUE(pattern->test("x", "https://example.com/app/"));
  EXPECT_FALSE(pattern->test("/app/x", "https://example.org/"));
  EXPECT_FALSE(pattern->test("/app/x"));                      // no base: does not parse
  EXPECT_FALSE(pattern->test("/app/x", "not a base"));        // base does not parse
  EXPECT_FALSE(pattern->test("https://exa mple.com/app/x"));  // input does not parse
}

TEST(UrlPattern, TestsADictionaryComponentByComponent) {
  auto pattern = UrlPattern::compile("https://*.example.com/app/*");
  ASSERT_TRUE(pattern.has_value()) << pattern.error().reason;
  PatternInit input;
  input.protocol = "HTTPS:";
  input.hostname = "A.Example.COM";
  input.pathname = "/app/./x/../y";
  EXPECT_TRUE(pattern->test(input));
  input.port = "443";  // the default port of https canonicalizes away
  EXPECT_TRUE(pattern->test(input));
  input.port = "8443";
  EXPECT_FALSE(pattern->test(input));
  input.port.reset();
  input.hostname = "bad host";  // does not canonicalize: no match, no error
  EXPECT_FALSE(pattern->test(input));
}

// As a USVString conversion would: bad bytes become U+FFFD, never garbage.
TEST(UrlPattern, ReadsIllFormedUtf8AsReplacementCharacters) {
  PatternInit init;
  init.pathname = "/a\xFF";
  auto pattern = UrlPattern::compile(init);
  ASSERT_TRUE(pattern.has_value()) << pattern.error().reason;
  EXPECT_EQ(pattern->component(Component::Pathname), "/a%EF%BF%BD");
  EXPECT_TRUE(pattern->test("https://example.com/a\xEF\xBF\xBD"));
  EXPECT_FALSE(UrlPattern::compile("https://\xFF.example.com").has_value());
}

// Unlike the URL parser, which gives a cut-off sequence one U+FFFD, a
// pattern gives each of its bytes one.
TEST(UrlPattern, ReadsEachByteOfACutOffSequenceAsAReplacementCharacter) {
  PatternInit init;
  init.pathname = "/a\xF0\x9F\x98";
  auto pattern = UrlPattern::compile(init);
  ASSERT_TRUE(pattern.has_value()) << pattern.error().reason;
  EXPECT_EQ(pattern->component(Component::Pathname), "/a%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(pattern->test("https://example.com/a\xF0\x9F\x98"));
  EXPECT_TRUE(pattern->test("https://example.com/a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"));
}

TEST(UrlPattern, DefaultConstructedMatchesNothing) {
  const UrlPattern pattern;
  EXPECT_FALSE(pattern.test("https://example.com/"));
  EXPECT_FALSE(pattern.test(PatternInit{}));
  EXPECT_EQ(pattern.component(Component::Hostname), "");
}

TEST(UrlPattern, CopiesShareOneCompiledPattern) {
  auto pattern = UrlPattern::compile("https://example.com");
  ASSERT_TRUE(pattern.has_value());
  const UrlPattern copy = *pattern;
  pattern = UrlPattern::compile("https://other.example");
  ASSERT_TRUE(pattern.has_value());
  EXPECT_TRUE(copy.test("https://example.com/"));
  EXPECT_EQ(copy.component(Component::Hostname), "example.com");
}

}  // namespace
}  // namespace dorvo::urlpattern
