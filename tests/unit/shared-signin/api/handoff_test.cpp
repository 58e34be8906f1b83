#include "api/handoff.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/url.h"

namespace dorvo::signin {
namespace {

// The built-in panel address of the shell: the panel host, its path and query.
constexpr char PANEL_ADDRESS[] = "https://panel.dorvo.app/app/cold-chain?standalone=1&sv=1.0.0.2";

struct NextPathCase {
  const char* address;
  const char* expected;
};

TEST(NextPath, KeepsPathQueryAndFragmentWithOneLeadingSlash) {
  const NextPathCase cases[] = {
      {"https://h.example/a/b?x=1", "/a/b?x=1"},
      {"https://h.example", "/"},
      {"https://h.example?x=1", "/?x=1"},
      {"https://h.example#top", "/#top"},
      {"///x", "/x"},
      {"", "/"},
      {"h.example", "/"},
      {"  \t\nhttps://h.example/a \n", "/a"},
      // Unicode white space (no-break space, ideographic space) is trimmed too.
      {"\xC2\xA0https://h.example/a\xE3\x80\x80", "/a"},
      // Only the first "://" is a scheme separator.
      {"https://h.example/r?u=https://o.example/p", "/r?u=https://o.example/p"},
      // A path of several slashes would name another host.
      {"https://h.example//evil.example/x", "/evil.example/x"},
      {"https://h.example///", "/"},
      {"https://h.example?a=/b", "/?a=/b"},
      {"https://h.example#f/g", "/#f/g"},
      // Bytes that are not UTF-8 are text, not white space; the path is the
      // parsed one, percent-encoded as a browser sends it.
      {"https://h.example/\xFF", "/%EF%BF%BD"},
      {"https://h.example/a b?c d#e f", "/a%20b?c%20d#e%20f"},
      {PANEL_ADDRESS, "/app/cold-chain?standalone=1&sv=1.0.0.2"},
      // Browsers read a backslash as a slash and drop tab, CR and LF, so
      // each of these opens https://evil.example/ from the hand-off page.
      {"https://h.example/\\evil.example/x", "/evil.example/x"},
      {"https://h.example/\t/evil.example/x", "/evil.example/x"},
      {"https://h.example/\n/evil.example/x", "/evil.example/x"},
      {"https://h.example/\r/evil.example/x", "/evil.example/x"},
      {"https://h.example/\\\\evil.example/x", "/evil.example/x"},
      {"https://h.example/\\/evil.example/x", "/evil.example/x"},
      {"https://h.example/%2F/evil.example/x", "/%2F/evil.example/x"},  // stays a path
      // Addresses that are not URLs are taken apart as text.
      {"///\\evil.example/x", "/"},
      {"/\\evil.example/x", "/"},
      {"/\t/evil.example/x", "/"},
      {"/\n\\evil.example/x", "/"},
      {"//\t/evil.example/x", "/"},
      {"h.example/\\evil.example", "/"},
      {"h.example/a\\b", "/a\\b"},
      // Other schemes keep their path as written; a second slash or
      // backslash there is refused.
      {"dorvo://localhost/\\evil.example/x", "/"},
      {"dorvo://localhost/a\\b", "/a\\b"},
      {"javascript:alert(1)", "/"},
  };
  for (const auto& c : cases) {
    const std::string next = next_path(c.address);
    EXPECT_EQ(next, c.expected) << "address: " << c.address;
    // The hand-off page opens the path on its own origin.
    for (const char* origin : {"https://panel.dorvo.app", "https://panel.dorvo.app/api/sso/session?x=1"}) {
      const auto opened = url::parse(next, origin);
      ASSERT_TRUE(opened) << "next path " << next << " of " << c.address;
      EXPECT_EQ(opened->origin(), "https://panel.dorvo.app") << "next path " << next << " of " << c.address;
    }
  }
}

TEST(PercentEncodeComponent, KeepsUnreservedAndEncodesEveryOtherByte) {
  const NextPathCase cases[] = {
      {" ", "%20"},
      {"/", "%2F"},
      {"~", "~"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"\xC3\xA9", "%C3%A9"},  // a two-byte letter, upper-case digits
      {"?&=#+%", "%3F%26%3D%23%2B%25"},
      {"", ""},
      {"\x7F\xFF", "%7F%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode_component(c.address), c.expected) << "text: " << c.address;
  }
  EXPECT_EQ(percent_encode_component(std::string("a\0b", 3)), "a%00b");
}

TEST(HandoffUrl, CarriesTheEncodedTicketAndNextPathOfThePanel) {
  EXPECT_EQ(
      handoff_url("t+k/1", next_path(PANEL_ADDRESS), "https://api.example"),
      "https://api.example/api/sso/session?ticket=t%2Bk%2F1" "&next=%2Fapp%2Fcold-chain%3Fstandalone%3D1%26sv%3D1.0.0.2");
}

}  // namespace
}  // namespace dorvo::signin
