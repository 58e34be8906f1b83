// UTF-8 decoding, validity, UTF-16 length and Unicode white space, with
// ICU's decoder and White_Space property as the reference where the
// application used to call ICU itself.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

using namespace dorvo::platform;

constexpr std::string_view FFFD = REPLACEMENT_CHARACTER_UTF8;

std::string bytes_of(std::string_view s) { return testing::PrintToString(std::string(s)); }

TEST(DecodeUtf8, ReadsOneCodePointOrOneMaximalIllFormedSubpart) {
  struct Case {
    std::string_view bytes;
    char32_t value;
    std::uint8_t length;
    bool well_formed;
  } cases[] = {
      {"a", 'a', 1, true},
      {std::string_view("\0", 1), 0, 1, true},
      {"\x7F", 0x7F, 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},  // last code point before the surrogates
      {"\xEE\x80\x80", 0xE000, 3, true},  // first after them
      {"\xEF\xBF\xBD", 0xFFFD, 3, true},  // a real U+FFFD is well formed
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xC2\xA0" "b", 0xA0, 2, true},  // only the first code point is read
      // Lone continuation bytes and bytes that never start a sequence.
      {"\x80", REPLACEMENT_CHARACTER, 1, false},
      {"\xBF", REPLACEMENT_CHARACTER, 1, false},
      {"\xF5\x80\x80\x80", REPLACEMENT_CHARACTER, 1, false},
      {"\xFF", REPLACEMENT_CHARACTER, 1, false},
      // Overlong forms: the lead byte alone is the subpart.
      {"\xC0\xAF", REPLACEMENT_CHARACTER, 1, false},
      {"\xC1\xBF", REPLACEMENT_CHARACTER, 1, false},
      {"\xE0\x80\xAF", REPLACEMENT_CHARACTER, 1, false},
      {"\xE0\x9F\xBF", REPLACEMENT_CHARACTER, 1, false},
      {"\xF0\x80\x80\xAF", REPLACEMENT_CHARACTER, 1, false},
      {"\xF0\x8F\xBF\xBF", REPLACEMENT_CHARACTER, 1, false},
      // Surrogates and values above U+10FFFF.
      {"\xED\xA0\x80", REPLACEMENT_CHARACTER, 1, false},
      {"\xED\xBF\xBF", REPLACEMENT_CHARACTER, 1, false},
      {"\xF4\x90\x80\x80", REPLACEMENT_CHARACTER, 1, false},
      // Truncated sequences: the bytes read so far are one subpart.
      {"\xC2", REPLACEMENT_CHARACTER, 1, false},
      {"\xE2\x82", REPLACEMENT_CHARACTER, 2, false},
      {"\xF0\x9F\x98", REPLACEMENT_CHARACTER, 3, false},
      // A byte that does not continue the sequence is not taken: it starts the next one.
      {"\xE2\x28\xA1", REPLACEMENT_CHARACTER, 1, false},
      {"\xE2\x82" "a", REPLACEMENT_CHARACTER, 2, false},
      {"\xF0\x9F\x98\xC3\xA9", REPLACEMENT_CHARACTER, 3, false},
  };
  for (const Case& c : cases) {
    const DecodedCodePoint cp = decode_utf8(c.bytes, 0);
    EXPECT_EQ(cp.value, c.value) << bytes_of(c.bytes);
    EXPECT_EQ(cp.length, c.length) << bytes_of(c.bytes);
    EXPECT_EQ(cp.well_formed, c.well_formed) << bytes_of(c.bytes);
  }
}

TEST(DecodeUtf8, ReadsFromTheGivenPosition) {
  constexpr std::string_view TEXT = "a\xC3\xA9\xFF";
  EXPECT_EQ(decode_utf8(TEXT, 1).value, U'\u00E9');
  EXPECT_EQ(decode_utf8(TEXT, 2).length, 1);  // a continuation byte read on its own
  EXPECT_FALSE(decode_utf8(TEXT, 2).well_formed);
  EXPECT_FALSE(decode_utf8(TEXT, 3).well_formed);
}

// The speech and setup code used ICU's decoder; every short byte string
// must split into the same code points and subparts.
TEST(DecodeUtf8, AgreesWithIcuOnEveryStringOfUpToThreeBytes) {
  const auto agrees = [](std::string_view s) {
    const auto* u = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    for (std::int32_t i = 0; i < length;) {
      const std::int32_t start = i;
      UChar32 c;
      U8_NEXT_OR_FFFD(u, i, length, c);  // NOLINT(bugprone-inc-dec-in-conditions): ICU's own macro
      const DecodedCodePoint cp = decode_utf8(s, static_cast<std::size_t>(start));
      if (cp.value != static_cast<char32_t>(c) || cp.length != i - start) return false;
    }
    return true;
  };
  std::string s;
  for (int a = 0; a < 256; ++a) {
    s = {static_cast<char>(a)};
    ASSERT_TRUE(agrees(s)) << bytes_of(s);
    for (int b = 0; b < 256; ++b) {
      s = {static_cast<char>(a), static_cast<char>(b)};
      ASSERT_TRUE(agrees(s)) << bytes_of(s);
      for (int c = 0; c < 256; ++c) {
        s = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        ASSERT_TRUE(agrees(s)) << bytes_of(s);
      }
    }
  }
  // Four-byte leads with the boundary values of every later byte.
  const unsigned char edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xF0, 0xF4, 0xFF};
  for (int lead = 0xF0; lead <= 0xF7; ++lead) {
    for (unsigned char b : edges) {
      for (unsigned char c : edges) {
        for (unsigned char d : edges) {
          s = {static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
          ASSERT_TRUE(agrees(s)) << bytes_of(s);
        }
      }
    }
  }
}

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII, longer than one eight-byte word", true},
      {std::string_view("nul\0inside", 10), true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true},
      {"\xEF\xBB\xBF" "byte-order mark", true},
      {"\x80", false},
      {"\xC0\xAF", false},              // overlong "/"
      {"\xE0\x80\xAF", false},          // overlong "/"
      {"\xF0\x80\x80\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},          // high surrogate
      {"\xED\xBF\xBF", false},          // low surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},  // five-byte form
      {"\xFE", false},
      {"\xFF", false},
      {"\xC3", false},                  // truncated at the end
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xE2\x82" "abc", false},        // truncated before more text
      // Past the first eight-byte word, and inside a later one.
      {"abcdefgh\xFF", false},
      {"abcdefghijklmno\x80pqrstuvwxyz", false},
      {"abcdefghijklmnop\xF0\x9F\x98", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << bytes_of(c.bytes);
}

TEST(Utf16Length, CountsCodeUnitsWithSurrogatePairsForAstralCodePoints) {
  struct Case {
    std::string_view bytes;
    std::optional<std::size_t> units;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"0123456789abcdefX", 17},   // words and a tail
      {"\xC3\xA9", 1},             // 2 bytes, 1 unit
      {"\xE2\x82\xAC", 1},         // 3 bytes, 1 unit
      {"\xEF\xBF\xBF", 1},         // U+FFFF, the last unit on its own
      {"\xF0\x90\x80\x80", 2},     // U+10000, a surrogate pair
      {"a\xF0\x9F\x98\x80" "b", 4},
      {"\xFF", std::nullopt},
      {"abcdefgh\xED\xA0\x80", std::nullopt},
      {"\xF0\x9F\x98", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16_length(c.bytes), c.units) << bytes_of(c.bytes);
}

TEST(ToWellFormedUtf8, ReplacesEachMaximalIllFormedSubpartWithOneReplacementCharacter) {
  const std::string R(FFFD);
  struct Case {
    std::string_view bytes;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xEF\xBF\xBD", R},  // already U+FFFD
      {"\xFF", R},
      {"a\x80" "b", "a" + R + "b"},
      {"\xC0\xAF", R + R},                // overlong: each byte on its own
      {"\xED\xA0\x80", R + R + R},        // surrogate: each byte on its own
      {"\xF4\x90\x80\x80", R + R + R + R},
      {"\xF0\x9F\x98", R},                // truncated: one for the bytes read
      {"\xF0\x9F\x98" "a", R + "a"},
      {"\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC"},
      {"\xE2\x28\xA1", R + "(" + R},
      {"0123456789\xFF" "0123456789", "0123456789" + R + "0123456789"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_well_formed_utf8(c.bytes), c.expected) << bytes_of(c.bytes);
    std::string out = "kept:";
    append_well_formed_utf8(out, c.bytes);
    EXPECT_EQ(out, "kept:" + c.expected) << bytes_of(c.bytes);
  }
}

TEST(IsWhiteSpace, HoldsForTheWhiteSpacePropertyOnly) {
  struct Case {
    char32_t c;
    bool white_space;
  } cases[] = {
      {U'\t', true},   {U'\n', true},     {U'\v', true},  {U'\f', true},   {U'\r', true},
      {U' ', true},    {0x85, true},      {0xA0, true},   {0x1680, true},  {0x2000, true},
      {0x200A, true},  {0x2028, true},    {0x2029, true}, {0x202F, true},  {0x205F, true},
      {0x3000, true},  {0x00, false},     {0x08, false},  {0x0E, false},   {0x1C, false},
      {0x1F, false},   {U'a', false},     {0x7F, false},  {0x180E, false},  // Mongolian vowel separator: not since Unicode 6.3
      {0x200B, false},  // zero width space
      {0xFEFF, false},  // zero width no-break space (byte-order mark)
      {0xFFFD, false}, {0x10FFFF, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_white_space(c.c), c.white_space) << std::hex << std::uint32_t(c.c);
}

// The setup and speech code asked ICU; the fixed list must say the same.
TEST(IsWhiteSpace, AgreesWithIcuForEveryCodePoint) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))))
        << std::hex << std::uint32_t(c);
  }
}

TEST(TrimWhiteSpace, DropsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"", ""},
      {" ", ""},
      {" \t\n\v\f\r", ""},
      {"a", "a"},
      {"  a b  ", "a b"},  // inner white space stays
      {"\xC2\xA0" "a" "\xC2\xA0", "a"},  // U+00A0 no-break space
      {"\xE3\x80\x80" "a" "\xE3\x80\x80", "a"},  // U+3000 ideographic space
      {"\xC2\x85\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A" "a" "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", "a"},
      {"\xEF\xBB\xBF" "a" "\xEF\xBB\xBF",
       "\xEF\xBB\xBF" "a" "\xEF\xBB\xBF"},  // U+FEFF is not white space
      {"\xE2\x80\x8B" "a" "\xE2\x80\x8B",
       "\xE2\x80\x8B" "a" "\xE2\x80\x8B"},  // nor is U+200B
      {" \xE2\x80\x8B ", "\xE2\x80\x8B"},
      // Ill-formed bytes are text: they stop the trim and stay.
      {" \xFF ", "\xFF"},
      {"\xA0" "a" "\xA0",
       "\xA0" "a" "\xA0"},  // a lone continuation, not U+00A0
      {"a \xC2", "a \xC2"},  // a cut-off lead at the end
      {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
      {"\xE3\x80 ", "\xE3\x80"},
      {" \xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.expected) << bytes_of(c.text);
}

TEST(TrimWhiteSpace, ReturnsAViewIntoTheGivenText) {
  constexpr std::string_view TEXT = "\xC2\xA0 word \xE3\x80\x80";
  const std::string_view trimmed = trim_white_space(TEXT);
  EXPECT_EQ(trimmed, "word");
  EXPECT_EQ(trimmed.data(), TEXT.data() + 3);
}

}  // namespace
