// The road of one page call: invoke key, permission check, routing, and
// exactly one reply.
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "framework/runtime.h"
#include "harness.h"

namespace dorvo::frame::test {
namespace {

using Kind = CallOutcome::Kind;

// Atomic, because the handler counts on the app's loop while the test reads from its own thread.
struct Counter {
  std::atomic<int> calls{0};
};

// A handler that answers "ok" to "ping" and counts its calls.
CommandHandler ping_handler(std::shared_ptr<Counter> counter) {
  // Captures the pointer by value, so the counter lives as long as the handler or the test needs
  // it.
  return [counter](Invoke& invoke) {
    // Counted before the name is looked at: a command the handler declines counts too. A count of
    // 0 therefore means that the handler was not called at all, not merely that "ping" did not
    // run.
    ++counter->calls;
    if (invoke.name() != "ping") return false;
    invoke.resolve("ok");
    return true;
  };
}

// Besides "main" there is "dorvo-game", which shows a granted page under a label that no grant
// covers. Its calls are refused although its address is right.
TestAppOptions ping_app(std::shared_ptr<Counter> counter, bool checks_app_commands = true) {
  TestAppOptions o;
  o.grants = grant_table({"ping", "plugin:app|version"}, checks_app_commands);
  o.handler = ping_handler(std::move(counter));
  WindowOptions second;
  second.label = "dorvo-game";
  second.address = WindowAddress::external(std::string(PANEL_PAGE));
  o.windows.push_back(second);
  return o;
}

// ---- invoke key ----

TEST(InvokeKey, MessagesWithoutTheRightKeyGetNoAnswerAndRunNothing) {
  auto counter = std::make_shared<Counter>();
  TestApp t(ping_app(counter));
  // As long as the real key, so that length alone does not give it away as wrong. The case with
  // "0" appended covers the reverse, a key that begins correctly and is too long.
  const std::string wrong_key(t.app().invoke_key().size(), '0');
  const std::string texts[] = {
      R"({"cmd":"ping","args":{}})",
      nlohmann::json{{"key", wrong_key}, {"cmd", "ping"}, {"args", nlohmann::json::object()}}.dump(),
      nlohmann::json{{"key", t.app().invoke_key() + "0"}, {"cmd", "ping"}}.dump(),
      nlohmann::json{{"key", 5}, {"cmd", "ping"}}.dump(),
      "not json at all",
      nlohmann::json::array({t.app().invoke_key(), "ping"}).dump(),
  };
  for (const auto& text : texts) {
    auto future = t.backend().send_message("main", text);
    // Even a call that gets no answer makes its future ready, with NoAnswer; silence is an outcome
    // here and not a timeout.
    ASSERT_EQ(future.wait_for(ANSWER_WAIT), std::future_status::ready) << text;
    EXPECT_EQ(future.get().kind, Kind::NoAnswer) << text;
  }
  EXPECT_EQ(counter->calls, 0);
  // The control: the same app still answers a proper call, so the zero above comes from the key
  // and not from a dead loop or a broken handler.
  EXPECT_TRUE(resolved_with(t.call("main", "ping"), "ok"));
  EXPECT_EQ(counter->calls, 1);
}

TEST(InvokeKey, IsRandomAndLongEnough) {
  // Both apps are alive together, so the keys must differ between apps of one process and not just
  // between runs.
  TestApp a, b;
  EXPECT_EQ(a.app().invoke_key().size(), 32u);  // 128 bits in hex
  EXPECT_NE(a.app().invoke_key(), b.app().invoke_key());
}

TEST(InvokeKey, KeyedButMalformedMessagesAreRejected) {
  auto counter = std::make_shared<Counter>();
  TestApp t(ping_app(counter));
  const std::string key = t.app().invoke_key();
  // Every message has the right key, and that alone turns silence into an error text. Each breaks
  // another member: "cmd" missing, "args" an array, "bytes" not base64.
  struct Case {
    nlohmann::json message;
    std::string_view error;
  } cases[] = {
      {{{"key", key}}, "malformed page message: \"cmd\" must be a string"},
      {{{"key", key}, {"cmd", "ping"}, {"args", {1, 2}}}, "malformed page message: \"args\" must be an object"},
      {{{"key", key}, {"cmd", "ping"}, {"bytes", "***"}}, "malformed page message: \"bytes\" is not valid base64"},
  };
  for (const auto& c : cases) {
    auto future = t.backend().send_message("main", c.message.dump());
    EXPECT_TRUE(rejected_with(future.get(), c.error)) << c.message.dump();
  }
  EXPECT_EQ(counter->calls, 0);
}

// The body as the handler sees it, with the kind of every value, so that
// 0 as unsigned and as signed, or 1 and 1.0, tell apart.
std::string typed_text(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  // Recursive; the comma after the last member does no harm, since the text is only compared and
  // never parsed. For example {"a":0,"b":[-5,1.0]} becomes {"a":u0,"b":[i-5,f1.0,],}.
  std::string out;
  switch (value.type()) {
    case T::object:
      out += "{";
      for (const auto& [key, member] : value.items())
        out += nlohmann::json(key).dump() + ":" + typed_text(member) + ",";
      return out + "}";
    case T::array:
      out += "[";
      for (const auto& member : value) out += typed_text(member) + ",";
      return out + "]";
    case T::number_unsigned: return "u" + value.dump();
    case T::number_integer: return "i" + value.dump();
    case T::number_float: return "f" + value.dump();
    default: return value.dump();
  }
}

TEST(InvokeKey, ThePageApisOwnFormReadsLikeAnyOtherText) {
  TestAppOptions o;
  o.grants = grant_table({"echo"});
  // Sends back what it was given, so that two ways of reading a message can be compared by their
  // answers. Args go back as typed text, because JSON equality would let 1 and 1.0 pass as the
  // same.
  o.handler = [](Invoke& invoke) {
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&invoke.body()))
      invoke.resolve({{"cmd", invoke.name()}, {"bytes", *bytes}});
    else invoke.resolve({{"cmd", invoke.name()}, {"args", typed_text(std::get<nlohmann::json>(invoke.body()))}});
    return true;
  };
  TestApp t(std::move(o));
  const std::string key = t.app().invoke_key();
  // Left open after "cmd": each case adds its own members and the closing brace, which lets it
  // place duplicates, cut-off text or stray bytes exactly where it wants them.
  const std::string head = R"({"key":")" + key + R"(","cmd":"echo")";
  // Long enough to be read in place from the message.
  const std::string big = "\"" + std::string(20000, 'z') + "\"";
  // Forty arrays inside each other, with 1 in the innermost.
  std::string deep = "{\"d\":";
  for (int i = 0; i < 40; ++i) deep += "[";
  deep += "1";
  for (int i = 0; i < 40; ++i) deep += "]";
  deep += "}";
  // The numbers sit at the edges of the integer types: 18446744073709551615 is the largest
  // unsigned 64-bit value, and one more no longer fits, yet both must be accepted. 1e-400 is too
  // small for a double and still reads, while 1e400 is too large and is rejected. Where NUL bytes
  // are part of a case, the string is built with an explicit length, since a literal alone would
  // end at the first one.
  struct Case {
    std::string text;  // as JSON.stringify writes it, or close to it
    Kind kind;
  } cases[] = {
      {head + "}", Kind::Resolved},
      {head + R"(,"args":{}})", Kind::Resolved},
      {head + R"(,"args":{"n":1}})", Kind::Resolved},
      {head + R"(,"args":{"a":0,"b":-0,"c":-5,"d":18446744073709551615,"e":-9223372036854775808}})", Kind::Resolved},
      {head + R"(,"args":{"a":18446744073709551616}})", Kind::Resolved},
      {head + R"(,"args":{"a":-9223372036854775809}})", Kind::Resolved},
      {head + R"(,"args":{"a":123456789012345678901234567890}})", Kind::Resolved},
      {head + R"(,"args":{"a":1.5,"b":1e5,"c":2E-3,"d":-0.0,"e":0.1,"f":1.7976931348623157e308,"g":-2.5e-300}})",
       Kind::Resolved},
      {head + R"(,"args":{"a":1e-400}})", Kind::Resolved},
      {head + R"(,"args":{"a":4.9e-324}})", Kind::Resolved},
      // Beyond double: arguments that cannot be read, answered as such.
      {head + R"(,"args":{"a":1e400}})", Kind::Rejected},
      {head + R"(,"args":{"a":[1,[2,[3]],{"b":null}],"t":true,"f":false,"s":"x y","e":""}})", Kind::Resolved},
      {head + R"(,"args":{ "a" : [ 1 , 2 ] ,"b":{ } }})", Kind::Resolved},
      {head + R"(,"args":{"dup":1,"dup":{"x":2}}})", Kind::Resolved},
      {head + R"(,"args":{"s":"caf\u00e9 \"q\" \\ \/","t":"tab\there","u":"\ud83d\ude00"}})", Kind::Resolved},
      {head + R"(,"args":{"s":"\ud83d"}})", Kind::Resolved},  // a lone surrogate: U+FFFD
      {head + ",\"args\":{\"s\":\"caf\xc3\xa9\"}}", Kind::Resolved},
      {head + ",\"args\":{\"s\":\"\xff\"}}", Kind::Rejected},  // not UTF-8
      {head + ",\"args\":{\"s\":\"a\x7f\"}}", Kind::Resolved},
      {head + ",\"args\":" + deep + "}", Kind::Resolved},
      {head + R"(,"args":{"n":01}})", Kind::Rejected},
      {head + R"(,"args":{"n":1,}})", Kind::Rejected},
      {head + R"(,"args":{"n":1.}})", Kind::Rejected},
      {head + R"(,"args":{"n":tru}})", Kind::Rejected},
      // Text after the JSON: nothing of it runs, but the keyed call is answered.
      {head + R"(,"args":{"n":1}})" + std::string("\0", 1), Kind::Rejected},
      {head + R"(,"args":{"n":1}})" + std::string("\0junk", 5), Kind::Rejected},
      {head + R"(,"args":{"n":1})" + std::string("\0", 1) + "}", Kind::Rejected},
      {head + "}" + std::string("\0", 1), Kind::Rejected},
      {head + R"(,"args":{"n":1}} x)", Kind::Rejected},
      {std::string("\0", 1) + head + "}", Kind::NoAnswer},
      {head + R"(,"args":{"n":1}})" + " ", Kind::Resolved},  // not the page API's form, still valid JSON
      {head + R"(,"args":{"n":1},"args":{"m":2}})", Kind::Resolved},  // the last member counts
      {head + R"(,"args":{"s":)" + big + R"(,"n":1}})", Kind::Resolved},
      {head + R"(,"args":{"s":)" + big + R"(,"s":2}})", Kind::Resolved},
      {head + R"(,"args":{"s":1,"s":)" + big + R"(}})", Kind::Resolved},
      {head + R"(,"args":{"a":)" + big + R"(,"b":)" + big + R"(,"a":{"c":)" + big + R"(}}})", Kind::Resolved},
      {head + R"(,"args":{"s":)" + big + R"(,"n":01}})", Kind::Rejected},
      {head + R"(,"args":{"s":)" + big + R"(},"args":{"m":2}})", Kind::Resolved},
      {head + R"(,"args":[1]})", Kind::Rejected},
      {head + R"(,"bytes":"AAEC/w=="})", Kind::Resolved},
      {head + R"(,"bytes":"AAEC/w=="})" + std::string("\0", 1), Kind::Rejected},
      {head + R"(,"bytes":"***"})", Kind::Rejected},
      {head + R"(,"bytes":"AAE"})", Kind::Rejected},
      {head + R"(,"args":{},"bytes":"AAEC"})", Kind::Rejected},
      {R"({"key":")" + key + R"(","cmd":"ec\u0068o","args":{}})", Kind::Resolved},
      {R"({"key":")" + key + R"(","cmd":5,"args":{}})", Kind::Rejected},
      // With two "key" members the last one counts.
      {R"({"key":"wrong","cmd":"echo","args":{},"key":")" + key + R"("})", Kind::Resolved},
      {head + R"(,"args":{},"key":"wrong"})", Kind::NoAnswer},
      {R"({"key":")" + std::string(key.size(), '0') + R"(","cmd":"echo","args":{}})", Kind::NoAnswer},
  };
  // Waits with a limit and reports the text on failure. An EXPECT again, because the lambda
  // returns a value.
  auto outcome = [&](const std::string& text) {
    auto future = t.backend().send_message("main", text);
    EXPECT_EQ(future.wait_for(ANSWER_WAIT), std::future_status::ready) << text;
    return future.get();
  };
  for (const auto& c : cases) {
    // A leading space keeps the text out of the page API's form: the same
    // message, read the general way.
    CallOutcome fast = outcome(c.text);
    // JSON allows space before a value, so the added space changes how the message is read but not
    // what it means.
    CallOutcome general = outcome(" " + c.text);
    EXPECT_EQ(fast.kind, c.kind) << c.text;
    // The first check pins the kind; this one and the next two demand that both ways of reading
    // agree on everything a page can see. A difference in value shows up even where the expected
    // kind is right for both.
    EXPECT_EQ(fast.kind, general.kind) << c.text;
    EXPECT_EQ(fast.error, general.error) << c.text;
    EXPECT_EQ(fast.value.dump(), general.value.dump()) << c.text;
  }
}

// JSON.stringify writes a string cut inside a surrogate pair with a lone
// surrogate escape; each one reads as U+FFFD, as TextEncoder encodes it.
TEST(InvokeKey, LoneSurrogateEscapesReadAsTheReplacementCharacter) {
  TestAppOptions o;
  o.grants = grant_table({"echo"});
  // Returns the args object itself, so a case can compare real strings and keys after the
  // replacement.
  o.handler = [](Invoke& invoke) {
    invoke.resolve(std::get<nlohmann::json>(invoke.body()));
    return true;
  };
  TestApp t(std::move(o));
  const std::string head = R"({"key":")" + t.app().invoke_key() + R"(","cmd":"echo","args":)";
  // U+FFFD as UTF-8, written in bytes so that it does not hang on the encoding of the source file.
  const std::string FFFD = "\xef\xbf\xbd";
  const std::string GRIN = "\xf0\x9f\x98\x80";  // U+1F600
  struct Case {
    std::string args;  // the args object's JSON text
    nlohmann::json value;
  } cases[] = {
      {R"({"s":"\ud83d"})", {{"s", FFFD}}},
      {R"({"s":"aaa\ud83d"})", {{"s", "aaa" + FFFD}}},
      {R"({"s":"\udc00x"})", {{"s", FFFD + "x"}}},
      {R"({"s":"\uDBFF\u0041"})", {{"s", FFFD + "A"}}},
      {R"({"s":"\ude00\ud83d"})", {{"s", FFFD + FFFD}}},
      {R"({"s":"\ud83d\ud83d\ude00"})", {{"s", FFFD + GRIN}}},
      {R"({"s":"\ud83d\ude00"})", {{"s", GRIN}}},  // a whole pair stays whole
      // An escaped backslash before "ud83d" is no escape of a surrogate.
      {R"({"s":"\\ud83d"})", {{"s", "\\ud83d"}}},
      {R"({"\ud800":1,"t":["\udfff"]})", {{FFFD, 1}, {"t", {FFFD}}}},
  };
  for (const auto& c : cases) {
    // Each case goes through both ways of reading: the page API's form, and the same text behind a
    // space.
    for (const std::string& text : {head + c.args + "}", " " + head + c.args + "}"}) {
      auto future = t.backend().send_message("main", text);
      ASSERT_EQ(future.wait_for(ANSWER_WAIT), std::future_status::ready) << text;
      EXPECT_TRUE(resolved_with(future.get(), c.value)) << text;
    }
  }
}

// Every call that carries the process's key gets an answer, also when the
// rest of its text cannot be read; without the key it gets none.
TEST(InvokeKey, AKeyedCallThatCannotBeReadIsAnsweredWithWhatIsWrong) {
  auto counter = std::make_shared<Counter>();
  TestApp t(ping_app(counter));
  const std::string key = t.app().invoke_key();
  const std::string head = R"({"key":")" + key + R"(","cmd":"ping")";
  // The two texts tell how far the damage reaches. If only the args are broken and the message
  // around them can still be followed, "args" is named; if the message itself is broken, cut short
  // or followed by junk, it is not JSON as a whole.
  constexpr std::string_view ARGS_UNREADABLE = "malformed page message: \"args\" is not valid JSON";
  constexpr std::string_view NOT_JSON = "malformed page message: not valid JSON";
  // Order of the checks: the key first, then "cmd", then "args". With a wrong key the broken args
  // are not reported, and with "cmd" set to 5 the answer is about "cmd" although the args are just
  // as unreadable.
  struct Case {
    std::string text;
    std::optional<std::string_view> error;  // nullopt: no answer
  } cases[] = {
      {head + R"(,"args":{"n":01}})", ARGS_UNREADABLE},
      {head + ",\"args\":{\"s\":\"\xc3\"}}", ARGS_UNREADABLE},
      {head + R"(,"args":{"n":1}})" + std::string("\0junk", 5), NOT_JSON},
      {head + R"(,"args":{"n":1})" + std::string("\0", 1) + "}", NOT_JSON},
      {head + R"(,"x":01,"args":{}})", NOT_JSON},
      {head + R"(,"args":{})", NOT_JSON},  // cut short
      {R"({"key":")" + key + R"(","cmd":5,"args":{"n":01}})", "malformed page message: \"cmd\" must be a string"},
      {R"({"key":")" + key + R"(","args":{"n":01}})", "malformed page message: \"cmd\" must be a string"},
      {R"({"key":"wrong","cmd":"ping","args":{"n":01}})", std::nullopt},
      {R"({"key":")" + key + R"(\ud800","cmd":"ping","args":{"n":01}})", std::nullopt},
      {R"({"cmd":"ping","args":{"n":01}})", std::nullopt},
      {R"({"key":)" + key + R"(,"cmd":"ping","args":{}})", std::nullopt},  // the key is no string
      {R"(["key",")" + key + R"("])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto future = t.backend().send_message("main", c.text);
    ASSERT_EQ(future.wait_for(ANSWER_WAIT), std::future_status::ready) << c.text;
    CallOutcome outcome = future.get();
    if (c.error) EXPECT_TRUE(rejected_with(outcome, *c.error)) << c.text;
    else EXPECT_EQ(outcome.kind, Kind::NoAnswer) << c.text;
  }
  // None of these messages may reach the handler, whether it was answered or not.
  EXPECT_EQ(counter->calls, 0);
}

// ---- permission check ----

TEST(Permission, OriginAndLabelDecide) {
  // Address and label must both fit one grant. By address, another scheme, port or host fails,
  // also a host that merely begins with the granted one. By label, the star may match nothing, so
  // "dorvo-battle-" passes while "dorvo-battle" lacks the hyphen; "Main" fails by case and "main2"
  // because a glob without a star must match the whole label.
  struct Case {
    std::string_view url;
    std::string_view label;
    bool passes;
  } cases[] = {
      {"dorvo://localhost/index.html", "main", true},
      // Loopback names are open to every local user: remote, never local.
      {"http://dorvo.localhost/index.html", "main", false},
      {"https://dorvo.localhost/", "dorvo-battle-1", false},
      {"http://dorvo.localhost:8080/", "main", false},
      {"https://localhost/", "main", false},
      {"dorvo://localhost/index.html", "dorvo-game", false},  // labels bind local grants too
      {"https://panel.example.com/app/cold-chain?x=1#y", "main", true},
      {"https://panel.example.com/", "dorvo-battle-", true},
      {"https://panel.example.com/", "dorvo-battle", false},
      {"https://panel.example.com/", "Main", false},
      {"https://panel.example.com/", "main2", false},
      {"http://panel.example.com/", "main", false},
      {"https://panel.example.com:8443/", "main", false},
      {"https://other.example.com/", "main", false},
      {"https://panel.example.com.evil.test/", "main", false},
      {"dorvo://elsewhere/index.html", "main", false},
      {"not an address", "main", false},
  };
  auto counter = std::make_shared<Counter>();
  TestAppOptions o = ping_app(counter);
  // Each label in the table needs a window to call from. These get no address of their own,
  // because every case sets one before its call.
  WindowOptions battle;
  battle.label = "dorvo-battle-";
  WindowOptions battle1;
  battle1.label = "dorvo-battle-1";
  WindowOptions nohyphen;
  nohyphen.label = "dorvo-battle";
  WindowOptions upper;
  upper.label = "Main";
  WindowOptions main2;
  main2.label = "main2";
  for (auto* w : {&battle, &battle1, &nohyphen, &upper, &main2}) o.windows.push_back(*w);
  TestApp t(std::move(o));
  for (const auto& c : cases) {
    // Set before each call, since the check goes by the address the window shows at that moment.
    t.backend().set_url(std::string(c.label), std::string(c.url));
    auto outcome = t.call(std::string(c.label), "ping");
    if (c.passes) EXPECT_TRUE(resolved_with(outcome, "ok")) << c.url << " in " << c.label;
    else EXPECT_TRUE(rejected_with(outcome, "Command ping not allowed by ACL")) << c.url << " in " << c.label;
  }
}

TEST(Permission, APageThatNavigatesIsCheckedAgainstItsNewOrigin) {
  auto counter = std::make_shared<Counter>();
  TestAppOptions o = ping_app(counter);
  WindowOptions battle;
  battle.label = "dorvo-battle-1";
  o.windows.push_back(battle);
  TestApp t(std::move(o));
  const std::string refused = "Command ping not allowed by ACL";
  // The steps build on each other: each starts from the page the step before left in that window,
  // so their order matters. Returning to PANEL_PAGE after a refusal shows that a refusal does not
  // stick, and the reverse shows that a permission does not either.
  struct Step {
    std::string_view label;
    std::string_view url;
    bool passes;
  } steps[] = {
      {"main", PANEL_PAGE, true},
      {"main", "https://other.example.com/app", false},
      {"main", PANEL_PAGE, true},
      {"main", "https://panel.example.com/elsewhere#x", true},
      {"main", "https://panel.example.com.evil.test/app/cold-chain?standalone=1", false},
      {"main", "dorvo://localhost/index.html", true},
      {"main", "dorvo://localhost.evil.test/index.html", false},
      {"main", "not an address", false},
      {"main", PANEL_PAGE, true},
      // Each window by its own page, calls interleaved.
      {"dorvo-battle-1", "https://other.example.com/", false},
      {"main", PANEL_PAGE, true},
      {"dorvo-battle-1", PANEL_PAGE, true},
      {"main", "https://other.example.com/", false},
      {"dorvo-battle-1", PANEL_PAGE, true},
  };
  for (const auto& step : steps) {
    t.backend().set_url(std::string(step.label), std::string(step.url));
    // Called twice, so that a repeated call at an unchanged address gets the same verdict as the
    // first.
    for (int call = 0; call < 2; ++call) {
      auto outcome = t.call(std::string(step.label), "ping");
      if (step.passes) EXPECT_TRUE(resolved_with(outcome, "ok")) << step.url << " in " << step.label;
      else EXPECT_TRUE(rejected_with(outcome, refused)) << step.url << " in " << step.label;
    }
  }
}

TEST(Permission, RefusalNamesTheWholeKeyAndRunsNothing) {
  auto counter = std::make_shared<Counter>();
  TestApp t(ping_app(counter));
  EXPECT_TRUE(rejected_with(t.call("main", "plugin:window|close"), "Command plugin:window|close not allowed by ACL"));
  EXPECT_TRUE(rejected_with(t.call("main", "PING"), "Command PING not allowed by ACL"));
  // Names are compared as they are, without trimming. The text has two spaces because the first
  // belongs to the name.
  EXPECT_TRUE(rejected_with(t.call("main", "ping "), "Command ping  not allowed by ACL"));
  EXPECT_EQ(counter->calls, 0);
}

TEST(Permission, DeniedTableWinsOverAllowed) {
  auto counter = std::make_shared<Counter>();
  TestAppOptions o = ping_app(counter);
  // "pong" starts with the very grants of "ping", so the denied table is the only difference
  // between them.
  o.grants.allowed["pong"] = o.grants.allowed["ping"];
  // "ping" denied for main only; "pong" denied for another window only.
  o.grants.denied["ping"] = {remote_grant(REMOTE_ORIGIN, {"main"})};
  // A denial is matched by origin and window like a grant. "elsewhere" does not fit "main", so
  // this entry must leave the call from "main" alone; the mere presence of a key in `denied` is
  // not enough to refuse it.
  o.grants.denied["pong"] = {remote_grant(REMOTE_ORIGIN, {"elsewhere"})};
  // Replaces the handler from `ping_app`, which would decline "pong" and hide the result of the
  // check. The count of 1 then proves that the denied "ping" never got here.
  o.handler = [counter](Invoke& invoke) {
    ++counter->calls;
    invoke.resolve(invoke.name());
    return true;
  };
  TestApp t(std::move(o));
  EXPECT_TRUE(rejected_with(t.call("main", "ping"), "Command ping not allowed by ACL"));
  EXPECT_TRUE(resolved_with(t.call("main", "pong"), "pong"));
  EXPECT_EQ(counter->calls, 1);
}

TEST(Permission, AppCommandsSkipTheCheckOnlyWhenTheTableSaysSo) {
  auto counter = std::make_shared<Counter>();
  TestApp off(ping_app(counter, /*checks_app_commands=*/false));
  // Wrong by address as well as by label, so "ping" can pass only because the check is skipped.
  off.backend().set_url("dorvo-game", "https://other.example.com/");
  EXPECT_TRUE(resolved_with(off.call("dorvo-game", "ping"), "ok"));
  // Plugin commands are checked whatever the flag says.
  EXPECT_TRUE(rejected_with(off.call("dorvo-game", "plugin:app|version"),
                            "Command plugin:app|version not allowed by ACL"));

  // The same call with the flag on is refused, which ties the result above to the flag.
  TestApp on(ping_app(counter, /*checks_app_commands=*/true));
  on.backend().set_url("dorvo-game", "https://other.example.com/");
  EXPECT_TRUE(rejected_with(on.call("dorvo-game", "ping"), "Command ping not allowed by ACL"));
}

// ---- routing ----

TEST(Routing, FixedTextsForWhatNobodyHandles) {
  auto counter = std::make_shared<Counter>();
  TestAppOptions o = ping_app(counter);
  // Replaces the table from `ping_app`. The commands nobody handles must be granted all the same,
  // or the permission check would answer first and routing would never be reached.
  o.grants = grant_table({"ping", "fenu_devtools", "plugin:tray|new", "plugin:window|set_title", "plugin:image|new",
                          "plugin:menu|new", "plugin:nope"});
  TestApp t(std::move(o));
  // The key splits at the bar: an unknown plugin is named by the part before it, and a known
  // plugin's unknown command by the part after it. "plugin:nope" has no bar, so the rest counts as
  // the plugin's name.
  EXPECT_TRUE(rejected_with(t.call("main", "plugin:tray|new"), "plugin tray not found"));
  EXPECT_TRUE(rejected_with(t.call("main", "plugin:window|set_title"), "Command set_title not found"));
  EXPECT_TRUE(rejected_with(t.call("main", "plugin:image|new"), "Command new not found"));
  EXPECT_TRUE(rejected_with(t.call("main", "plugin:menu|new"), "Command new not found"));
  EXPECT_TRUE(rejected_with(t.call("main", "plugin:nope"), "plugin nope not found"));
  EXPECT_EQ(counter->calls, 0);  // plugin keys never reach the app's handler
  // Here the handler was asked and returned false, which is why the count rises to 1 although
  // nothing ran.
  EXPECT_TRUE(rejected_with(t.call("main", "fenu_devtools"), "Command fenu_devtools not found"));
  EXPECT_EQ(counter->calls, 1);
}

TEST(Routing, HandlerSeesTheCallingWindowAndName) {
  TestAppOptions o;
  o.grants = grant_table({"who"});
  o.handler = [](Invoke& invoke) {
    // The name and both labels go into one answer, so a single comparison covers what the handler
    // is told about its caller.
    invoke.resolve({{"name", invoke.name()}, {"window", invoke.window().label()}, {"webview", invoke.webview_label()}});
    return true;
  };
  TestApp t(std::move(o));
  EXPECT_TRUE(resolved_with(t.call("main", "who"), {{"name", "who"}, {"window", "main"}, {"webview", "main"}}));
}

// ---- exactly one reply ----

TEST(Reply, TheFirstAnswerWins) {
  TestAppOptions o;
  o.grants = grant_table({"twice"});
  // Shared and atomic, because the handler writes it on the loop after the first `resolve` may
  // already have woken the test.
  auto answered_after = std::make_shared<std::atomic<bool>>(false);
  o.handler = [answered_after](Invoke& invoke) {
    invoke.resolve(1);
    invoke.reject("second");
    invoke.resolve(3);
    *answered_after = invoke.reply().answered();
    return true;
  };
  TestApp t(std::move(o));
  EXPECT_TRUE(resolved_with(t.call("main", "twice"), 1));
  // The answer arrives while the handler may still be at its second reply. This task can run only
  // after the handler is done, so the flag below is final.
  t.backend().run_on_main([] {});  // the handler has returned
  EXPECT_TRUE(*answered_after);
}

TEST(Reply, HandledButNeverAnsweredLeavesTheCallUnanswered) {
  TestAppOptions o;
  o.grants = grant_table({"silent"});
  // True claims the command, so "not found" is not sent either. `call` reports a timeout as a
  // failure of its own, so a pass means that NoAnswer really came from the framework.
  o.handler = [](Invoke&) { return true; };
  TestApp t(std::move(o));
  EXPECT_EQ(t.call("main", "silent").kind, Kind::NoAnswer);
}

TEST(Reply, AnswerFromAWorkerThreadArrives) {
  TestAppOptions o;
  o.grants = grant_table({"later"});
  o.handler = [](Invoke& invoke) {
    // The thread takes a copy, because the reference is good only until the handler returns, and a
    // detached thread may run later than that.
    std::thread([invoke] { invoke.resolve("from worker"); }).detach();
    return true;
  };
  TestApp t(std::move(o));
  EXPECT_TRUE(resolved_with(t.call("main", "later"), "from worker"));
}

// A call kept unanswered past its handler, as a task still at work keeps it.
struct Held {
  // The handler stores the call on the app's loop while the test uses it from its own thread.
  std::mutex mutex;
  std::optional<Invoke> invoke;
};

CommandHandler holding_handler(std::shared_ptr<Held> held) {
  return [held](Invoke& invoke) {
    std::lock_guard lock(held->mutex);
    // The stored copy keeps the call open: without it the handler's return would leave nobody to
    // answer, and the call would end as NoAnswer at once.
    held->invoke = invoke;
    return true;
  };
}

TEST(Reply, AnswerForAWindowThatIsGoneIsDropped) {
  auto held = std::make_shared<Held>();
  TestAppOptions o;
  o.grants = grant_table({"hold"});
  o.handler = holding_handler(held);
  WindowOptions battle;
  battle.label = "dorvo-battle-1";
  o.windows.push_back(battle);
  TestApp t(std::move(o));
  // The window was given no address, so it gets one here that passes the check, through the local
  // grant for "dorvo-battle-*".
  t.backend().set_url("dorvo-battle-1", "dorvo://localhost/index.html");
  // Not `call`, which would wait for an answer that cannot come yet.
  auto future = t.backend().invoke("dorvo-battle-1", "hold");
  t.backend().run_on_main([] {});  // the call has reached the handler
  // The order is the point of the test: the call is pending first, then its window goes, and only
  // then is it answered.
  t.backend().fire_window_event("dorvo-battle-1", WindowEvent{WindowEvent::Kind::Destroyed});
  {
    std::lock_guard lock(held->mutex);
    ASSERT_TRUE(held->invoke.has_value());
    held->invoke->resolve("too late");
    // Drops the last copy the test holds, so nothing keeps the call open after the late answer.
    held->invoke.reset();
  }
  ASSERT_EQ(future.wait_for(ANSWER_WAIT), std::future_status::ready);
  EXPECT_EQ(future.get().kind, Kind::NoAnswer);
}

TEST(Reply, ThrowingHandlerIsAnsweredAndTheLoopGoesOn) {
  TestAppOptions o;
  o.grants = grant_table({"throw", "ping"});
  o.handler = [](Invoke& invoke) -> bool {
    if (invoke.name() == "throw") throw std::runtime_error("bad");
    invoke.resolve("ok");
    return true;
  };
  TestApp t(std::move(o));
  EXPECT_TRUE(rejected_with(t.call("main", "throw"), "command failed: bad"));
  // A second command after the exception: the loop that caught it must still take calls.
  EXPECT_TRUE(resolved_with(t.call("main", "ping"), "ok"));
}

// The command's task, by its name after "task_": each throws at another
// moment, or answers first.
asio::awaitable<void> command_task(Invoke call) {
  // Cuts the five characters of "task_", so the name must start with that prefix; the handler
  // below checks it before it spawns. The call is a parameter by value, so the coroutine keeps its
  // own copy after the handler has returned.
  const std::string name = call.name().substr(5);
  if (name == "throws") throw std::runtime_error("the lock is gone");
  if (name == "throws_after_blocking_work") {
    Runtime& runtime = *call.app().runtime();  // it outlives its tasks
    // Throws only after a suspension, so the exception leaves a coroutine that was resumed later
    // and not one still in its first stretch.
    co_await runtime.run_blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    throw std::runtime_error("the server hung up");
  }
  // An int has no message to quote, so the answer can say only "unknown error".
  if (name == "throws_no_std_exception") throw 42;
  if (name == "answers_then_throws") {
    call.resolve("answered");
    throw std::runtime_error("after the answer");
  }
  // Reached by each name that matches no branch above, such as "finishes", the case that goes
  // well.
  call.resolve("done");
}

TEST(Reply, EveryCallIsAnsweredWhenItsCommandThrows) {
  struct Case {
    std::string cmd;
    bool in_task;  // an asynchronous command, else the handler itself throws
    CallOutcome::Kind kind;
    nlohmann::json answer;  // the value, or the rejection's text
  };
  const Case cases[] = {
      {"throws", true, Kind::Rejected, "command failed: the lock is gone"},
      {"throws_after_blocking_work", true, Kind::Rejected, "command failed: the server hung up"},
      {"throws_no_std_exception", true, Kind::Rejected, "command failed: unknown error"},
      {"answers_then_throws", true, Kind::Resolved, "answered"},
      {"finishes", true, Kind::Resolved, "done"},
      {"throws_no_std_exception", false, Kind::Rejected, "command failed: unknown error"},
  };
  std::vector<std::string> keys;
  // Built in the order of `cases`, since the loop below pairs `keys[i]` with `cases[i]`. The
  // prefix tells the handler where to throw: "throws_no_std_exception" occurs twice, once in a
  // task and once in the handler itself.
  for (const Case& c : cases) keys.push_back((c.in_task ? "task_" : "sync_") + c.cmd);
  TestAppOptions o;
  o.grants = grant_table(keys);
  o.handler = [](Invoke& invoke) -> bool {
    if (invoke.name() == "sync_throws_no_std_exception") throw 42;
    if (!invoke.name().starts_with("task_")) return false;
    // The call goes along with its task, so that the framework can answer it when the task ends by
    // an exception.
    spawn(invoke, command_task(invoke));
    return true;
  };
  TestApp t(std::move(o));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(keys[i]);
    CallOutcome outcome = t.call("main", keys[i]);
    EXPECT_EQ(outcome.kind, c.kind);
    if (c.kind == Kind::Resolved) {
      EXPECT_EQ(outcome.value, c.answer);
    } else {
      // `answer` holds a JSON string for rejections, so it is unpacked before it is compared with
      // the plain error text.
      EXPECT_EQ(outcome.error, c.answer.get<std::string>());
    }
  }
}

// ---- calls whose task the runtime drops ----

// Holds a thread of the worker pool of `rt` (not blocking work: the
// worker itself) until `release`.
asio::awaitable<void> hold_the_worker(std::atomic<bool>& held, std::atomic<bool>& release) {
  // Tells the test that the worker is taken. The wait that follows is a plain sleep without
  // `co_await`, so the coroutine never gives the thread back and nothing else can run on it.
  held = true;
  while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Makes this function a coroutine; without it there would be nothing to spawn.
  co_return;
}

// Holds a thread of the blocking pool of `rt` until `release`.
asio::awaitable<void> hold_a_blocking_thread(Runtime& rt, std::atomic<bool>& held, std::atomic<bool>& release) {
  // The `co_await` frees the worker while the lambda occupies the blocking pool, so the command's
  // task can still run up to its own blocking work.
  co_await rt.run_blocking([&] {
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
}

// The command's task, by its name after "drop_": the last step of each is
// never reached.
asio::awaitable<void> dropped_command_task(Invoke call, Runtime& rt, std::atomic<bool>& reached) {
  // Drops "drop_", five characters like "task_". The references must stay valid until the runtime
  // has let go of the coroutine.
  const std::string name = call.name().substr(5);
  if (name == "answers_then_awaits") call.resolve("answered");
  // Set right before the await, the last point the test can observe in a task that is dropped at
  // its blocking work.
  reached = true;
  // "queued" has nothing to await, since its task is meant never to start.
  if (name != "queued") co_await rt.run_blocking([] {});
  // Were this reached, the answer would be "ran", which no case expects.
  call.resolve("ran");
}

// The runtime stops with the command's task queued, or with the blocking
// work it awaits queued: the framework answers the call, unless the task
// has answered it already.
TEST(Reply, ACallWhoseTaskTheRuntimeDropsIsAnswered) {
  struct Case {
    std::string cmd;
    bool holds_the_worker;  // else a blocking thread
    CallOutcome::Kind kind;
    std::string answer;  // the value, or the rejection's text
  };
  const Case cases[] = {
      {"drop_queued", true, Kind::Rejected, std::string(DROPPED_TASK_TEXT)},
      {"drop_awaits_blocking_work", false, Kind::Rejected, std::string(DROPPED_TASK_TEXT)},
      {"drop_answers_then_awaits", false, Kind::Resolved, "answered"},
  };
  std::vector<std::string> keys;
  for (const Case& c : cases) keys.push_back(c.cmd);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    // One thread in each pool, so that a single holder is enough to keep everything behind it
    // queued. Owned by pointer, so the test can stop the runtime while the app is still alive to
    // pass on the answer.
    auto rt = std::make_unique<Runtime>(RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
    std::atomic<bool> held{false}, release{false}, spawned{false}, reached{false};
    TestAppOptions o;
    o.grants = grant_table(keys);
    o.handler = [&](Invoke& invoke) {
      // Spawned on the test's runtime and not on the app's own, since this is the one that gets
      // stopped.
      rt->spawn(invoke, dropped_command_task(invoke, *rt, reached));
      spawned = true;
      return true;
    };
    TestApp t(std::move(o));
    // The holder must have its thread before the command is called, or the command's task could
    // run through first and answer "ran".
    if (c.holds_the_worker) {
      rt->spawn(hold_the_worker(held, release));
    } else {
      rt->spawn(hold_a_blocking_thread(*rt, held, release));
    }
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto answer = t.backend().invoke("main", c.cmd);
    // With the worker held the task cannot start, so its spawning is the most there is to wait
    // for. With the blocking thread held it does start, and `reached` shows that it has got to its
    // await.
    std::atomic<bool>& queued = c.holds_the_worker ? spawned : reached;
    while (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stopping the runtime waits for its busy thread, which is let go a
    // moment later and then finds the pools stopped.
    std::thread releaser([&] {
      // Gives `rt.reset()` below time to begin stopping the pools. If the thread were released
      // first, the queued work might still run.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      release = true;
    });
    rt.reset();
    // Joined after the reset; joined before it, the release would come first and the runtime would
    // stop with nothing held.
    releaser.join();
    ASSERT_EQ(answer.wait_for(ANSWER_WAIT), std::future_status::ready);
    CallOutcome outcome = answer.get();
    EXPECT_EQ(outcome.kind, c.kind);
    // Both kinds are compared as text: the value for a resolved call, the error for a rejected
    // one.
    EXPECT_EQ(c.kind == Kind::Resolved ? outcome.value.get<std::string>() : outcome.error, c.answer);
  }
}

// ---- the application's lifetime ----

TEST(AppLifetime, ACallHeldByATaskDoesNotKeepTheApplicationAlive) {
  // Lives outside the inner block, so the held call is still there when the application is gone.
  auto held = std::make_shared<Held>();
  {
    TestAppOptions o;
    o.grants = grant_table({"hold"});
    o.config.product_name = "Held";
    o.handler = holding_handler(held);
    TestApp t(std::move(o));
    // NOLINTNEXTLINE(bugprone-unused-local-non-trivial-variable): the call stays pending while the app ends.
    auto future = t.backend().invoke("main", "hold");
    t.backend().run_on_main([] {});  // the call has reached the handler
  }  // the loop ends and the application's owner lets it go
  // From here on the app has ended and only the held call's handle is left.
  std::lock_guard lock(held->mutex);
  ASSERT_TRUE(held->invoke.has_value());
  const Invoke& call = *held->invoke;
  EXPECT_TRUE(call.app().ended());
  EXPECT_TRUE(call.app().loop_ended());
  // What the application owned is gone, and the handle says so by a null pointer, an empty list or
  // APP_ENDED_TEXT, so late code can test for the end and need not crash. A task that holds a call
  // past the end must expect each of these.
  EXPECT_EQ(call.app().core(), nullptr);
  EXPECT_TRUE(call.app().windows().empty());
  EXPECT_EQ(call.app().create_window(WindowOptions{}), std::unexpected(std::string(APP_ENDED_TEXT)));
  EXPECT_EQ(call.app().emit("late", nullptr), std::unexpected(std::string(APP_ENDED_TEXT)));
  EXPECT_EQ(call.window().show(), std::unexpected(std::string(APP_ENDED_TEXT)));
  EXPECT_EQ(call.app().state<int>(), nullptr);
  call.resolve("too late");  // nobody to answer: dropped
  // The application's fixed facts stay readable through the handle.
  EXPECT_EQ(call.app().config().product_name, "Held");
  EXPECT_EQ(call.app().package_info().name, "Test-app");
}

TEST(AppLifetime, EachApplicationOwnsARuntimeThatEndsWithIt) {
  std::shared_ptr<Runtime> first_runtime;
  // Optional, because there is no app to take the handle from until the inner block is entered.
  std::optional<App> first_handle;
  {
    TestApp first;
    TestApp second;
    first_runtime = first.app().runtime();
    ASSERT_NE(first_runtime, nullptr);
    ASSERT_NE(second.app().runtime(), nullptr);
    // Two apps alive at once must not share a runtime, or the end of one would touch the tasks of
    // the other.
    EXPECT_NE(first_runtime, second.app().runtime());
    first_handle.emplace(first.app());
  }
  // Null although `first_runtime` still keeps the runtime alive: after the end the handle no
  // longer gives it out.
  EXPECT_EQ(first_handle->runtime(), nullptr);
  // A holder keeps the runtime: work given to it still runs.
  std::promise<int> result;
  // The lambda takes its objects as parameters and captures nothing. The closure is a temporary
  // that dies with this statement, while the parameters are stored in the coroutine and stay
  // usable when it runs later.
  first_runtime->spawn([](Runtime& rt, std::promise<int>& result) -> asio::awaitable<void> {
    result.set_value(co_await rt.run_blocking([] { return 7; }));
  }(*first_runtime, result));
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(ANSWER_WAIT), std::future_status::ready);
  EXPECT_EQ(future.get(), 7);
}

TEST(AppLifetime, TheEndDoesNotWaitForATaskAtWorkWhichStillRunsToItsEnd) {
  // Held by the test and by the task, so it lasts until the later of the two is done with it.
  struct Shared {
    std::latch release{1};
    std::promise<void> ended;
    std::atomic<bool> ran_on{false};
  };
  auto shared = std::make_shared<Shared>();
  {
    TestAppOptions o;
    o.grants = grant_table({"work"});
    o.handler = [shared](Invoke& invoke) {
      // Taken while the application lives (the task may start after its
      // end); a runtime outlives its tasks.
      Runtime& runtime = *invoke.app().runtime();
      // Passed as arguments for the same reason as in the test above; the shared pointer is copied
      // into the coroutine.
      spawn(invoke, [](Runtime& runtime, std::shared_ptr<Shared> shared) -> asio::awaitable<void> {
        co_await runtime.run_blocking([&] { shared->release.wait(); });
        // Set before the promise, since the test reads it as soon as the promise is fulfilled.
        shared->ran_on = true;
        shared->ended.set_value();
      }(runtime, shared));
      return true;
    };
    TestApp t(std::move(o));
    // NOLINTNEXTLINE(bugprone-unused-local-non-trivial-variable): the call stays pending while the app ends.
    auto future = t.backend().invoke("main", "work");
    t.backend().run_on_main([] {});  // the call has reached the handler
  }  // the application ends while its task waits: were it waited for, this would never return
  // Released only after the block above has closed. Until this line the task cannot finish, so an
  // end that waited for it would hang.
  shared->release.count_down();
  auto ended = shared->ended.get_future();
  ASSERT_EQ(ended.wait_for(ANSWER_WAIT), std::future_status::ready);
  EXPECT_TRUE(shared->ran_on);
}

TEST(AppLifetime, ACommandTaskForAnEndedApplicationIsDroppedUnrun) {
  auto held = std::make_shared<Held>();
  {
    TestAppOptions o;
    o.grants = grant_table({"hold"});
    o.handler = holding_handler(held);
    TestApp t(std::move(o));
    // NOLINTNEXTLINE(bugprone-unused-local-non-trivial-variable): the call stays pending while the app ends.
    auto future = t.backend().invoke("main", "hold");
    t.backend().run_on_main([] {});
  }
  std::lock_guard lock(held->mutex);
  ASSERT_TRUE(held->invoke.has_value());
  bool ran = false;
  // The handle in the held call belongs to an ended application. `ran` goes in by reference, which
  // is enough because the task is never run.
  TaskHandle handle = spawn(*held->invoke, [](bool& ran) -> asio::awaitable<void> {
    ran = true;
    co_return;
  }(ran));
  // Finished at once and without any waiting: a dropped task must not look as if it were still at
  // work.
  EXPECT_TRUE(handle.finished());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace dorvo::frame::test
