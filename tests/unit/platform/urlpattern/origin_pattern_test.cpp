#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/url.h"
#include "platform/urlpattern.h"

namespace dorvo::urlpattern {
namespace {

struct OriginCase {
  const char* pattern;
  const char* page;
  bool matches;
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.pattern << " vs " << c.page; }

class OriginPatternTest : public testing::TestWithParam<OriginCase> {};

TEST_P(OriginPatternTest, MatchesPageAddress) {
  const OriginCase& c = GetParam();
  auto pattern = compile_origin_pattern(c.pattern);
  ASSERT_TRUE(pattern.has_value()) << pattern.error().reason;
  // The permission check hands over the parsed page address.
  auto page = url::parse(c.page);
  ASSERT_TRUE(page.has_value()) << c.page;
  EXPECT_EQ(pattern->test(*page), c.matches) << c.pattern << " vs " << c.page;
  EXPECT_EQ(pattern->test(c.page), c.matches) << c.pattern << " vs " << c.page << " (as text)";
}

constexpr const char* PANEL = "https://panel.example.com";
constexpr const char* SUBDOMAINS = "https://*.example.com";

INSTANTIATE_TEST_SUITE_P(
    Table, OriginPatternTest,
    testing::Values(
        // Any path, query and fragment on the host.
        OriginCase{PANEL, "https://panel.example.com", true}, OriginCase{PANEL, "https://panel.example.com/", true},
        OriginCase{PANEL, "https://panel.example.com/app/cold-chain?standalone=1&sv=1.0.0.2", true},
        OriginCase{PANEL, "https://panel.example.com/a/b/c#frag", true},
        OriginCase{PANEL, "https://panel.example.com/?#", true},
        // User name and password are any.
        OriginCase{PANEL, "https://user@panel.example.com/", true},
        OriginCase{PANEL, "https://user:secret@panel.example.com/x", true},
        // Port: the default one only, written out or not.
        OriginCase{PANEL, "https://panel.example.com:443/x", true},
        OriginCase{PANEL, "https://panel.example.com:8443/", false},
        OriginCase{PANEL, "https://panel.example.com:80/", false},
        // Scheme: https only.
        OriginCase{PANEL, "http://panel.example.com/", false}, OriginCase{PANEL, "wss://panel.example.com/", false},
        // Host: exactly that one; the parser lower-cases what the page gives.
        OriginCase{PANEL, "https://PANEL.Example.COM/app", true},
        OriginCase{PANEL, "https://other.example.com/", false}, OriginCase{PANEL, "https://example.com/", false},
        OriginCase{PANEL, "https://x.panel.example.com/", false},
        OriginCase{PANEL, "https://panel.example.com.attacker.net/", false},
        OriginCase{PANEL, "https://panel.example.com./", false},
        OriginCase{PANEL, "https://panel.example.com@attacker.net/", false},
        OriginCase{PANEL, "https://attacker.net/panel.example.com", false},
        OriginCase{PANEL, "https://attacker.net/?panel.example.com", false},
        // Upper case in the pattern is normalized as the URL parser does it.
        OriginCase{"https://PANEL.EXAMPLE.com", "https://panel.example.com/x", true},
        // A port written in the pattern.
        OriginCase{"https://panel.example.com:443", "https://panel.example.com/", true},
        OriginCase{"https://panel.example.com:8443", "https://panel.example.com:8443/", true},
        OriginCase{"https://panel.example.com:8443", "https://panel.example.com/", false},
        // A pattern written with "/" or an empty query still means any page.
        OriginCase{"https://panel.example.com/", "https://panel.example.com/deep/page?q#h", true},
        OriginCase{"https://panel.example.com/?#", "https://panel.example.com/deep/page?q#h", true},
        // Subdomains at any depth, never the bare domain.
        OriginCase{SUBDOMAINS, "https://panel.example.com/", true},
        OriginCase{SUBDOMAINS, "https://a.b.c.example.com/x?y#z", true},
        OriginCase{SUBDOMAINS, "https://A.EXAMPLE.COM/", true},
        OriginCase{SUBDOMAINS, "https://user:pw@a.example.com:443/", true},
        OriginCase{SUBDOMAINS, "https://example.com/", false},
        OriginCase{SUBDOMAINS, "https://a.example.com:8443/", false},
        OriginCase{SUBDOMAINS, "http://a.example.com/", false},
        OriginCase{SUBDOMAINS, "https://badexample.com/", false},
        OriginCase{SUBDOMAINS, "https://a.example.com.attacker.net/", false},
        OriginCase{SUBDOMAINS, "https://example.com.a.example.net/", false},
        OriginCase{SUBDOMAINS, "https://attacker.net/.example.com", false},
        OriginCase{SUBDOMAINS, "https://attacker.net#.example.com", false},
        OriginCase{SUBDOMAINS, "https://a.example.com@attacker.net/", false}));

TEST(OriginPattern, GivesTheComponentsItMatchesBy) {
  auto panel = compile_origin_pattern("https://panel.example.com");
  ASSERT_TRUE(panel.has_value()) << panel.error().reason;
  EXPECT_EQ(panel->component(Component::Protocol), "https");
  EXPECT_EQ(panel->component(Component::Username), "*");
  EXPECT_EQ(panel->component(Component::Password), "*");
  EXPECT_EQ(panel->component(Component::Hostname), "panel.example.com");
  EXPECT_EQ(panel->component(Component::Port), "");
  EXPECT_EQ(panel->component(Component::Pathname), "*");
  EXPECT_EQ(panel->component(Component::Search), "*");
  EXPECT_EQ(panel->component(Component::Hash), "*");

  auto subdomains = compile_origin_pattern("https://*.example.com");
  ASSERT_TRUE(subdomains.has_value()) << subdomains.error().reason;
  EXPECT_EQ(subdomains->component(Component::Hostname), "*.example.com");
  EXPECT_EQ(subdomains->component(Component::Port), "");
}

TEST(OriginPattern, KeepsAPathQueryOrFragmentThatIsWrittenOut) {
  auto pattern = compile_origin_pattern("https://panel.example.com/app/*\\?standalone=1");
  ASSERT_TRUE(pattern.has_value()) << pattern.error().reason;
  EXPECT_TRUE(pattern->test("https://panel.example.com/app/cold-chain?standalone=1#x"));
  EXPECT_FALSE(pattern->test("https://panel.example.com/other?standalone=1"));
  EXPECT_FALSE(pattern->test("https://panel.example.com/app/x?standalone=0"));
}

TEST(OriginPattern, RefusesWhatItCannotMeanExactly) {
  for (const char* text : {"https://:sub.example.com", "https://{www.}?example.com", "https://(a|b).example.com",
                           "https://*.example.com/*?"}) {
    auto pattern = compile_origin_pattern(text);
    ASSERT_FALSE(pattern.has_value()) << text;
    EXPECT_TRUE(pattern.error().reason.starts_with(UNSUPPORTED_SYNTAX)) << text << ": " << pattern.error().reason;
  }
  for (const char* text : {"", "panel.example.com", "//panel.example.com", "https://exa mple.com",
                           "https://panel.example.com:99999", "ht tps://example.com"}) {
    EXPECT_FALSE(compile_origin_pattern(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace dorvo::urlpattern
