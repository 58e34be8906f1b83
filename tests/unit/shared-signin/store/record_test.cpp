// The shared record: its rules, its text form, the reading rules of a
// stored text and the credential-store operations over an in-memory store.
#include "store/record.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "platform/vault.h"

namespace dorvo::signin {
namespace {

using platform::MemoryVault;

const std::string TOKEN = "abcdefghijklmnop";  // 16 bytes, the shortest allowed
constexpr char SERVICE[] = "dorvo-store-test";
constexpr char USER[] = "shared";

// Sets only what the credential-store operations in these tests use; folder, client and the other
// members keep their defaults. Tests pass a copy of their pointer, so they can look into the same
// vault behind the context's back.
SigninContext context_with(std::shared_ptr<MemoryVault> vault) {
  SigninContext ctx;
  ctx.service = SERVICE;
  ctx.user = USER;
  ctx.vault = std::move(vault);
  return ctx;
}

TEST(SharedRecordRules, UserIdAndTokenBoundaries) {
  struct Case {
    std::string user_id;
    std::string token;
    bool accepted;
  };
  // Lengths are tried on both sides of their limits: 64 and 65 for the user id, 15, 16 and 4096,
  // 4097 for the token. Tokens with a forbidden character are long enough otherwise, so the
  // character decides: the last one is 15 letters and a NUL, 16 bytes in all, which needs the
  // explicit length to survive.
  const Case cases[] = {
      {"u", TOKEN, true},
      {std::string(64, 'a'), TOKEN, true},
      {std::string(65, 'a'), TOKEN, false},
      {"", TOKEN, false},
      {"user.name", TOKEN, false},
      {"us\xC3\xA9r", TOKEN, false},  // a non-ASCII letter
      {"user name", TOKEN, false},
      {"Az09_-", TOKEN, true},
      {"u", std::string(15, 'a'), false},
      {"u", std::string(4096, 'a'), true},
      {"u", std::string(4097, 'a'), false},
      {"u", "abcdefgh ijklmnop", false},
      {"u", "abcdefgh\nijklmnop", false},
      {"u", "+-./=_~0123456789AZaz", true},
      {"u", std::string("abcdefghijklmno\0", 16), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user_id + " / " + c.token);
    const auto record = make_shared_record(c.user_id, c.token);
    // ASSERT ends the test at the first row that differs, and the trace above names that row. Rows
    // meant to be refused stop here, as they have no record to look into.
    ASSERT_EQ(record.has_value(), c.accepted);
    if (record) {
      EXPECT_EQ(record->v, 1);
      EXPECT_EQ(record->user_id, c.user_id);
      EXPECT_EQ(record->refresh_token, c.token);
    }
  }
}

TEST(SharedRecordRules, RefreshTokenCharacterSetIsExactlyTheListedOne) {
  const std::string allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-./=_~";
  // Goes through all 256 byte values, so an extra accepted byte is caught as well as a missing
  // one: 69 pass (52 letters, 10 digits, 7 signs) and 187 do not. The counter is an int because an
  // unsigned char would wrap from 255 to 0 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(is_refresh_token_char(static_cast<unsigned char>(c)),
              allowed.find(static_cast<char>(c)) != std::string::npos)
        << "byte " << c;
  }
}

TEST(SharedRecordRules, MadeRecordCarriesTheCurrentTime) {
  // Two clock readings around the call enclose the time in the record, so the test needs no fixed
  // clock and no tolerance.
  const auto before = now_millis();
  const auto record = make_shared_record("u", TOKEN);
  const auto after = now_millis();
  ASSERT_TRUE(record);
  EXPECT_GE(record->updated_at, before);
  EXPECT_LE(record->updated_at, after);
  // A present-day time in seconds has ten digits, about a thousand times below this bound, so a
  // clock in the wrong unit fails here even though the two comparisons above would still hold.
  EXPECT_GT(before, 1'600'000'000'000);  // whole milliseconds, not seconds
}

TEST(SharedRecordText, EncodesCompactlyInTheFixedOrder) {
  // Comparing the whole text pins the member order and the absence of spaces. The record is built
  // field by field, without make_shared_record, which allows a chosen time; a negative one is
  // written as it is.
  EXPECT_EQ(encode_shared_record({1, "user-1", TOKEN, 1700000000123}),
            R"({"v":1,"user_id":"user-1","refresh_token":"abcdefghijklmnop","updated_at":1700000000123})");
  EXPECT_EQ(encode_shared_record({1, "u", TOKEN, -5}),
            R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop","updated_at":-5})");
}

TEST(SharedRecordText, EncodedRecordReadsBackUnchanged) {
  const auto record = make_shared_record("Az09_-", "+-./=_~0123456789AZaz");
  ASSERT_TRUE(record);
  // Both sides are optionals, so this requires that a record was read and that it equals the first
  // one.
  EXPECT_EQ(parse_shared_record(encode_shared_record(*record)), record);
}

// The byte 0xFF occurs in no valid UTF-8 text, so the JSON writer cannot write this user_id. The
// failure comes back as a value, not as an exception, and a caller has to check for it.
TEST(SharedRecordText, WriterFailureGivesEmptyText) { EXPECT_EQ(encode_shared_record({1, "\xFF", TOKEN, 0}), ""); }

// Every row is the whole stored text; `expect` is the record it reads as,
// or none.
TEST(SharedRecordText, ReadingRules) {
  const std::string T = TOKEN;
  const SharedRecord full{1, "u1", T, 42};
  // A stored text without updated_at is still a record and reads with time 0; this is the expected
  // value for objects lacking that member and for arrays of three.
  const SharedRecord no_time{1, "u1", T, 0};
  struct Case {
    const char* what;
    std::string text;
    std::optional<SharedRecord> expect;
  };
  const Case cases[] = {
      {"object", R"({"v":1,"user_id":"u1","refresh_token":")" + T + R"(","updated_at":42})", full},
      {"other order", R"({"updated_at":42,"refresh_token":")" + T + R"(","user_id":"u1","v":1})", full},
      {"extra member skipped whatever its value",
       R"({"v":1,"x":{"v":2,"v":[1.5,null]},"user_id":"u1","refresh_token":")" + T + R"(","updated_at":42,"x":true})",
       full},
      {"no updated_at", R"({"v":1,"user_id":"u1","refresh_token":")" + T + R"("})", no_time},
      {"space around", " \t\r\n{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":\"" + T + "\"} \n", no_time},
      {"escapes decoded", R"({"v":1,"user_id":"\u0075\u0031","refresh_token":")" + T + R"("})", no_time},
      {"escape decodes to a space", R"({"v":1,"user_id":"u\u0020","refresh_token":")" + T + R"("})", std::nullopt},
      {"array of three", R"([1,"u1",")" + T + R"("])", no_time},
      {"array of four", R"([1,"u1",")" + T + R"(",42])", full},
      {"array of two", R"([1,"u1"])", std::nullopt},
      {"array of five", R"([1,"u1",")" + T + R"(",42,0])", std::nullopt},
      {"array, wrong types", R"(["u1",1,")" + T + R"("])", std::nullopt},
      {"array with a nested element", R"([1,"u1",")" + T + R"(",[42]])", std::nullopt},
      {"repeated user_id", R"({"v":1,"user_id":"u1","user_id":"u1","refresh_token":")" + T + R"("})", std::nullopt},
      {"repeated updated_at", R"({"v":1,"user_id":"u1","refresh_token":")" + T + R"(","updated_at":1,"updated_at":1})",
       std::nullopt},
      {"name in another case", R"({"V":1,"user_id":"u1","refresh_token":")" + T + R"("})", std::nullopt},
      {"name with a space", R"({"v":1,"user_id ":"u1","refresh_token":")" + T + R"("})", std::nullopt},
      {"missing refresh_token", R"({"v":1,"user_id":"u1"})", std::nullopt},
      {"version 2", R"({"v":2,"user_id":"u1","refresh_token":")" + T + R"("})", std::nullopt},
      {"version 0", R"({"v":0,"user_id":"u1","refresh_token":")" + T + R"("})", std::nullopt},
      {"version 256", R"({"v":256,"user_id":"u1","refresh_token":")" + T + R"("})", std::nullopt},
      {"version -1", R"({"v":-1,"user_id":"u1","refresh_token":")" + T + R"("})", std::nullopt},
      {"version as fraction", R"({"v":1.0,"user_id":"u1","refresh_token":")" + T + R"("})", std::nullopt},
      {"version with exponent", R"({"v":1e0,"user_id":"u1","refresh_token":")" + T + R"("})", std::nullopt},
      {"version as string", R"({"v":"1","user_id":"u1","refresh_token":")" + T + R"("})", std::nullopt},
      {"updated_at largest",
       R"({"v":1,"user_id":"u1","refresh_token":")" + T + R"(","updated_at":9223372036854775807})",
       SharedRecord{1, "u1", T, std::numeric_limits<std::int64_t>::max()}},
      {"updated_at one above",
       R"({"v":1,"user_id":"u1","refresh_token":")" + T + R"(","updated_at":9223372036854775808})", std::nullopt},
      {"updated_at smallest",
       R"({"v":1,"user_id":"u1","refresh_token":")" + T + R"(","updated_at":-9223372036854775808})",
       SharedRecord{1, "u1", T, std::numeric_limits<std::int64_t>::min()}},
      {"updated_at one below",
       R"({"v":1,"user_id":"u1","refresh_token":")" + T + R"(","updated_at":-9223372036854775809})", std::nullopt},
      {"updated_at fraction", R"({"v":1,"user_id":"u1","refresh_token":")" + T + R"(","updated_at":42.5})",
       std::nullopt},
      {"updated_at exponent", R"({"v":1,"user_id":"u1","refresh_token":")" + T + R"(","updated_at":4E1})",
       std::nullopt},
      {"updated_at null", R"({"v":1,"user_id":"u1","refresh_token":")" + T + R"(","updated_at":null})", std::nullopt},
      {"user_id as number", R"({"v":1,"user_id":7,"refresh_token":")" + T + R"("})", std::nullopt},
      {"user_id as object", R"({"v":1,"user_id":{},"refresh_token":")" + T + R"("})", std::nullopt},
      {"user_id breaks its rule", R"({"v":1,"user_id":"u.1","refresh_token":")" + T + R"("})", std::nullopt},
      {"token too short", R"({"v":1,"user_id":"u1","refresh_token":"abc"})", std::nullopt},
      {"top-level string", R"("text")", std::nullopt},
      {"top-level number", "1", std::nullopt},
      {"top-level null", "null", std::nullopt},
      {"top-level true", "true", std::nullopt},
      {"empty object", "{}", std::nullopt},
      {"empty text", "", std::nullopt},
      {"garbage after", R"({"v":1,"user_id":"u1","refresh_token":")" + T + R"("}x)", std::nullopt},
      {"second value after", R"({"v":1,"user_id":"u1","refresh_token":")" + T + R"("}{})", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":\"" + T + "\"}", std::nullopt},
      {"comment", "/**/{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":\"" + T + "\"}", std::nullopt},
      {"cut off", R"({"v":1,"user_id":"u1","refresh_token":")" + T, std::nullopt},
      // The JSON reader takes a NUL byte for the end of its input.
      {"NUL after", R"({"v":1,"user_id":"u1","refresh_token":")" + T + R"("})" + std::string(1, '\0'), std::nullopt},
      {"NUL and text after", R"({"v":1,"user_id":"u1","refresh_token":")" + T + R"("})" + std::string("\0junk", 5),
       std::nullopt},
      {"space then NUL after", R"({"v":1,"user_id":"u1","refresh_token":")" + T + R"("} )" + std::string("\0{}", 3),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // EXPECT lets the remaining rows run after a mismatch. Refused texts compare equal to nullopt,
    // so one line covers both outcomes.
    EXPECT_EQ(parse_shared_record(c.text), c.expect);
  }
}

TEST(SharedRecordVault, EntryNamesAndLimits) {
  auto vault = std::make_shared<MemoryVault>();
  const auto entry = vault_entry(vault, "svc", "shared");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->target(), "shared.svc");

  // The user name may hold 513 UTF-16 units. Below, 512 letters and one emoji are 513 characters
  // but 512 + 2 = 514 units, and are refused.
  EXPECT_TRUE(vault_entry(vault, "svc", std::string(513, 'u')));
  EXPECT_FALSE(vault_entry(vault, "svc", std::string(514, 'u')));
  // The target is user, ".", service: 6 + 1 + 32760 = 32767 units.
  EXPECT_TRUE(vault_entry(vault, std::string(32760, 's'), "shared"));
  // One more letter makes the target 6 + 1 + 32761 = 32768 units, past the limit.
  EXPECT_FALSE(vault_entry(vault, std::string(32761, 's'), "shared"));
  // Counted in UTF-16 units, as the peers' store counts: U+1F600 is two.
  EXPECT_FALSE(vault_entry(vault, "svc", std::string(512, 'u') + "\xF0\x9F\x98\x80"));
  // A missing vault is reported as an error when the entry is made, so it is not left for a later
  // load or store to meet.
  EXPECT_FALSE(vault_entry(nullptr, "svc", "shared"));
}

TEST(SharedRecordVault, StoreLoadDelete) {
  auto vault = std::make_shared<MemoryVault>();
  const auto ctx = context_with(vault);

  // The result has two layers: the outer one tells whether the store could be read, the inner one
  // whether a record is there. A vault without the entry is a success with nothing inside.
  auto empty = load_shared_record(ctx);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);

  const auto record = make_shared_record("u1", TOKEN);
  // The store operation takes the encoded text, not the record, so encoding comes first.
  ASSERT_TRUE(store_shared_record(ctx, encode_shared_record(*record)));
  // Read straight from the vault, not through load_shared_record, so a matching mistake in storing
  // and loading cannot hide. The label is the user, a dot and the service, like the target of the
  // entry above.
  const auto stored = vault->entry(SERVICE, USER);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->label, "shared.dorvo-store-test");
  EXPECT_EQ(stored->secret, encode_shared_record(*record));

  auto loaded = load_shared_record(ctx);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, record);

  ASSERT_TRUE(delete_shared_record(ctx));
  EXPECT_FALSE(vault->entry(SERVICE, USER));
  EXPECT_TRUE(delete_shared_record(ctx));  // nothing there: still success
}

TEST(SharedRecordVault, ForeignTextReadsAsAbsentAndStays) {
  auto vault = std::make_shared<MemoryVault>();
  const auto ctx = context_with(vault);
  // Well-formed JSON with an acceptable user id and token, so version 2 is the only reason for not
  // reading it as a record.
  const std::string foreign = R"({"v":2,"user_id":"u1","refresh_token":")" + TOKEN + R"("})";
  vault->store_raw(SERVICE, USER, foreign);
  auto loaded = load_shared_record(ctx);
  ASSERT_TRUE(loaded);
  // Text that breaks the reading rules counts as no record, not as an error, and loading leaves
  // the entry in place: the check below finds it byte for byte as it was put there.
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(vault->entry(SERVICE, USER)->secret, foreign);
}

TEST(SharedRecordVault, SecretThatIsNotUtf8IsAVaultError) {
  auto vault = std::make_shared<MemoryVault>();
  const auto ctx = context_with(vault);
  // Here the outer layer fails, unlike for foreign text: the secret is not valid UTF-8, so it is
  // an error of the store and a caller can tell it from an absent record.
  vault->store_raw(SERVICE, USER, "{\"v\":1,\xC0\xAF}");  // an overlong "/"
  EXPECT_FALSE(load_shared_record(ctx));
  vault->store_raw(SERVICE, USER, "\xED\xA0\x80");  // a lone surrogate
  EXPECT_FALSE(load_shared_record(ctx));
}

TEST(SharedRecordVault, StoreLimitIs2560BytesOfUtf16) {
  auto vault = std::make_shared<MemoryVault>();
  const auto ctx = context_with(vault);
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Case {
    const char* what;
    std::string text;
    bool stored;
  };
  // 2560 bytes are 1280 units of two bytes, and units are what counts, not UTF-8 bytes: 1280
  // two-byte letters take 2560 bytes in UTF-8 and still fit, while an emoji uses up two units.
  const Case cases[] = {
      {"1279 units", std::string(1279, 'a'), true},
      {"1280 units", std::string(1280, 'a'), true},
      {"1281 units", std::string(1281, 'a'), false},
      {"1278 + a pair = 1280", std::string(1278, 'a') + emoji, true},
      {"1279 + a pair = 1281", std::string(1279, 'a') + emoji, false},
      {"1280 two-byte letters",
       [] {
         std::string s;
         for (int i = 0; i < 1280; ++i) s += "\xC3\xA9";
         return s;
       }(),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Seeded again for every row, so a refused write can be seen to leave the old secret alone and
    // no row depends on the one before it.
    vault->store_raw(SERVICE, USER, "before");
    // Taken after the seeding and before the tested call, so a difference can only come from the
    // calls made after this point.
    const auto calls = vault->calls();
    const auto result = store_shared_record(ctx, c.text);
    EXPECT_EQ(result.has_value(), c.stored);
    EXPECT_EQ(vault->entry(SERVICE, USER)->secret, c.stored ? c.text : "before");
    if (!c.stored) {
      EXPECT_EQ(vault->calls(), calls);  // the store was never asked
    }
  }
}

TEST(SharedRecordVault, LongestRecordOfPresentDayFits) {
  // 53 fixed characters + 13 digits: the two texts may hold 1214 together.
  auto vault = std::make_shared<MemoryVault>();
  const auto ctx = context_with(vault);
  const std::int64_t now = 1'700'000'000'000;
  // 53 + 13 + 64 + 1150 = 1280 units, exactly the limit; one more token byte makes 1281. The
  // record rules allow tokens of up to 4096 bytes, so a record that make_shared_record accepts can
  // still be too long to store, and the result of the store call has to be checked.
  const SharedRecord fits{1, std::string(64, 'u'), std::string(1150, 't'), now};
  const SharedRecord over{1, std::string(64, 'u'), std::string(1151, 't'), now};
  EXPECT_EQ(encode_shared_record(fits).size(), 1280u);
  EXPECT_TRUE(store_shared_record(ctx, encode_shared_record(fits)));
  EXPECT_FALSE(store_shared_record(ctx, encode_shared_record(over)));
  // The refused longer record has not replaced the first one.
  EXPECT_EQ(*load_shared_record(ctx), fits);
}

TEST(SharedRecordVault, FailuresOfTheStoreAreErrorsWithItsText) {
  auto vault = std::make_shared<MemoryVault>();
  const auto ctx = context_with(vault);
  // From here on the vault's operations fail with this text; the load has to hand it on unchanged
  // and must not report an absent record.
  vault->fail_with("service went away");
  const auto loaded = load_shared_record(ctx);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "service went away");
  // The text need not be a record: storing checks its length but does not parse it, so the failure
  // here is the vault's own.
  EXPECT_FALSE(store_shared_record(ctx, "{}"));
  EXPECT_FALSE(delete_shared_record(ctx));
}

}  // namespace
}  // namespace dorvo::signin
