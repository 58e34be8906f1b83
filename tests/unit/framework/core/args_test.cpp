// Argument decoding by key, with the framework's fixed texts.
#include <limits>

#include "harness.h"

namespace dorvo::frame::test {
namespace {

// Each "take_T" command decodes the key "v" as T and answers the value
// (null for an optional that is not given).
template <class T>
void answer(Invoke& invoke) {
  // The outer layer of the result is success or error. For an optional T the decoded value is
  // itself an optional, empty when "v" is missing or null, so absence is an answer there and not
  // an error.
  auto v = invoke.arg<T>("v");
  if (!v) return invoke.reject(v.error());
  // The choice must fall at compile time: `**v` does not compile for a plain T such as float, and
  // the branch not taken is never instantiated.
  if constexpr (IsOptional<T>::value) {
    if (!*v) return invoke.resolve(nullptr);
    invoke.resolve(**v);
  } else {
    invoke.resolve(*v);
  }
}

// Returns true for each name it knows, also after a rejection, because the call is answered by
// then; false leaves the answer to the framework. A name added here needs a grant in
// SetUpTestSuite too, or the permission check refuses the call before it gets this far.
bool handler(Invoke& invoke) {
  const std::string& n = invoke.name();
  if (n == "take_string") answer<std::string>(invoke);
  else if (n == "take_f32") answer<float>(invoke);
  else if (n == "take_f64") answer<double>(invoke);
  else if (n == "take_u64") answer<std::uint64_t>(invoke);
  else if (n == "take_opt_string") answer<std::optional<std::string>>(invoke);
  else if (n == "take_opt_f32") answer<std::optional<float>>(invoke);
  else if (n == "take_opt_u64") answer<std::optional<std::uint64_t>>(invoke);
  else if (n == "take_view") answer<std::string_view>(invoke);
  else if (n == "take_opt_view") answer<std::optional<std::string_view>>(invoke);
  else if (n == "take_two") {
    auto a = invoke.arg<std::string>("a");
    // The comma runs the rejection and then yields true: the call counts as handled, and "b" is
    // never decoded.
    if (!a) return invoke.reject(a.error()), true;
    auto b = invoke.arg<std::string>("b");
    if (!b) return invoke.reject(b.error()), true;
    invoke.resolve(*a + *b);
  } else if (n == "no_args") invoke.resolve("ran");
  else return false;
  return true;
}

class Args : public ::testing::Test {
 protected:
  // The tests that use `app_` share one app and one page, so none of them may leave behind a
  // change that the next would notice.
  static void SetUpTestSuite() {
    TestAppOptions o;
    o.grants = grant_table({"take_string", "take_f32", "take_f64", "take_u64", "take_opt_string", "take_opt_f32",
                            "take_opt_u64", "take_view", "take_opt_view", "take_two", "no_args"});
    o.handler = handler;
    app_ = new TestApp(std::move(o));
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static TestApp* app_;
};
TestApp* Args::app_ = nullptr;

// One row of DecodeTable: a call and exactly one expected outcome. A row with a `value` leaves
// `error` empty, and the loop does not read it.
struct Case {
  std::string_view cmd;
  nlohmann::json args;
  // `std::nullopt` expects a rejection, while `nullptr` expects a call resolved with JSON null.
  // They look alike in the table and mean opposite outcomes.
  std::optional<nlohmann::json> value;  // resolved with, or else:
  std::string_view error;               // the reason after "invalid args `v` for command `CMD`: "
};

TEST_F(Args, DecodeTable) {
  // Some rows turn on number kinds. 0.1 as f32 comes back as the double nearest to 0.1f, which is
  // not 0.1; 1e300 lies above the largest float and becomes infinity. For u64, 2.0 is refused by
  // type although it is whole, and -1 by value although its type fits. An empty args object is
  // spelled `json::object()`, since `{}` would make a JSON null.
  const Case cases[] = {
      {"take_string", {{"v", "hi"}}, "hi", ""},
      {"take_string", {{"v", ""}}, "", ""},
      {"take_string", nlohmann::json::object(), std::nullopt, "command take_string missing required key v"},
      {"take_string", {{"v", 5}}, std::nullopt, "invalid type: integer `5`, expected a string"},
      {"take_string", {{"v", nullptr}}, std::nullopt, "invalid type: null, expected a string"},
      {"take_string", {{"v", nlohmann::json::object()}}, std::nullopt, "invalid type: map, expected a string"},
      {"take_string", {{"v", {1, 2}}}, std::nullopt, "invalid type: sequence, expected a string"},
      {"take_f32", {{"v", "fast"}}, std::nullopt, "invalid type: string \"fast\", expected f32"},
      {"take_f32", {{"v", 1}}, 1.0, ""},
      {"take_f32", {{"v", 0.1}}, static_cast<double>(0.1f), ""},  // single precision
      {"take_f32", {{"v", 1e300}}, std::numeric_limits<double>::infinity(), ""},
      {"take_f32", {{"v", false}}, std::nullopt, "invalid type: boolean `false`, expected f32"},
      {"take_f64", {{"v", 1000.5}}, 1000.5, ""},
      {"take_f64", {{"v", -3}}, -3.0, ""},
      {"take_f64", {{"v", 0.1}}, 0.1, ""},
      {"take_f64", {{"v", true}}, std::nullopt, "invalid type: boolean `true`, expected f64"},
      {"take_u64", {{"v", 0}}, 0u, ""},
      {"take_u64", {{"v", std::numeric_limits<std::uint64_t>::max()}}, std::numeric_limits<std::uint64_t>::max(), ""},
      {"take_u64", {{"v", -1}}, std::nullopt, "invalid value: integer `-1`, expected u64"},
      {"take_u64", {{"v", 1.5}}, std::nullopt, "invalid type: floating point `1.5`, expected u64"},
      {"take_u64", {{"v", 2.0}}, std::nullopt, "invalid type: floating point `2.0`, expected u64"},
      {"take_u64", {{"v", "7"}}, std::nullopt, "invalid type: string \"7\", expected u64"},
      {"take_opt_string", nlohmann::json::object(), nullptr, ""},
      {"take_opt_string", {{"v", nullptr}}, nullptr, ""},
      {"take_opt_string", {{"v", "x"}}, "x", ""},
      {"take_opt_string", {{"v", 1}}, std::nullopt, "invalid type: integer `1`, expected a string"},
      {"take_opt_f32", {{"v", nullptr}}, nullptr, ""},
      {"take_opt_f32", {{"v", 1.5}}, 1.5, ""},
      {"take_opt_f32", {{"v", "x"}}, std::nullopt, "invalid type: string \"x\", expected f32"},
      {"take_opt_u64", nlohmann::json::object(), nullptr, ""},
      {"take_opt_u64", {{"v", 12}}, 12u, ""},
      {"take_opt_u64", {{"v", -2}}, std::nullopt, "invalid value: integer `-2`, expected u64"},
      {"take_view", {{"v", "hi"}}, "hi", ""},
      {"take_view", {{"v", 5}}, std::nullopt, "invalid type: integer `5`, expected a string"},
      {"take_view", nlohmann::json::object(), std::nullopt, "command take_view missing required key v"},
      {"take_opt_view", {{"v", nullptr}}, nullptr, ""},
      {"take_opt_view", {{"v", "x"}}, "x", ""},
  };
  for (const auto& c : cases) {
    auto outcome = app_->call("main", std::string(c.cmd), c.args);
    // Names the row in a failure, as the loop itself has no trace.
    std::string where = std::string(c.cmd) + " " + c.args.dump();
    if (c.value) {
      EXPECT_TRUE(resolved_with(outcome, *c.value)) << where << " gave " << outcome.value.dump() << outcome.error;
    } else {
      // Rebuilds the full rejection, so a row states only its own reason: for `take_u64` with -1
      // the text ends in "`take_u64`: invalid value: integer `-1`, expected u64".
      std::string text = "invalid args `v` for command `" + std::string(c.cmd) + "`: " + std::string(c.error);
      EXPECT_TRUE(rejected_with(outcome, text)) << where;
    }
  }
}

// A long string member of the args object is read in place from the page
// message, not copied into the body: every decoder reads it as it would a
// short one, and the last of duplicate members still wins.
TEST_F(Args, LongStringsDecodeLikeShortOnes) {
  // The messages below are written by hand, so they must carry the key themselves; without it the
  // call would get no answer.
  const std::string key = app_->app().invoke_key();
  const std::string big(64 * 1024, 'Q');
  const std::string quoted = "\"" + big + "\"";
  // Takes the args as text and not as a JSON value, because a parsed object could not hold the
  // duplicate members that some cases send.
  auto send = [&](std::string_view cmd, const std::string& args) {
    // The page API's form, which is read in place.
    auto future = app_->backend().send_message("main", R"({"key":")" + key + R"(","cmd":")" + std::string(cmd) +
                                                           R"(","args":)" + args + "}");
    // An EXPECT, since an ASSERT returns without a value and this lambda has to return one.
    EXPECT_EQ(future.wait_for(ANSWER_WAIT), std::future_status::ready) << cmd << " " << args.substr(0, 80);
    return future.get();
  };
  // `error` owns its text here, unlike in Case, because some reasons quote the whole long string.
  struct LongCase {
    std::string_view cmd;
    std::string args;
    std::optional<nlohmann::json> value;
    std::string error;  // the reason, as for a short string
  } cases[] = {
      {"take_string", "{\"v\":" + quoted + "}", big, ""},
      {"take_view", "{\"v\":" + quoted + "}", big, ""},
      {"take_opt_view", "{\"v\":" + quoted + "}", big, ""},
      {"take_opt_string", "{\"v\":" + quoted + "}", big, ""},
      {"take_u64", "{\"v\":" + quoted + "}", std::nullopt, "invalid type: string " + quoted + ", expected u64"},
      {"take_opt_f32", "{\"v\":" + quoted + "}", std::nullopt, "invalid type: string " + quoted + ", expected f32"},
      {"take_view", "{\"v\":" + quoted + ",\"v\":\"short\"}", "short", ""},
      {"take_view", "{\"v\":\"short\",\"v\":" + quoted + "}", big, ""},
      {"take_view", "{\"v\":" + quoted + ",\"v\":7}", std::nullopt, "invalid type: integer `7`, expected a string"},
      {"take_opt_view", "{\"v\":" + quoted + ",\"v\":null}", nullptr, ""},
      {"take_two", "{\"a\":" + quoted + ",\"b\":\"!\"}", big + "!", ""},
      // Not read in place (an escape, a nested member): read as before.
      {"take_view", "{\"v\":\"\\u0051" + big + "\"}", "Q" + big, ""},
      {"take_string", "{\"w\":{\"v\":" + quoted + "},\"v\":\"x\"}", "x", ""},
  };
  for (const auto& c : cases) {
    auto outcome = send(c.cmd, c.args);
    if (c.value) {
      // Cut to 80 characters, or one failure would print 64 KiB of Q.
      EXPECT_TRUE(resolved_with(outcome, *c.value)) << c.cmd << " " << c.args.substr(0, 80) << " " << outcome.error;
    } else {
      EXPECT_TRUE(rejected_with(outcome, "invalid args `v` for command `" + std::string(c.cmd) + "`: " + c.error))
          << c.cmd << " " << c.args.substr(0, 80);
    }
  }
}

TEST_F(Args, FirstFailureStopsAndNamesItsKey) {
  // Both arguments are bad here, "a" missing and "b" a number, yet only "a" is reported: decoding
  // goes in the handler's order and stops at the first error.
  EXPECT_TRUE(rejected_with(app_->call("main", "take_two", {{"b", 1}}),
                            "invalid args `a` for command `take_two`: command take_two missing required key a"));
  EXPECT_TRUE(rejected_with(app_->call("main", "take_two", {{"a", "x"}, {"b", 1}}),
                            "invalid args `b` for command `take_two`: invalid type: integer `1`, expected a string"));
  // The unknown member "c" is ignored, so a page may send more than the command reads.
  EXPECT_TRUE(resolved_with(app_->call("main", "take_two", {{"a", "x"}, {"b", "y"}, {"c", 3}}), "xy"));
}

TEST_F(Args, RawBytesBodyFailsAtTheFirstPageArgument) {
  // Even an optional argument fails on a raw body. Taking it as absent would answer null and hide
  // that the page sent the wrong form.
  auto outcome = app_->backend().invoke_bytes("main", "take_opt_string", {1, 2, 3}).get();
  EXPECT_TRUE(rejected_with(
      outcome, "invalid args `v` for command `take_opt_string`: the call's body is raw bytes, not a JSON object"));
}

TEST_F(Args, CommandsWithoutPageArgumentsIgnoreTheBody) {
  // "no_args" never asks for an argument, so the form of the body is not looked at: raw bytes and
  // unrelated members both pass.
  EXPECT_TRUE(resolved_with(app_->backend().invoke_bytes("main", "no_args", {0xff, 0}).get(), "ran"));
  EXPECT_TRUE(resolved_with(app_->call("main", "no_args", {{"junk", {1, 2}}, {"more", nullptr}}), "ran"));
}

TEST_F(Args, RawBytesArriveIntact) {
  // Every length mod 3, so that each padding form of base64 is crossed.
  for (const std::vector<std::uint8_t>& bytes :
       {std::vector<std::uint8_t>{}, {0}, {0, 255}, {1, 2, 3}, {250, 251, 252, 253}}) {
    // Written by the handler on the app's loop and read here by the test. Declared before the app,
    // so it outlives the handler that refers to it.
    std::vector<std::uint8_t> seen;
    TestAppOptions o;
    o.grants = grant_table({"bytes"});
    o.handler = [&seen](Invoke& invoke) {
      // Stored before the reply, because the reply is what lets the test go on to read `seen`.
      // Were the body not bytes, `std::get` would throw and the call would come back rejected,
      // which the ASSERT below catches.
      seen = std::get<std::vector<std::uint8_t>>(invoke.body());
      invoke.resolve(nullptr);
      return true;
    };
    TestApp t(std::move(o));
    ASSERT_EQ(t.backend().invoke_bytes("main", "bytes", bytes).get().kind, CallOutcome::Kind::Resolved);
    EXPECT_EQ(seen, bytes);
  }
}

}  // namespace
}  // namespace dorvo::frame::test
