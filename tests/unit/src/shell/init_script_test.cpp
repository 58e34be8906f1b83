/*
 * Checks the script text that is injected into the panel's windows, both as exact bytes and by
 * what a JavaScript engine makes of it. One table of quoting cases serves two tests: the first
 * compares each literal with the expected text, the second lets node evaluate the literals and
 * compares the values. The tests of the main and child forms then build on that rule, and the last
 * one runs a whole init script in a simulated page. Tests that need node skip themselves when it
 * cannot be started.
 */
#include "init_script.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dorvo/settings.h"
#include "node_runner.h"

namespace dorvo::shell {
namespace {

using namespace std::string_literals;

struct QuoteCase {
  const char* name;
  // A std::string and not a C string, because some inputs hold a NUL: "a\0b"s keeps all three
  // bytes.
  std::string input;
  std::string literal;  // the expected output, quotes included
  // The value the literal stands for when it is not the input itself
  // (ill-formed UTF-8 is read as U+FFFD).
  std::optional<std::string> value = std::nullopt;
};

const std::vector<QuoteCase>& quote_cases() {
  static const std::vector<QuoteCase> cases = {
      {"empty", "", R"("")"},
      {"language code", "fa", R"("fa")"},
      {"panel address", "https://panel.dorvo.app/app/cold-chain?standalone=1&sv=1.0.0.2",
       R"("https://panel.dorvo.app/app/cold-chain?standalone=1&sv=1.0.0.2")"},
      {"address as typed", "HTTPS://Panel.Dorvo.App:8443/app/x?a=1&b=%20#frag",
       R"("HTTPS://Panel.Dorvo.App:8443/app/x?a=1&b=%20#frag")"},
      {"double quote", R"(a"b)", R"("a\"b")"},
      {"apostrophe stays", "it's", R"("it's")"},
      {"backslashes", R"(a\b\\c\)", R"("a\\b\\\\c\\")"},
      {"quote after backslash", R"(\")", R"("\\\"")"},
      {"tab line feed carriage return", "a\tb\nc\rd", R"("a\tb\nc\rd")"},
      {"nul", "a\0b"s, R"("a\0b")"},
      {"nul at end", "a\0"s, R"("a\0")"},
      {"nul before a digit is no octal escape",
       "\0" "1"s, R"("\u{0}1")"},
      {"other controls", "\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"c1 control", "\u0085", R"("\u{85}")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u{2028}b\u{2029}c")"},
      {"end of script element", "</script><script>alert(1)</script>",
       R"("\u003C/script>\u003Cscript>alert(1)\u003C/script>")"},
      {"comment opener in script", "<!--", R"("\u003C!--")"},
      {"markup otherwise unchanged", "a>b&c", R"("a>b&c")"},
      {"combining acute", "e\u0301", R"("e\u{301}")"},
      {"combining hamza above", "\u0647\u0654", "\"\u0647\\u{654}\""},
      {"zero width joiners", "a\u200cb\u200dc", R"("a\u{200c}b\u{200d}c")"},
      {"variation selector", "\u2764\ufe0f", "\"\u2764\\u{fe0f}\""},
      // Grapheme_Extend is a property, not a category: this spacing mark
      // extends graphemes, the Devanagari visarga does not.
      {"spacing mark that extends", "\u0bbe", R"("\u{bbe}")"},
      {"spacing mark that does not extend", "\u0903", "\"\u0903\""},
      {"non-breaking and ideographic space", "a\u00a0b\u3000c", R"("a\u{a0}b\u{3000}c")"},
      {"format characters", "\u200b\ufeff\u00ad", R"("\u{200b}\u{feff}\u{ad}")"},
      {"private use", "\ue000", R"("\u{e000}")"},
      {"unassigned", "\u0378\U0010ffff", R"("\u{378}\u{10ffff}")"},
      {"space stays", "a b", R"("a b")"},
      {"letters stay", "ä é ز سرما", "\"ä é ز سرما\""},
      {"astral symbol stays", "\U0001F4E1", "\"\U0001F4E1\""},
      {"invalid byte",
       "a\xff" "b",
       "\"a\ufffd" "b\"",
       "a\ufffd" "b"},
      {"encoded surrogate", "\xed\xa0\x80", "\"\ufffd\ufffd\ufffd\"", "\ufffd\ufffd\ufffd"},
      {"truncated sequence", "\xe2\x82", "\"\ufffd\"", "\ufffd"},
      {"overlong slash", "\xc0\xaf", "\"\ufffd\ufffd\"", "\ufffd\ufffd"},
  };
  return cases;
}

TEST(QuoteJsString, FollowsTheQuotingRule) {
  for (const auto& c : quote_cases()) {
    EXPECT_EQ(quote_js_string(c.input), c.literal) << c.name;
  }
}

TEST(QuoteJsString, NodeReadsEachLiteralAsItsValueInStrictCode) {
  // The directive counts only as the first statement of the program. Strict mode turns a stray
  // octal escape into a syntax error, which shows up as a non-zero exit code.
  std::string program = "'use strict';\nconst values = [\n";
  // The comma after the last literal adds no element in JavaScript, so the array has as many
  // values as the table has cases.
  for (const auto& c : quote_cases()) program += quote_js_string(c.input) + ",\n";
  program += "];\nprocess.stdout.write(JSON.stringify(values));\n";
  auto result = testing::run_node_program(program);
  if (!result) GTEST_SKIP() << "node is not installed";
  ASSERT_EQ(result->exit_code, 0) << result->err;
  const auto values = nlohmann::json::parse(result->out);
  // The values are matched to the cases by position, so the sizes must agree before the loop
  // indexes the table.
  ASSERT_EQ(values.size(), quote_cases().size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& c = quote_cases()[i];
    // Well-formed input must come back unchanged; only the ill-formed cases carry a value of their
    // own.
    EXPECT_EQ(values[i].get<std::string>(), c.value.value_or(c.input)) << c.name;
  }
}

// Holds nothing that the quoting rule changes, so the expected scripts below can put it between
// plain quotes.
const std::string PANEL = "https://panel.dorvo.app/app/cold-chain?standalone=1&sv=1.0.0.2";

TEST(InitScript, MainWindowFormSetsBothGlobalsThenTheBridge) {
  EXPECT_EQ(main_init_script(PANEL, "fa"),
            "window.__DV_PANEL_URL=\"" + PANEL + "\";\nwindow.__DV_BOOT_LANG=\"fa\";\n" + std::string(bridge_script()));
  // An empty language is still assigned, as an empty string; the line is not left out.
  EXPECT_EQ(main_init_script(PANEL, ""),
            "window.__DV_PANEL_URL=\"" + PANEL + "\";\nwindow.__DV_BOOT_LANG=\"\";\n" + std::string(bridge_script()));
}

TEST(InitScript, ChildWindowFormHasNoBootLanguage) {
  EXPECT_EQ(child_init_script(PANEL), "window.__DV_PANEL_URL=\"" + PANEL + "\";\n" + std::string(bridge_script()));
}

TEST(InitScript, ValuesAreQuotedByTheRule) {
  const std::string odd = "https://panel.dorvo.app/app/x?q=\"</script>\u2028";
  EXPECT_EQ(main_init_script(odd, "a\"b"),
            R"(window.__DV_PANEL_URL="https://panel.dorvo.app/app/x?q=\"\u003C/script>\u{2028}";)"
            "\n"
            R"(window.__DV_BOOT_LANG="a\"b";)"
            "\n" +
                std::string(bridge_script()));
  EXPECT_EQ(child_init_script(odd),
            R"(window.__DV_PANEL_URL="https://panel.dorvo.app/app/x?q=\"\u003C/script>\u{2028}";)" "\n" +
                std::string(bridge_script()));
}

TEST(BridgeScript, IsEmbeddedWithThePlatformDomain) {
  const std::string_view bridge = bridge_script();
  EXPECT_NE(bridge.find("var PLATFORM_DOMAIN = '"s + settings::PLATFORM_DOMAIN + "'"), std::string_view::npos);
  // Finding the domain once does not prove that every placeholder was replaced, so its absence is
  // checked separately.
  EXPECT_EQ(bridge.find("@PLATFORM_DOMAIN@"), std::string_view::npos);
  EXPECT_NE(bridge.find("dorvo.scope.bounce"), std::string_view::npos);
}

// The init script in a page-like global: the globals come out as the exact
// texts, whatever they hold, and both parts of the bridge install themselves.
TEST(InitScript, RunsInAPageAndSetsTheGlobalsToTheTexts) {
  struct Case {
    std::string panel;
    std::string lang;
  };
  // The last row mixes both kinds of quote, a script end, a comment opener, a backslash, the
  // separators and a newline, and its language ends in a combining accent that is written as an
  // escape.
  const Case cases[] = {
      {PANEL, "fa"},
      {PANEL, ""},
      {"https://panel.dorvo.app/app/x?q=\"';</script><!--\\\u2028\u2029\n", "en\u0301"},
  };
  for (const auto& c : cases) {
    // The script goes in as a JSON string, so the program around it does not depend on the quoting
    // under test. The window is its own top, with no referrer and empty storage. URL is handed
    // over because a fresh vm context has only the language's own globals.
    const std::string program = R"JS(
const vm = require('vm');
const win = {
  addEventListener() {},
  location: { href: 'https://panel.dorvo.app/app/cold-chain', origin: 'https://panel.dorvo.app', replace() {} },
  document: { referrer: '' },
  sessionStorage: { getItem() { return null; }, setItem() {} },
};
win.top = win;
win.window = win;
const context = vm.createContext(win);
context.URL = URL;
vm.runInContext()JS" + nlohmann::json(main_init_script(c.panel, c.lang)).dump() +
                                R"JS(, context);
process.stdout.write(JSON.stringify([win.__DV_PANEL_URL, win.__DV_BOOT_LANG,
  win.__DORVO_DESKTOP_BRIDGE_INSTALLED__ === true, win.__DV_SCOPE_GUARD__ === true,
  typeof win.__dvScopeTarget]));
)JS";
    auto result = testing::run_node_program(program);
    if (!result) GTEST_SKIP() << "node is not installed";
    ASSERT_EQ(result->exit_code, 0) << result->err;
    // The two texts must match exactly, and the remaining three values show that the bridge ran to
    // the point of setting its marks and its function.
    EXPECT_EQ(nlohmann::json::parse(result->out), nlohmann::json::array({c.panel, c.lang, true, true, "function"}));
  }
}

}  // namespace
}  // namespace dorvo::shell
