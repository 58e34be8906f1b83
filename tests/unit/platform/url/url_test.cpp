// The parser's own behaviour beyond the web-platform-tests data: the getters
// as the application uses them, error values, invalid UTF-8, inputs large
// enough to expose quadratic work, the percent-encode sets and the IDNA entry.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/url.h"

namespace {

using dorvo::url::EncodeSet;
using dorvo::url::HostKind;

struct ComponentsCase {
  std::string_view input;
  std::string_view scheme;
  std::optional<std::string_view> host;
  HostKind host_kind;
  std::optional<std::uint16_t> port;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
  std::string_view origin;
  std::string_view href;
};

void PrintTo(const ComponentsCase& c, std::ostream* os) { *os << c.input; }

class UrlComponents : public testing::TestWithParam<ComponentsCase> {};

TEST_P(UrlComponents, GettersOriginAndHref) {
  const ComponentsCase& c = GetParam();
  const auto url = dorvo::url::parse(c.input);
  ASSERT_TRUE(url.has_value()) << url.error().reason;
  EXPECT_EQ(url->scheme(), c.scheme);
  EXPECT_EQ(url->host(), c.host);
  if (c.host) {
    EXPECT_EQ(url->host_kind(), c.host_kind);
  }
  EXPECT_EQ(url->port(), c.port);
  EXPECT_EQ(url->path(), c.path);
  EXPECT_EQ(url->query(), c.query);
  EXPECT_EQ(url->fragment(), c.fragment);
  EXPECT_EQ(url->origin(), c.origin);
  EXPECT_EQ(url->href(), c.href);
}

constexpr auto NONE = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Typical, UrlComponents,
    testing::Values(
        ComponentsCase{"https://example.com:8443/a/b?x=1#top", "https", "example.com", HostKind::Domain, 8443, "/a/b",
                       "x=1", "top", "https://example.com:8443", "https://example.com:8443/a/b?x=1#top"},
        // The default port is dropped, scheme and host are lower-cased.
        ComponentsCase{"HTTPS://Panel.Dorvo.APP:443/app/cold-chain?standalone=1&sv=1.0.0.2", "https", "panel.dorvo.app",
                       HostKind::Domain, NONE, "/app/cold-chain", "standalone=1&sv=1.0.0.2", NONE,
                       "https://panel.dorvo.app", "https://panel.dorvo.app/app/cold-chain?standalone=1&sv=1.0.0.2"},
        ComponentsCase{"ws://example.com:80", "ws", "example.com", HostKind::Domain, NONE, "/", NONE, NONE,
                       "ws://example.com", "ws://example.com/"},
        // IPv6: lower case, longest run of zeros compressed, embedded IPv4.
        ComponentsCase{"http://[2001:DB8:0:0:1:0:0:1]:8080/x", "http", "[2001:db8::1:0:0:1]", HostKind::Ipv6, 8080,
                       "/x", NONE, NONE, "http://[2001:db8::1:0:0:1]:8080", "http://[2001:db8::1:0:0:1]:8080/x"},
        ComponentsCase{"http://[::ffff:192.168.0.1]/", "http", "[::ffff:c0a8:1]", HostKind::Ipv6, NONE, "/", NONE, NONE,
                       "http://[::ffff:c0a8:1]", "http://[::ffff:c0a8:1]/"},
        // IPv4 with hex and octal parts and fewer than four parts.
        ComponentsCase{"http://0x7f.1/", "http", "127.0.0.1", HostKind::Ipv4, NONE, "/", NONE, NONE, "http://127.0.0.1",
                       "http://127.0.0.1/"},
        ComponentsCase{"http://0300.0250.0.01", "http", "192.168.0.1", HostKind::Ipv4, NONE, "/", NONE, NONE,
                       "http://192.168.0.1", "http://192.168.0.1/"},
        // International names become Punycode.
        ComponentsCase{"https://B\xC3\xBC" "cher.example/", "https", "xn--bcher-kva.example", HostKind::Domain, NONE,
                       "/", NONE, NONE, "https://xn--bcher-kva.example", "https://xn--bcher-kva.example/"},
        ComponentsCase{"mailto:Someone@Example.com?subject=hi", "mailto", NONE, HostKind::Empty, NONE,
                       "Someone@Example.com", "subject=hi", NONE, "null", "mailto:Someone@Example.com?subject=hi"},
        // A host of a non-special URL is opaque: its case is kept.
        ComponentsCase{"foo://User@Host.Example:99/p", "foo", "Host.Example", HostKind::Opaque, 99, "/p", NONE, NONE,
                       "null", "foo://User@Host.Example:99/p"},
        ComponentsCase{"file:///C:/dir/../x.txt", "file", "", HostKind::Empty, NONE, "/C:/x.txt", NONE, NONE, "null",
                       "file:///C:/x.txt"},
        ComponentsCase{"blob:https://example.com:8443/0b6c", "blob", NONE, HostKind::Empty, NONE,
                       "https://example.com:8443/0b6c", NONE, NONE, "https://example.com:8443",
                       "blob:https://example.com:8443/0b6c"},
        ComponentsCase{"https://user:p%40ss@example.com/", "https", "example.com", HostKind::Domain, NONE, "/", NONE,
                       NONE, "https://example.com", "https://user:p%40ss@example.com/"}));

TEST(Url, UserInformationIsSplitAtTheFirstColonAndEncoded) {
  const auto url = dorvo::url::parse("https://us er:pa:ss@wd@example.com/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->username(), "us%20er");
  EXPECT_EQ(url->password(), "pa%3Ass%40wd");
  EXPECT_EQ(url->host(), "example.com");
}

TEST(Url, LeadingAndTrailingControlsAndSpacesAreTrimmed) {
  const auto url = dorvo::url::parse(std::string_view(" \0\x1F https://example.com/a b \x01", 29));
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://example.com/a%20b");
}

TEST(Url, HrefWithoutFragment) {
  const auto url = dorvo::url::parse("https://example.com/a?b#c");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href_without_fragment(), "https://example.com/a?b");
  EXPECT_EQ(url->href(), "https://example.com/a?b#c");
}

TEST(Url, RelativeReferencesResolveAgainstBothKindsOfBase) {
  const auto base = dorvo::url::parse("https://panel.example/app/cold-chain?x=1#f");
  ASSERT_TRUE(base.has_value());
  struct Case {
    std::string_view input;
    std::string_view href;
  };
  for (const Case& c :
       {Case{"", "https://panel.example/app/cold-chain?x=1"}, Case{"#g", "https://panel.example/app/cold-chain?x=1#g"},
        Case{"?y", "https://panel.example/app/cold-chain?y"}, Case{"../login", "https://panel.example/login"},
        Case{"//other.example/p", "https://other.example/p"}, Case{"\\\\other.example\\p", "https://other.example/p"},
        Case{"http:x", "http://x/"}}) {
    SCOPED_TRACE(c.input);
    const auto by_pointer = dorvo::url::parse(c.input, &*base);
    ASSERT_TRUE(by_pointer.has_value());
    EXPECT_EQ(by_pointer->href(), c.href);
    const auto by_text = dorvo::url::parse(c.input, std::string_view("https://panel.example/app/cold-chain?x=1#f"));
    ASSERT_TRUE(by_text.has_value());
    EXPECT_EQ(by_text->href(), c.href);
  }
}

TEST(Url, GarbageGivesAnErrorWithAReason) {
  for (std::string_view input : {
           std::string_view(""),
           std::string_view("   \t\n"),
           std::string_view("not a url"),
           std::string_view("//example.com/"),
           std::string_view("http://"),
           std::string_view("https://@/"),
           std::string_view("https://user:pass@"),
           std::string_view("https://exa mple.org/"),
           std::string_view("https://exa%20mple.org/"),
           std::string_view("https://exa%mple.org/"),
           std::string_view("http://[::1"),
           std::string_view("http://[::1]x/"),
           std::string_view("http://[1:2:3:4:5:6:7:8:9]/"),
           std::string_view("http://[::1.2.3]/"),
           std::string_view("http://1.2.3.4.5/"),
           std::string_view("http://256.1.1.1/"),
           std::string_view("http://1.2.3.09/"),
           std::string_view("http://4294967296/"),
           std::string_view("https://example.com:65536/"),
           std::string_view("https://example.com:8a/"),
           std::string_view("foo://exa[mple/"),
           std::string_view("https://xn--te\xC5\xA1la.example/"),
           std::string_view("https://ex\xFF" "ample.org/"),
           std::string_view("\xFF\xFE\xFD"),
           std::string_view("http://a\0b/", 11),
       }) {
    SCOPED_TRACE(testing::PrintToString(std::string(input)));
    const auto url = dorvo::url::parse(input);
    ASSERT_FALSE(url.has_value()) << "parsed as " << url->href();
    EXPECT_FALSE(url.error().reason.empty());
  }
  const auto with_bad_base = dorvo::url::parse("x", std::string_view("not a base"));
  ASSERT_FALSE(with_bad_base.has_value());
  EXPECT_FALSE(with_bad_base.error().reason.empty());
  const auto opaque_base = dorvo::url::parse("x", std::string_view("mailto:a@b"));
  EXPECT_FALSE(opaque_base.has_value());
}

TEST(Url, InvalidUtf8IsDecodedWithReplacementCharacters) {
  constexpr std::string_view FFFD = "%EF%BF%BD";
  struct Case {
    std::string_view input;
    std::string expected_path;
  };
  for (const Case& c : {
           Case{"https://example.org/\xFF", "/" + std::string(FFFD)},
           // Truncated sequence: one replacement for the bytes read so far.
           Case{"https://example.org/\xF0\x9F\x98", "/" + std::string(FFFD)},
           // Overlong form and surrogate: every byte is its own error.
           Case{"https://example.org/\xC0\xAF", "/" + std::string(FFFD) + std::string(FFFD)},
           Case{"https://example.org/\xED\xA0\x80", "/" + std::string(FFFD) + std::string(FFFD) + std::string(FFFD)},
           // Decoding comes before tab and newline removal: the newline
           // breaks the sequence, it does not join its halves.
           Case{"https://example.org/\xE2\n\x82\xAC", "/" + std::string(FFFD) + std::string(FFFD) + std::string(FFFD)},
           Case{"https://example.org/\xE2\x82\xAC", "/%E2%82%AC"},
       }) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    const auto url = dorvo::url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << url.error().reason;
    EXPECT_EQ(url->path(), c.expected_path);
  }
  const auto query = dorvo::url::parse("https://example.org/?a\x80#b\xC3");
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(query->query(), "a" + std::string(FFFD));
  EXPECT_EQ(query->fragment(), "b" + std::string(FFFD));
}

// A mebibyte of each pattern: a parser with quadratic work or recursion per
// segment would take minutes or overflow its stack here.
constexpr std::size_t LONG = std::size_t{1} << 20;

std::string repeat(std::string_view part, std::size_t total_bytes) {
  std::string out;
  out.reserve(total_bytes + part.size());
  while (out.size() < total_bytes) out += part;
  return out;
}

TEST(UrlLongInput, DotDotSegmentsCollapse) {
  const auto url = dorvo::url::parse("http://h/" + repeat("../", LONG) + "end");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "http://h/end");
  const auto dots = dorvo::url::parse("http://h/" + repeat("a/%2e%2E/./", LONG));
  ASSERT_TRUE(dots.has_value());
  EXPECT_EQ(dots->path(), "/");
}

TEST(UrlLongInput, PercentSignsStayAsTheyAre) {
  const std::string percents = repeat("%", LONG);
  const auto url = dorvo::url::parse("http://h/" + percents + "?" + percents + "#" + percents);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->path(), "/" + percents);
  EXPECT_EQ(url->query(), percents);
  EXPECT_EQ(url->fragment(), percents);
}

TEST(UrlLongInput, ManySegmentsAndManyAtSigns) {
  const std::string segments = repeat("a/", LONG);
  const auto url = dorvo::url::parse("http://h/" + segments);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->path(), "/" + segments);

  // Every "@" but the last belongs to the user name.
  const std::size_t count = LONG / 4;
  const auto at_signs = dorvo::url::parse("http://" + std::string(count, '@') + "h/");
  ASSERT_TRUE(at_signs.has_value());
  EXPECT_EQ(at_signs->username(), repeat("%40", 3 * (count - 1)));
  EXPECT_EQ(at_signs->host(), "h");
}

TEST(UrlLongInput, LongNumbersAndHostsFailOrSaturateCleanly) {
  const auto zeros = dorvo::url::parse("http://0x" + std::string(LONG, '0') + "/");
  ASSERT_TRUE(zeros.has_value());
  EXPECT_EQ(zeros->host(), "0.0.0.0");
  EXPECT_FALSE(dorvo::url::parse("http://" + std::string(LONG, '9') + "/").has_value());
  EXPECT_FALSE(dorvo::url::parse("http://h:" + std::string(LONG, '9') + "/").has_value());
  EXPECT_FALSE(dorvo::url::parse("http://[" + repeat("0:", LONG) + "]/").has_value());
  const std::string name = repeat("abc.", LONG) + "example";
  const auto long_domain = dorvo::url::parse("https://" + name + "/");
  ASSERT_TRUE(long_domain.has_value());
  EXPECT_EQ(long_domain->host(), name);
}

TEST(UrlLongInput, LongSchemeAndOpaquePath) {
  const auto url = dorvo::url::parse(std::string(LONG, 'a') + ":" + repeat(" x", LONG));
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme().size(), LONG);
  EXPECT_EQ(url->path().size(), LONG);
  // No ":" at all: the scheme state gives up and starts over once.
  EXPECT_FALSE(dorvo::url::parse(std::string(LONG, 'a')).has_value());
}

// The URL Standard's promise that parse-then-serialize is idempotent, checked on
// random inputs built from the code points the parser treats specially.
TEST(Url, SerializedUrlsParseBackToThemselves) {
  static constexpr std::string_view PIECES[] = {"/",
                                                "\\",
                                                ":",
                                                "@",
                                                "?",
                                                "#",
                                                "[",
                                                "]",
                                                ".",
                                                "..",
                                                "%",
                                                "%2e",
                                                "%2E",
                                                "%41",
                                                "%zz",
                                                " ",
                                                "\t",
                                                "\n",
                                                "a",
                                                "B",
                                                "0",
                                                "9",
                                                "0x",
                                                "255",
                                                "256",
                                                "::",
                                                "1.2.3.4",
                                                "ffff",
                                                "localhost",
                                                "C:",
                                                "c|",
                                                "\xC3\x9F",
                                                "\xE2\x80\x8D",
                                                "\xFF",
                                                "\xF0\x9F\x98\x80",
                                                "xn--",
                                                "-",
                                                "\x1F",
                                                "\x7F",
                                                "^",
                                                "|",
                                                "<",
                                                "'",
                                                "`",
                                                "{",
                                                "\xEF\xBC\x8E",
                                                "\xE3\x80\x82",
                                                "=",
                                                "/.//",
                                                "/..//"};
  static constexpr std::string_view SCHEMES[] = {"http:", "https://", "file:", "file://",
                                                 "foo:",  "foo://",   "ws:",   "sc:/"};
  static constexpr std::string_view BASES[] = {"", "http://h/a/b?q#f", "file:///C:/x/y", "foo://h/p/q", "sc:/a/b"};
  std::mt19937 random(20240611);
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    if (random() % 2) input = SCHEMES[random() % std::size(SCHEMES)];
    for (int k = static_cast<int>(random() % 16); k > 0; --k) input += PIECES[random() % std::size(PIECES)];
    const std::string_view base = BASES[random() % std::size(BASES)];
    const auto url = base.empty() ? dorvo::url::parse(input) : dorvo::url::parse(input, base);
    if (!url) continue;
    ++parsed;
    const std::string href = url->href();
    const auto again = dorvo::url::parse(href);
    ASSERT_TRUE(again.has_value()) << testing::PrintToString(input) << " gave " << href;
    EXPECT_EQ(again->href(), href) << testing::PrintToString(input);
    EXPECT_EQ(again->origin(), url->origin()) << testing::PrintToString(input);
  }
  EXPECT_GT(parsed, 5000);  // the generator must reach the parser's successful paths
}

TEST(Url, ParsesFromSeveralThreadsAtOnce) {
  // The IDNA object is shared; every thread must see the same results.
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int& count : mismatches) {
    threads.emplace_back([&count] {
      for (int i = 0; i < 300; ++i) {
        const auto a = dorvo::url::parse("https://B\xC3\xBC" "cher.example/");
        const auto b = dorvo::url::parse("https://fa\xC3\x9F.de/");
        if (!a || a->host() != "xn--bcher-kva.example" || !b || b->host() != "xn--fa-hia.de") ++count;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST(PercentEncode, EachSetEncodesItsOwnCodePoints) {
  struct Case {
    EncodeSet set;
    std::string_view input;
    std::string_view expected;
  };
  for (const Case& c : {
           Case{EncodeSet::C0Control, "a\x01\x7F~ \xC3\xA9", "a%01%7F~ %C3%A9"},
           Case{EncodeSet::Fragment, " \"<>`#'", "%20%22%3C%3E%60#'"},
           Case{EncodeSet::Query, " \"#<>'`", "%20%22%23%3C%3E'`"},
           Case{EncodeSet::SpecialQuery, " '`", "%20%27`"},
           Case{EncodeSet::Path, "?^`{}'/%", "%3F%5E%60%7B%7D'/%"},
           Case{EncodeSet::Userinfo, "/:;=@[\\]|$", "%2F%3A%3B%3D%40%5B%5C%5D%7C$"},
           Case{EncodeSet::Component, "$%&+,!~*", "%24%25%26%2B%2C!~*"},
           Case{EncodeSet::FormUrlencoded, "a b!'()~*-._", "a+b%21%27%28%29%7E*-._"},
           // Bad UTF-8 is encoded as the U+FFFD a decoder would have read.
           Case{EncodeSet::Path, "x\xFFy", "x%EF%BF%BDy"},
       }) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    std::string out = "<";
    dorvo::url::percent_encode_append(out, c.input, c.set);
    EXPECT_EQ(out, "<" + std::string(c.expected));
  }
}

TEST(DomainToAscii, RelaxedAndStrictRules) {
  struct Case {
    std::string_view domain;
    std::optional<std::string_view> relaxed;
    std::optional<std::string_view> strict;
  };
  for (const Case& c : {
           Case{"Example.COM", "example.com", "example.com"},
           Case{"B\xC3\xBC" "cher.de", "xn--bcher-kva.de", "xn--bcher-kva.de"},
           Case{"-x.com", "-x.com", NONE},       // hyphens are checked only when strict
           Case{"a_b.com", "a_b.com", NONE},     // STD3 rules only when strict
           Case{"a..b", "a..b", NONE},           // DNS lengths only when strict
           Case{"xn--a", "xn--a", NONE},         // bad Punycode passes only in ASCII, relaxed
           Case{"xn--a.\xC3\x9F", NONE, NONE},   // ... and fails once IDNA runs
           Case{"exa%mple.com", NONE, NONE}, Case{"exa mple.com", NONE, NONE}, Case{"", NONE, NONE},
           Case{"\xFF.com", NONE, NONE}, Case{"\xE2\x80\x8D.example", NONE, NONE},  // CheckJoiners
       }) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.domain)));
    const auto relaxed = dorvo::url::domain_to_ascii(c.domain);
    const auto strict = dorvo::url::domain_to_ascii(c.domain, true);
    EXPECT_EQ(relaxed ? std::optional<std::string_view>(*relaxed) : NONE, c.relaxed);
    EXPECT_EQ(strict ? std::optional<std::string_view>(*strict) : NONE, c.strict);
  }
}

}  // namespace
