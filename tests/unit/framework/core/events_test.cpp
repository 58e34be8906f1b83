// Application-wide events: page listeners through the event plugin, and
// native listeners.
#include <functional>

#include "harness.h"

namespace dorvo::frame::test {
namespace {

// Full keys, as the permission check compares them; a page call to the event plugin that is not
// listed here is refused before the plugin sees it.
const std::vector<std::string> EVENT_KEYS = {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit",
                                             "plugin:event|emit_to"};

// Adds a second window to the default "main". Its label fits the "dorvo-battle-*" grants and its
// page lies on REMOTE_ORIGIN; both are needed for its calls to pass.
TestAppOptions two_windows() {
  TestAppOptions o;
  o.grants = grant_table(EVENT_KEYS);
  WindowOptions battle;
  battle.label = "dorvo-battle-1";
  battle.address = WindowAddress::external(std::string(PANEL_PAGE));
  o.windows.push_back(battle);
  return o;
}

// Returns the scripts evaluated in one window since the last `clear_operations`, in order. The
// empty task works as a barrier: once it has run, deliveries posted to the main loop before it
// have run as well, so a missing script is really missing and not just late.
std::vector<std::string> scripts_in(TestApp& t, std::string_view label) {
  t.backend().run_on_main([] {});  // deliveries from other threads are posted
  std::vector<std::string> out;
  for (const auto& op : t.backend().operations("eval"))
    if (op.window == label) out.push_back(op.args.at(0));
  return out;
}

// Builds the exact script a delivery must evaluate, so tests compare whole strings. `dump` writes
// object keys in sorted order, so the order in which a test lists "event", "id" and "payload" does
// not matter.
std::string dispatch(std::uint64_t handler, const nlohmann::json& event) {
  return "window.__DORVO_INTERNALS__&&window.__DORVO_INTERNALS__.dispatch_event(" + std::to_string(handler) + "," +
         event.dump() + ");";
}

TEST(Events, PageListenerGetsEmittedEventsUntilItUnlistens) {
  TestApp t(two_windows());
  // Two numbers are at work: 7 is the page's own handler number, which comes back in the script,
  // while the answer is the listener's id, which `unlisten` takes as "eventId".
  auto id = t.call("main", "plugin:event|listen", {{"event", "dorvo://update-progress"}, {"handler", 7}});
  ASSERT_EQ(id.kind, CallOutcome::Kind::Resolved);
  nlohmann::json payload = {{"received", 10}, {"total", 100}, {"percent", 10}};
  ASSERT_TRUE(t.app().emit("dorvo://update-progress", payload));
  // Nobody listens to this one; the exact comparison below fails if it is delivered anyway.
  ASSERT_TRUE(t.app().emit("other-event", 1));
  EXPECT_EQ(scripts_in(t, "main"),
            std::vector<std::string>{
                dispatch(7, {{"event", "dorvo://update-progress"}, {"id", id.value}, {"payload", payload}})});
  EXPECT_TRUE(scripts_in(t, "dorvo-battle-1").empty());

  ASSERT_TRUE(resolved_with(t.call("main", "plugin:event|unlisten",
                                   {{"event", "dorvo://update-progress"}, {"eventId", id.value}}),
                            nullptr));
  // Recorded operations pile up, so the earlier delivery must go before an empty list can prove
  // anything.
  t.backend().clear_operations();
  ASSERT_TRUE(t.app().emit("dorvo://update-progress", payload));
  EXPECT_TRUE(scripts_in(t, "main").empty());
}

// Handler numbers start afresh in every document: the listeners of one that
// is gone must not reach the next one's handlers.
TEST(Events, ANewDocumentLosesThePreviousDocumentsListeners) {
  TestApp t(two_windows());
  auto window = t.app().get_window("main");
  ASSERT_TRUE(window.has_value());
  // Two ways to replace the document. Both addresses stay on the granted origin, or the `listen`
  // that follows would be refused by the permission check and not test the listeners.
  const std::pair<const char*, std::function<Result()>> new_documents[] = {
      {"navigate", [&] { return window->navigate("https://panel.example.com/next"); }},
      {"load_html", [&] { return window->load_html("<p>offline</p>", "https://panel.example.com/app"); }},
  };
  // Registered once, outside the loop: this listener must outlive both changes of document in
  // "main".
  ASSERT_EQ(t.call("dorvo-battle-1", "plugin:event|listen", {{"event", "old-page-event"}, {"handler", 1}}).kind,
            CallOutcome::Kind::Resolved);
  for (const auto& [how, open_next] : new_documents) {
    auto old_id = t.call("main", "plugin:event|listen", {{"event", "old-page-event"}, {"handler", 1}});
    ASSERT_EQ(old_id.kind, CallOutcome::Kind::Resolved) << how;
    // Within the document (a fragment, pushState) the listener stays.
    t.backend().set_url("main", "https://panel.example.com/app#moved");
    ASSERT_TRUE(t.app().emit("old-page-event", 1));
    // Exactly one, which holds in the second round only because the first ends with its operations
    // cleared and its listeners gone.
    EXPECT_EQ(scripts_in(t, "main").size(), 1u) << how;

    // The new document is opened on the main thread. The inner ASSERT leaves only the lambda; the
    // outer one checks that the task was run.
    ASSERT_TRUE(t.backend().run_on_main([&] { ASSERT_TRUE(open_next()) << how; }));
    // Takes handler number 1 again on purpose. If the old listener survived, "old-page-event"
    // would now call handler 1 of the new document and hand it a payload meant for the old one.
    auto new_id = t.call("main", "plugin:event|listen", {{"event", "new-page-event"}, {"handler", 1}});
    ASSERT_EQ(new_id.kind, CallOutcome::Kind::Resolved) << how;
    t.backend().clear_operations();
    ASSERT_TRUE(t.app().emit("old-page-event", {{"secret", "of the old page"}}));
    ASSERT_TRUE(t.app().emit("new-page-event", 2));
    EXPECT_EQ(scripts_in(t, "main"),
              std::vector<std::string>{
                  dispatch(1, {{"event", "new-page-event"}, {"id", new_id.value}, {"payload", 2}})})
        << how;
    // Since the clear, only "old-page-event" concerns this window, hence one script.
    EXPECT_EQ(scripts_in(t, "dorvo-battle-1").size(), 1u) << "another window's document keeps its listener";
    ASSERT_TRUE(resolved_with(t.call("main", "plugin:event|unlisten",
                                     {{"event", "new-page-event"}, {"eventId", new_id.value}}),
                              nullptr));
    t.backend().clear_operations();
  }
}

TEST(Events, PageCannotRemoveAnotherPagesListener) {
  TestApp t(two_windows());
  auto id = t.call("main", "plugin:event|listen", {{"event", "e"}, {"handler", 1}});
  // The answer is null although nothing was removed, so it tells the caller nothing about the
  // foreign id. Only the later emit shows that the listener is still there.
  ASSERT_TRUE(resolved_with(t.call("dorvo-battle-1", "plugin:event|unlisten", {{"event", "e"}, {"eventId", id.value}}),
                            nullptr));
  ASSERT_TRUE(t.app().emit("e", nullptr));
  EXPECT_EQ(scripts_in(t, "main").size(), 1u);
}

TEST(Events, EmitToReachesOnlyTheTarget) {
  TestApp t(two_windows());
  // These two answers are not checked: a listener that failed to register would show in the script
  // count for "dorvo-battle-1" below.
  t.call("main", "plugin:event|listen", {{"event", "e"}, {"handler", 1}});
  t.call("dorvo-battle-1", "plugin:event|listen", {{"event", "e"}, {"handler", 2}});
  ASSERT_TRUE(resolved_with(t.call("main", "plugin:event|emit_to",
                                   {{"target", "dorvo-battle-1"}, {"event", "e"}, {"payload", "hi"}}),
                            nullptr));
  EXPECT_TRUE(scripts_in(t, "main").empty());
  ASSERT_EQ(scripts_in(t, "dorvo-battle-1").size(), 1u);
  // Only a part of the script is searched for, because the listener's id, which the whole text
  // contains, was not kept.
  EXPECT_NE(scripts_in(t, "dorvo-battle-1")[0].find("\"payload\":\"hi\""), std::string::npos);
}

TEST(Events, PageEmitReachesNativeAndPageListeners) {
  TestApp t(two_windows());
  std::vector<Event> heard;
  // Guards `heard` between the native listener and the checks at the end of the test.
  std::mutex mutex;
  ASSERT_TRUE(t.app().listen("from-page", [&](const Event& e) {
    std::lock_guard lock(mutex);
    heard.push_back(e);
  }));
  t.call("dorvo-battle-1", "plugin:event|listen", {{"event", "from-page"}, {"handler", 3}});
  ASSERT_TRUE(resolved_with(t.call("main", "plugin:event|emit", {{"event", "from-page"}, {"payload", {{"a", 1}}}}),
                            nullptr));
  // Leaving out "payload" is no error; listeners get JSON null, which `heard[1]` confirms.
  ASSERT_TRUE(resolved_with(t.call("main", "plugin:event|emit", {{"event", "from-page"}}), nullptr));
  std::lock_guard lock(mutex);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].name, "from-page");
  EXPECT_EQ(heard[0].payload, (nlohmann::json{{"a", 1}}));
  EXPECT_TRUE(heard[1].payload.is_null());
  EXPECT_EQ(scripts_in(t, "dorvo-battle-1").size(), 2u);
}

TEST(Events, EmitFromAWorkerIsDeliveredOnTheMainThread) {
  TestApp t(two_windows());
  t.call("main", "plugin:event|listen", {{"event", "tick"}, {"handler", 9}});
  // Joined before the check, so the delivery is already posted when `scripts_in` puts its barrier
  // behind it.
  std::thread([&] { EXPECT_TRUE(t.app().emit("tick", 1)); }).join();
  EXPECT_EQ(scripts_in(t, "main").size(), 1u);
}

TEST(Events, NativeListenerStopsAfterUnlisten) {
  // No grants are needed: listening and emitting from native code do not pass the page's
  // permission check.
  TestApp t;
  int heard = 0;
  auto id = t.app().listen("n", [&](const Event&) { ++heard; });
  ASSERT_TRUE(id);
  EXPECT_TRUE(t.app().emit("n", nullptr));
  t.app().unlisten(*id);
  EXPECT_TRUE(t.app().emit("n", nullptr));
  // Read without any barrier, so this counts on native listeners having run by the time `emit`
  // returns.
  EXPECT_EQ(heard, 1);
}

TEST(Events, NamesAreChecked) {
  TestApp t(two_windows());
  // The empty name, a space and the signs ; " and . are refused by native `emit`, native `listen`
  // and the page's `listen` alike. The name accepted below shows the allowed set at work: letters,
  // digits and - _ / :
  for (std::string bad : {"", "has space", "semi;colon", "quote\"", "dot.name"}) {
    EXPECT_EQ(t.app().emit(bad, nullptr).error(), invalid_event_name_text(bad)) << bad;
    EXPECT_FALSE(t.app().listen(bad, [](const Event&) {}));
    EXPECT_TRUE(rejected_with(t.call("main", "plugin:event|listen", {{"event", bad}, {"handler", 1}}),
                              invalid_event_name_text(bad)));
  }
  EXPECT_TRUE(t.app().emit("a-Z_0/9:x", nullptr));
  // The text names the command without its plugin prefix, "listen", whereas a permission refusal
  // names the whole key.
  EXPECT_TRUE(
      rejected_with(t.call("main", "plugin:event|listen", {{"event", "e"}}),
                    "invalid args `handler` for command `listen`: command listen missing required key handler"));
}

}  // namespace
}  // namespace dorvo::frame::test
