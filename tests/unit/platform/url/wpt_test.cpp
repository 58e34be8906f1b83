// Runs the web-platform-tests data for URL parsing and for IDNA hosts, the
// way the web-platform-tests run it in a browser.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url.h"

namespace {

using dorvo::url::Url;
using nlohmann::json;

// ---- Loading ----------------------------------------------------------------

// JavaScript strings may hold lone surrogates, which the URL API turns into
// U+FFFD on the way in; JSON parsers refuse them, so they are replaced here.
std::string replace_lone_surrogates(const std::string& text) {
  auto escape_at = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    const int unit = escape_at(i);
    if (unit < 0) {  // another escape: copy it whole
      out.append(text, i, 2);
      ++i;
      continue;
    }
    // A valid pair is a high surrogate (D800 to DBFF) directly followed by a low one (DC00 to
    // DFFF). A surrogate in any other position is lone.
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    // The next escape matters only after a high surrogate. Otherwise -1 makes the range test below
    // fail.
    const int next = high ? escape_at(i + 6) : -1;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text, i, 12);
      // Eleven here plus the loop's own increment steps over both escapes, 12 characters. The
      // branches below add 5 in the same way to step over one escape of 6.
      i += 11;
    } else if (high || low) {
      out.append("\\uFFFD");
      i += 5;
    } else {
      out.append(text, i, 6);
      i += 5;
    }
  }
  return out;
}

// Reads a data file and parses it after the surrogate repair, which has to come first because the
// parser would reject the raw text. Malformed JSON still throws out of here.
json load(std::string_view name) {
  const std::string path = std::string(DORVO_TESTDATA_DIR) + "/wpt/url/resources/" + std::string(name);
  std::ifstream file(path);
  if (!file) {
    // The recorded failure is what makes a missing file visible. With the empty array the caller's
    // loop runs zero times, and its final comparison of passed against cases would hold as 0 == 0.
    ADD_FAILURE() << "cannot open " << path;
    return json::array();
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return json::parse(replace_lone_surrogates(text));
}

// ---- urltestdata.json -------------------------------------------------------

// The attributes of the URL API that the data checks, from our getters.
json api_view(const Url& url) {
  // A URL without a host and one with an empty host both give "" here, as the hostname attribute
  // does.
  const std::string hostname = url.host().value_or("");
  // An absent port becomes "", which also tells the "host" entry below to leave out the colon.
  const std::string port = url.port() ? std::to_string(*url.port()) : "";
  const auto& query = url.query();
  const auto& fragment = url.fragment();
  return {
      {"href", url.href()},
      {"origin", url.origin()},
      {"protocol", url.scheme() + ":"},
      {"username", url.username()},
      {"password", url.password()},
      {"host", port.empty() ? hostname : hostname + ":" + port},
      {"hostname", hostname},
      {"port", port},
      {"pathname", url.path()},
      {"search", query && !query->empty() ? "?" + *query : ""},
      {"hash", fragment && !fragment->empty() ? "#" + *fragment : ""},
  };
}

// Parses each case, with its base if there is one, then either expects failure or compares the
// attributes and a second parse of the href. Failures are recorded without stopping the loop, so
// one run reports all the cases that differ.
TEST(WptUrlTestData, EveryCaseParsesAsExpected) {
  const json data = load("urltestdata.json");
  int cases = 0;
  int passed = 0;
  for (const json& test : data) {
    if (!test.is_object()) continue;  // comments
    ++cases;
    const std::string input = test["input"];
    // Cases that should parse carry no "failure" key, hence the default of false.
    const bool expect_failure = test.value("failure", false);
    // A null base means the input has to stand as an absolute URL by itself, so the overload
    // without a base is called. The temporary base string lives until the end of this full
    // expression, which covers the call.
    const auto url = test["base"].is_null()
                         ? dorvo::url::parse(input)
                         : dorvo::url::parse(input, std::string_view(test["base"].get<std::string>()));
    // Lives for one loop iteration and adds the input and base to any failure recorded during it.
    // Dumping as JSON keeps control characters and spaces in the input readable.
    SCOPED_TRACE("input: " + json(input).dump() + " base: " + test["base"].dump());
    if (expect_failure) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << (url ? url->href() : "");
      if (!url) ++passed;
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "failed to parse: " << url.error().reason;
      continue;
    }
    const json actual = api_view(*url);
    // Collects the result over all attributes and the round trip, so that a case with several
    // mismatches reports each of them but is left out of the passed count once.
    bool ok = true;
    // Walks our attributes rather than the keys of the test, so keys such as "input" and "base",
    // which have no counterpart in the view, are not compared.
    for (const auto& [key, value] : actual.items()) {
      if (!test.contains(key)) continue;  // "origin" is not given for every case
      if (test[key] != value) {
        ok = false;
        ADD_FAILURE() << key << ": expected " << test[key].dump() << ", got " << value.dump();
      }
    }
    // Serialize-then-parse must give the same URL back.
    const auto again = dorvo::url::parse(url->href());
    // A failed second parse is tested first, because there is then no href to read.
    if (!again || again->href() != url->href()) {
      ok = false;
      ADD_FAILURE() << "href " << url->href() << " does not parse back to itself";
    }
    if (ok) ++passed;
  }
  std::cout << "urltestdata.json: " << cases << " cases run, " << passed << " passed, 0 listed exceptions\n";
  // There is no exception list for this data: a case that is not counted as passed fails the test.
  EXPECT_EQ(passed, cases);
}

// ---- toascii.json and IdnaTestV2.json ---------------------------------------

// The installed ICU 72 carries the UTS #46 data of Unicode 15.0; the IDNA
// test data follows newer data. These are the newer statuses of the code
// points that the data sets use, and the only reason a case may fail.
enum class NewerStatus { Mapped, Ignored, Assigned };

// One inclusive range of code points that share a status. For a single code point, first and last
// are equal.
struct NewerIdnaData {
  char32_t first;
  char32_t last;
  NewerStatus status;
  // Stays 0 for Ignored and Assigned, where it is not read.
  char32_t maps_to;  // for Mapped: the mapping of `first`; the range maps in step
  std::string_view change;
};

// The ranges do not overlap, so a code point has at most one entry and the order does not affect
// lookups. A code point named in the exception list needs an entry here, or check_known_exception
// stops with a failure.
constexpr NewerIdnaData NEWER_IDNA_DATA[] = {
    {0x04C0, 0x04C0, NewerStatus::Mapped, 0x04CF, "Cyrillic palochka: mapped to U+04CF (disallowed in ICU 72)"},
    {0x10A0, 0x10C5, NewerStatus::Mapped, 0x2D00,
     "Georgian capital letter: mapped to its small letter (disallowed in ICU 72)"},
    {0x10C7, 0x10C7, NewerStatus::Mapped, 0x2D27, "Georgian capital yn: mapped to U+2D27 (disallowed in ICU 72)"},
    {0x10CD, 0x10CD, NewerStatus::Mapped, 0x2D2D, "Georgian capital aen: mapped to U+2D2D (disallowed in ICU 72)"},
    {0x115F, 0x1160, NewerStatus::Ignored, 0, "Hangul filler: ignored (disallowed in ICU 72)"},
    {0x17B4, 0x17B5, NewerStatus::Ignored, 0, "Khmer inherent vowel: ignored (disallowed in ICU 72)"},
    {0x180E, 0x180E, NewerStatus::Ignored, 0, "Mongolian vowel separator: ignored (disallowed in ICU 72)"},
    {0x1E9E, 0x1E9E, NewerStatus::Mapped, 0x00DF, "capital sharp s: mapped to U+00DF (ICU 72 maps it to \"ss\")"},
    {0x206B, 0x206B, NewerStatus::Ignored, 0, "deprecated format character: ignored (disallowed in ICU 72)"},
    {0x2132, 0x2132, NewerStatus::Mapped, 0x214E, "turned capital F: mapped to U+214E (disallowed in ICU 72)"},
    {0x2183, 0x2183, NewerStatus::Mapped, 0x2184, "reversed capital C: mapped to U+2184 (disallowed in ICU 72)"},
    {0xFFA0, 0xFFA0, NewerStatus::Ignored, 0, "halfwidth Hangul filler: ignored (disallowed in ICU 72)"},
    {0x1D175, 0x1D175, NewerStatus::Ignored, 0, "musical symbol begin beam: ignored (disallowed in ICU 72)"},
    {0x2F868, 0x2F868, NewerStatus::Mapped, 0x36FC,
     "CJK compatibility ideograph: mapped to its decomposition (disallowed in ICU 72)"},
    {0x2F874, 0x2F874, NewerStatus::Mapped, 0x5F53,
     "CJK compatibility ideograph: mapped to its decomposition (disallowed in ICU 72)"},
    {0x2F91F, 0x2F91F, NewerStatus::Mapped, 0x243AB,
     "CJK compatibility ideograph: mapped to its decomposition (disallowed in ICU 72)"},
    {0x2F95F, 0x2F95F, NewerStatus::Mapped, 0x7AEE,
     "CJK compatibility ideograph: mapped to its decomposition (disallowed in ICU 72)"},
    {0x2F9BF, 0x2F9BF, NewerStatus::Mapped, 0x45D7,
     "CJK compatibility ideograph: mapped to its decomposition (disallowed in ICU 72)"},
    {0x323B0, 0x3347F, NewerStatus::Assigned, 0,
     "CJK Unified Ideographs Extension J, new in Unicode 17.0: valid (unassigned, so disallowed, in ICU 72)"},
};

// Returns the entry whose range holds cp, both ends included, or null if the newer data makes no
// difference that is recorded here. The pointer refers to the static table and stays valid.
const NewerIdnaData* newer_data_for(char32_t cp) {
  for (const auto& entry : NEWER_IDNA_DATA) {
    if (cp >= entry.first && cp <= entry.last) return &entry;
  }
  return nullptr;
}

// Cases that fail only because of the data above, by input, with the code
// points of the input that the newer data treats differently.
struct KnownException {
  // Has to equal the file name given to run_host_cases, since entries are selected by comparing
  // the two.
  std::string_view file;
  // Compared byte for byte with the input in the data, without normalization. That is why U+2260
  // and "=" followed by U+0338 need separate entries.
  std::string_view input;
  // Names just the code points that need the newer data. An input with U+10C1 and U+2D16 lists the
  // first alone, because U+2D16 is already a small letter.
  std::vector<char32_t> code_points;
};

// The list is built on the first call and lives until the program ends, so views and iterators
// into it stay valid between calls. An input may appear once per file: run_host_cases counts
// entries but collects the inputs it has seen in a set, so a duplicate would make the two numbers
// differ.
const std::vector<KnownException>& known_exceptions() {
  static const std::vector<KnownException> list = {
    // Ignored by the newer data, disallowed by ICU 72.
      {"toascii.json", "look\u180Eout.net", {0x180E}},
      {"toascii.json", "look\u206Bout.net", {0x206B}},
      {"IdnaTestV2.json", "\u06B9\uFF0E\u1873\u115F", {0x115F}},
      {"IdnaTestV2.json", "\u06B9.\u1873\u115F", {0x115F}},
      {"IdnaTestV2.json", "\U0001F57C\uFF0E\uFFA0", {0xFFA0}},
      {"IdnaTestV2.json", "\U0001F57C.\u1160", {0x1160}},
      {"IdnaTestV2.json", "\U0001D175\u30029\U0001E008\u4B3A1.", {0x1D175}},
      {"IdnaTestV2.json", "\u17B4.\uCB87-", {0x17B4}},
      {"IdnaTestV2.json", "\u17B4.\u110D\u1170\u11AE-", {0x17B4}},
    // Letters that the newer data maps to small letters; disallowed by ICU 72.
      {"toascii.json", "\u04C0.com", {0x04C0}},
      {"toascii.json", "\u2183.com", {0x2183}},
      {"IdnaTestV2.json", "\uA846\u3002\u2183\u0FB5\uB1AE-", {0x2183}},
      {"IdnaTestV2.json", "\uA846\u3002\u2183\u0FB5\u1102\u116A\u11C1-", {0x2183}},
      {"IdnaTestV2.json", "\u2132\u17D2.=\u0338", {0x2132}},
      {"IdnaTestV2.json", "\u2132\u17D2.\u2260", {0x2132}},
      {"IdnaTestV2.json", "\uA9D0\u04C0\u1BAA\u08F6\uFF0E\uB235", {0x04C0}},
      {"IdnaTestV2.json", "\uA9D0\u04C0\u1BAA\u08F6\uFF0E\u1102\u116F\u11BC", {0x04C0}},
      {"IdnaTestV2.json", "\uA9D0\u04C0\u1BAA\u08F6.\uB235", {0x04C0}},
      {"IdnaTestV2.json", "\uA9D0\u04C0\u1BAA\u08F6.\u1102\u116F\u11BC", {0x04C0}},
    // CJK compatibility ideographs that the newer data maps to their decompositions.
      {"toascii.json", "\U0002F868.com", {0x2F868}},
      {"IdnaTestV2.json",
       "\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF",
       {0x2F868, 0x2F874, 0x2F91F, 0x2F95F, 0x2F9BF}},
    // U+1E9E: the newer data maps it to U+00DF, ICU 72 to "ss".
      {"toascii.json", "\u1E9E.com", {0x1E9E}},
      {"toascii.json", "\u1E9E.foo.com", {0x1E9E}},
      {"IdnaTestV2.json", "FA\u1E9E.de", {0x1E9E}},
      {"IdnaTestV2.json", "FA\u1E9E.DE", {0x1E9E}},
    // Georgian capital letters, which the newer data maps to small letters.
      {"IdnaTestV2.json", "=\u0338\u1899>\u0338.\u1109\u1169\u11BE-\u1874\u10A0", {0x10A0}},
      {"IdnaTestV2.json", "\u2260\u1899\u226F.\uC1A3-\u1874\u10A0", {0x10A0}},
      {"IdnaTestV2.json", "\U0001E925\U000E016E\uFF0E\u1844\u10AE", {0x10AE}},
      {"IdnaTestV2.json", "\U0001E925\U000E016E.\u1844\u10AE", {0x10AE}},
      {"IdnaTestV2.json", "\U0001E903\U000E016E.\u1844\u10AE", {0x10AE}},
      {"IdnaTestV2.json", "\U0001E903.\u1844\u10AE", {0x10AE}},
      {"IdnaTestV2.json", "\U0001E903\U000E016E\uFF0E\u1844\u10AE", {0x10AE}},
      {"IdnaTestV2.json", "\U0001E925.\u1844\u10AE", {0x10AE}},
      {"IdnaTestV2.json", "\u00DF\uFF61\U000102F3\u10AC\u0FB8", {0x10AC}},
      {"IdnaTestV2.json", "\u00DF\u3002\U000102F3\u10AC\u0FB8", {0x10AC}},
      {"IdnaTestV2.json", "SS\u3002\U000102F3\u10AC\u0FB8", {0x10AC}},
      {"IdnaTestV2.json", "Ss\u3002\U000102F3\u10AC\u0FB8", {0x10AC}},
      {"IdnaTestV2.json", "SS.\U000102F3\u10AC\u0FB8", {0x10AC}},
      {"IdnaTestV2.json", "Ss.\U000102F3\u10AC\u0FB8", {0x10AC}},
      {"IdnaTestV2.json", "SS\uFF61\U000102F3\u10AC\u0FB8", {0x10AC}},
      {"IdnaTestV2.json", "Ss\uFF61\U000102F3\u10AC\u0FB8", {0x10AC}},
      {"IdnaTestV2.json", "\u10BA\U000102F8\U000E0104\u3002\U0001D7DD\uD7F6\u103A", {0x10BA}},
      {"IdnaTestV2.json", "\u10BA\U000102F8\U000E0104\u30025\uD7F6\u103A", {0x10BA}},
      {"IdnaTestV2.json", "\u10BA\U000102F8.5\uD7F6\u103A", {0x10BA}},
      {"IdnaTestV2.json", "\u3002\u3002\u10A3\u226F", {0x10A3}},
      {"IdnaTestV2.json", "\u3002\u3002\u10A3>\u0338", {0x10A3}},
      {"IdnaTestV2.json", "SS\uAAF6\u18A5.\u22B6\u10C1\u10B6", {0x10C1, 0x10B6}},
      {"IdnaTestV2.json", "Ss\uAAF6\u18A5.\u22B6\u10C1\u2D16", {0x10C1}},
      {"IdnaTestV2.json", "\u10BA.\u03A3", {0x10BA}},
      {"IdnaTestV2.json", "\u10BA.\u03C2", {0x10BA}},
      {"IdnaTestV2.json", "\u10BA.\u03C3", {0x10BA}},
      {"IdnaTestV2.json", "\u10A1\u755D.<\u0338", {0x10A1}},
      {"IdnaTestV2.json", "\u10A1\u755D.\u226E", {0x10A1}},
      {"IdnaTestV2.json", "\u03C2\u10C5\u3002\u075A", {0x10C5}},
      {"IdnaTestV2.json", "\u03A3\u10C5\u3002\u075A", {0x10C5}},
      {"IdnaTestV2.json", "\u03A3\u10C5.\u075A", {0x10C5}},
      {"IdnaTestV2.json", "\U00010A57.\u10A9\u10B5", {0x10A9, 0x10B5}},
      {"IdnaTestV2.json", "\U00010A57.\u10A9\u2D15", {0x10A9}},
      {"IdnaTestV2.json", "\u10B5\u3002\u06F0\u226E\u00DF\u0745", {0x10B5}},
      {"IdnaTestV2.json", "\u10B5\u3002\u06F0<\u0338\u00DF\u0745", {0x10B5}},
      {"IdnaTestV2.json", "\u10B5\u3002\u06F0\u226ESS\u0745", {0x10B5}},
      {"IdnaTestV2.json", "\u10B5\u3002\u06F0<\u0338SS\u0745", {0x10B5}},
      {"IdnaTestV2.json", "\u10B5\u3002\u06F0\u226ESs\u0745", {0x10B5}},
      {"IdnaTestV2.json", "\u10B5\u3002\u06F0<\u0338Ss\u0745", {0x10B5}},
      {"IdnaTestV2.json", "\u10B5.\u06F0<\u0338SS\u0745", {0x10B5}},
      {"IdnaTestV2.json", "\u10B5.\u06F0\u226ESS\u0745", {0x10B5}},
      {"IdnaTestV2.json", "\u10B5.\u06F0\u226ESs\u0745", {0x10B5}},
      {"IdnaTestV2.json", "\u10B5.\u06F0<\u0338Ss\u0745", {0x10B5}},
      {"IdnaTestV2.json", "\u10B6\u0366.", {0x10B6}},
      {"IdnaTestV2.json", "\u08BB.\u10A3\U0001E012", {0x10A3}},
      {"IdnaTestV2.json", "\u650C\uABED.\u1896-\u10B8", {0x10B8}},
      {"IdnaTestV2.json", "\U0001F0B4\u10AB.\u226E", {0x10AB}},
      {"IdnaTestV2.json", "\U0001F0B4\u10AB.<\u0338", {0x10AB}},
      {"IdnaTestV2.json", "\u10C1\u10B16\u0318\u3002\u00DF\u1B03", {0x10C1, 0x10B1}},
      {"IdnaTestV2.json", "\u10C1\u10B16\u0318\u3002SS\u1B03", {0x10C1, 0x10B1}},
      {"IdnaTestV2.json", "\u10C1\u2D116\u0318\u3002Ss\u1B03", {0x10C1}},
      {"IdnaTestV2.json", "\u10C1\u10B16\u0318.SS\u1B03", {0x10C1, 0x10B1}},
      {"IdnaTestV2.json", "\u10C1\u2D116\u0318.Ss\u1B03", {0x10C1}},
    // CJK Extension J: assigned in Unicode 17.0, unknown to ICU 72.
      {"IdnaTestV2.json", "\U0003293120.\u97F3.\uA8661.", {0x32931}},
      {"IdnaTestV2.json", "\U00032B9A9\uA369\u17D3.ss", {0x32B9A}},
      {"IdnaTestV2.json", "\U00032B9A9\uA369\u17D3.SS", {0x32B9A}},
  };
  return list;
}

// Turns UTF-8 into code points so that they can be compared with the table. The input must be
// well-formed, because the length is taken from the lead byte alone and the following bytes are
// read without a check.
std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length and, once masked, the top bits; each further byte adds six.
    // For E1 82 A0 the length is 3 and cp goes 0x1, 0x42, 0x10A0.
    const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The inverse of decode_utf8, used to turn a rewritten input back into bytes for the parser.
// U+00DF becomes C3 9F: 0xC0 | 3, then 0x80 | 0x1F.
std::string encode_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t cp : s) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// The host that "https://INPUT/x" gets, or null when it does not parse.
json host_of(std::string_view input) {
  // The fixed "/x" marks where the host should end. It lets the next check notice an input that
  // spills into another part of the URL.
  const auto url = dorvo::url::parse("https://" + std::string(input) + "/x");
  // Null matches the way the data writes an expected failure, so the caller can compare the two
  // directly.
  if (!url) return nullptr;
  // With an input such as "a?b" the "/x" lands in the query and the path is "/"; with a port or a
  // user name the href holds more than the host. The text returned for these contains a space, so
  // it cannot equal an expected host.
  if (url->path() != "/x" || url->href() != "https://" + url->host().value_or("") + "/x") {
    return "unexpected URL " + url->href();
  }
  return url->host().value_or("");
}

// A listed case must really fail, and must pass once its input is rewritten
// with the newer data (or, for newly assigned code points, ICU must not know
// them), so that the list cannot hide a fault of ours.
void check_known_exception(const KnownException& exception, const json& expected, const json& actual) {
  EXPECT_NE(actual, expected) << "listed as an exception but passes: take it off the list";
  std::u32string rewritten;
  bool has_new_code_point = false;
  const std::u32string input = decode_utf8(exception.input);
  for (char32_t cp : exception.code_points) {
    // Guards against a mistyped entry: a code point that does not occur in the input cannot be the
    // reason for its failure.
    EXPECT_NE(std::ranges::find(input, cp), input.end()) << "listed code point not in the input";
    const auto* data = newer_data_for(cp);
    // An ASSERT rather than an EXPECT, because data is dereferenced next. It returns from this
    // function only; the caller goes on with its other cases.
    ASSERT_NE(data, nullptr) << "no newer IDNA data for listed code point " << std::hex
                             << static_cast<std::uint32_t>(cp);
    if (data->status == NewerStatus::Assigned) {
      // Asks the ICU library in use. Once it has the code point assigned, the reason for the entry
      // is gone and this check fails.
      EXPECT_FALSE(u_isdefined(static_cast<UChar32>(cp)))
          << "ICU knows code point " << std::hex << static_cast<std::uint32_t>(cp);
      has_new_code_point = true;
    }
  }
  // Builds the input as the newer data would leave it. Ignored code points match neither branch
  // and are dropped, so "look", U+180E, "out.net" becomes "lookout.net".
  for (char32_t cp : input) {
    const auto* data = newer_data_for(cp);
    // A code point that is in the table but not listed for this case is kept as it is. An entry
    // therefore has to list all the mapped or ignored code points that stand in its way, or the
    // rewritten input still fails.
    const bool listed = std::ranges::find(exception.code_points, cp) != exception.code_points.end();
    if (data == nullptr || !listed || data->status == NewerStatus::Assigned) {
      rewritten.push_back(cp);
    } else if (data->status == NewerStatus::Mapped) {
      // The offset within the range carries over to the mapping: U+10AE is 0xE after U+10A0 and
      // becomes U+2D0E. For a single code point the offset is 0.
      rewritten.push_back(data->maps_to + (cp - data->first));
    }
  }
  // No rewriting can make ICU accept an unassigned code point, so for those cases the checks above
  // have to be enough. A single such code point exempts the whole entry from this step.
  if (!has_new_code_point) {
    EXPECT_EQ(host_of(encode_utf8(rewritten)), expected) << "still fails with the newer data applied";
  }
}

void run_host_cases(std::string_view file) {
  const json data = load(file);
  // Holds views into the static exception list, not into the loop's own input string, which is
  // gone after each iteration.
  std::set<std::string_view> exceptions_seen;
  int cases = 0;
  int passed = 0;
  for (const json& test : data) {
    if (!test.is_object()) continue;
    const std::string input = test["input"];
    if (input.empty()) continue;  // cannot be written as a host
    ++cases;
    SCOPED_TRACE("input: " + json(input).dump());
    // Either the expected ASCII host or null when the input must be rejected. The reference points
    // into data, which outlives the loop.
    const json& expected = test["output"];
    const json actual = host_of(input);
    // domain_to_ascii is the same algorithm without the URL around it.
    const auto direct = dorvo::url::domain_to_ascii(input);
    if (actual.is_string() || actual.is_null()) {
      // A failed conversion is written as JSON null, the form host_of uses, so both ways must
      // agree on failure as well as on the result. This runs before the exception lookup and so
      // holds for listed cases too.
      EXPECT_EQ(direct ? json(*direct) : json(nullptr), actual) << "domain_to_ascii differs from the parser";
    }
    const auto& list = known_exceptions();
    // Both file and input must match, so an entry for one data file does not excuse the same input
    // in the other.
    const auto exception =
        std::ranges::find_if(list, [&](const KnownException& e) { return e.file == file && e.input == input; });
    if (exception != list.end()) {
      exceptions_seen.insert(exception->input);
      check_known_exception(*exception, expected, actual);
      // Listed cases skip the normal comparison, which they are meant to fail, and are counted
      // through exceptions_seen instead of passed.
      continue;
    }
    EXPECT_EQ(actual, expected);
    if (actual == expected) ++passed;
  }
  const auto listed = std::count_if(known_exceptions().begin(), known_exceptions().end(),
                                    [&](const KnownException& e) { return e.file == file; });
  // Finds entries that no longer match anything, for instance after a data update has changed or
  // removed their input.
  EXPECT_EQ(static_cast<std::size_t>(listed), exceptions_seen.size()) << "a listed exception is not in " << file;
  std::cout << file << ": " << cases << " cases run, " << passed << " passed, " << exceptions_seen.size()
            << " listed exceptions (IDNA data newer than ICU " U_ICU_VERSION ")\n";
  // A case has to be either passed or listed. Because exceptions_seen is a set, this also relies
  // on a listed input occurring once in its data file.
  EXPECT_EQ(passed + static_cast<int>(exceptions_seen.size()), cases);
}

// The two data files run as separate tests, each with its own counts and its own share of the
// exception list.
TEST(WptToAscii, EveryCaseGivesTheExpectedHost) { run_host_cases("toascii.json"); }

TEST(WptIdnaTestV2, EveryCaseGivesTheExpectedHost) { run_host_cases("IdnaTestV2.json"); }

}  // namespace
