/*
 * Checks the page shown when the server cannot be reached: the escaping of its texts, the order of
 * its fixed parts and the behaviour of its retry script. The page is first examined as text, with
 * small helpers that count matches and cut out the script as an HTML parser would. That cut-out
 * script then runs in node against a fake document and timer, which shows where the button and the
 * interval lead. The node part is skipped when node cannot be started.
 */
#include "offline_page.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "node_runner.h"

namespace dorvo::shell {
namespace {

std::size_t count_of(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// The cast to unsigned char matters because the page holds UTF-8 text, and std::tolower is
// undefined for negative values other than EOF. The length does not change, so offsets found in
// the folded copy also fit the original.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The text of the page's one script element, as an HTML parser delimits it.
std::string script_text(const std::string& page) {
  // Tag names are case-insensitive in HTML, so the search runs on the folded copy while the text
  // returned keeps its case.
  const std::string folded = lower(page);
  const auto open = folded.find("<script>");
  const auto close = folded.find("</script", open);
  if (open == std::string::npos || close == std::string::npos) return {};
  // 8 is the length of "<script>". With the tag at 100 and the end tag at 150, the text starts at
  // 108 and is 42 characters long.
  return page.substr(open + 8, close - open - 8);
}

TEST(HtmlEscape, EscapesAmpersandFirstThenMarkupAndDoubleQuote) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // "&lt;" must become "&amp;lt;", so that text which already looks escaped is shown as typed. The
  // apostrophe is left alone, so the result does not suit an attribute in single quotes.
  const Case cases[] = {
      {"Cold Chain", "Cold Chain"},
      {"a&b", "a&amp;b"},
      {"&lt;", "&amp;lt;"},
      {"<b>\"x\"</b>", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;"},
      {"it's", "it's"},
      {"زنجیرهٔ سرما", "زنجیرهٔ سرما"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(html_escape(c.input), c.expected) << c.input;
}

TEST(OfflineDetailLine, IsThePrefixAndTheSignedStatus) {
  EXPECT_EQ(offline_detail_line(0), "کدِ خطا · error 0");
  EXPECT_EQ(offline_detail_line(39), "کدِ خطا · error 39");
  // The smallest int is written as a subtraction because 2147483648 by itself does not fit in an
  // int.
  EXPECT_EQ(offline_detail_line(-2147483647 - 1), "کدِ خطا · error -2147483648");
}

TEST(OfflinePage, HasTheFixedPartsInOrder) {
  const std::string page = offline_page_html("Cold Chain", "https://panel.dorvo.app/app/cold-chain", 2);
  const std::string parts[] = {
      "<!doctype html>\n<html lang=\"fa\" dir=\"rtl\">",
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">",
      "<title>Cold Chain</title>",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): each rule is one part, split over two lines
      "html,body{margin:0;height:100%;background:#0b1220;color:#e6edf6;" "font-family:Vazirmatn,\"Segoe UI\",Tahoma,sans-serif}",
      "main{min-height:100%;display:flex;flex-direction:column;align-items:center;" "justify-content:center;gap:14px;padding:24px;text-align:center}",
      "h1{font-size:22px;margin:0}",
      "p{margin:0;color:#9fb0c8;line-height:1.9;max-width:520px}",
      ".en{direction:ltr;font-size:13px;color:#7f8ea6}",
      "button{margin-top:8px;padding:10px 26px;border-radius:12px;border:0;background:#2f8f5b;" "color:#fff;font-size:15px;cursor:pointer}",
      "small{color:#56657d;direction:ltr}",
      "<main>",
      "<div style=\"font-size:44px\">\U0001F4E1</div>",
      "<h1>Cold Chain</h1>",
      "<p>به کارسازِ دورفو دسترسی نیست. پیوندِ اینترنت را بررسی کنید؛ هر ده ثانیه خودمان دوباره میکوشیم.</p>",
      "<p class=\"en\">The Dorvo server cannot be reached. Check the internet connection — we retry every 10 " "seconds.</p>",
      "<button id=\"r\">دوباره بکوش · Retry</button>",
      "<small>کدِ خطا · error 2</small>",
      "</main>",
      "<script>",
      "\"https://panel.dorvo.app/app/cold-chain\"",
      "</script>",
  };
  // Each search starts behind the previous match, so a part that exists only earlier in the page
  // counts as missing. Other text between two parts is allowed.
  std::size_t at = 0;
  for (const auto& part : parts) {
    const auto found = page.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part;
    at = found + part.size();
  }
  EXPECT_EQ(count_of(page, "<style>"), 1u);
}

TEST(OfflinePage, TitleAndDetailAreShownLiterally) {
  const std::string page = offline_page_html("A&B <i>\"x\"</i> 'y' {{detail}}", "https://h/", -3);
  // The two places are the title element and the heading. The title holds "{{detail}}" on purpose:
  // text that was filled in must not be taken for a place to fill.
  EXPECT_EQ(count_of(page, "A&amp;B &lt;i&gt;&quot;x&quot;&lt;/i&gt; 'y' {{detail}}"), 2u);
  EXPECT_NE(page.find("<title>A&amp;B"), std::string::npos);
  EXPECT_NE(page.find("<h1>A&amp;B"), std::string::npos);
  EXPECT_NE(page.find("<small>کدِ خطا · error -3</small>"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
}

TEST(OfflinePage, NoAddressCanEndTheScriptElementEarly) {
  // The end tag is in capitals, and the counts are taken on the folded page, so a check for lower
  // case alone would not be enough. "<!--" is included because a comment opener inside a script
  // can change where a parser sees its end.
  const std::string hostile = "https://panel.dorvo.app/app/x?a=1&b=2#\"</SCRIPT><script>alert(1)</script><!--\u2028";
  const std::string page = offline_page_html("t", hostile, 0);
  const std::string folded = lower(page);
  EXPECT_EQ(count_of(folded, "<script"), 1u);
  EXPECT_EQ(count_of(folded, "</script"), 1u);
  EXPECT_EQ(count_of(folded, "<!--"), 0u);
  // Not HTML-escaped: the literal's value is the address itself.
  EXPECT_NE(script_text(page).find("a=1&b=2"), std::string::npos);
}

// What the retry script does, in a real engine: the button and the interval
// both replace the location with the exact address.
TEST(OfflinePage, RetryScriptReplacesTheLocationWithTheExactAddress) {
  // The second address contains "&amp;" as plain characters; script text is not entity-decoded, so
  // it must arrive exactly like that.
  const std::string addresses[] = {
      "https://panel.dorvo.app/app/cold-chain?standalone=1&sv=1.0.0.2",
      "https://panel.dorvo.app/app/x?q=\"'\\</script><!--\u2028&amp;",
  };
  for (const auto& address : addresses) {
    const std::string script = script_text(offline_page_html("t", address, 0));
    // The fake setInterval only keeps the function and the delay, so the program can call it at
    // once without waiting. If the script never set the interval or the button's handler, the call
    // throws and the exit code is not 0.
    const std::string program = R"JS(
const vm = require('vm');
const calls = [];
const button = {};
let interval = null;
const context = vm.createContext({
  location: { replace(u) { calls.push(['replace', u]); } },
  document: { getElementById(id) { calls.push(['get', id]); return button; } },
  setInterval(fn, ms) { interval = [fn, ms]; },
});
vm.runInContext()JS" + nlohmann::json(script).dump() +
                                R"JS(, context);
button.onclick();
interval[0]();
process.stdout.write(JSON.stringify({ calls, ms: interval[1] }));
)JS";
    auto result = testing::run_node_program(program);
    if (!result) GTEST_SKIP() << "node is not installed";
    ASSERT_EQ(result->exit_code, 0) << result->err;
    const auto out = nlohmann::json::parse(result->out);
    // The delay must agree with the ten seconds that the page promises in both languages.
    EXPECT_EQ(out["ms"], 10000);
    using nlohmann::json;
    // The order counts too: the button is looked up once, by the id "r", and then the click and
    // the interval each replace the location once.
    const json expected =
        json::array({json::array({"get", "r"}), json::array({"replace", address}), json::array({"replace", address})});
    EXPECT_EQ(out["calls"], expected);
  }
}

}  // namespace
}  // namespace dorvo::shell
