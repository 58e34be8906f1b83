// Windows: creation, operations and the threading rule, listeners, the
// app's end, managed values, assets.
#include "framework/page_api.h"
#include "harness.h"

namespace dorvo::frame::test {
namespace {

using headless::Operation;

// Needs an app that has a window labelled `main`. It is also called after the loop has ended,
// where the lookup must still give a handle whose operations then report the error.
Window main_window(TestApp& t) {
  auto w = t.app().get_window("main");
  EXPECT_TRUE(w.has_value());
  return *w;
}

TEST(Window, OperationFromAnotherThreadIsPostedAndReportsItsError) {
  TestApp t;
  Window w = main_window(t);
  // The test means something only off the main thread: there the resize has to travel to the loop
  // and its result has to travel back.
  ASSERT_NE(std::this_thread::get_id(), t.backend().main_thread());
  ASSERT_TRUE(w.resize({1000.5, 800}));
  t.backend().fail("resize", "no room");
  auto failed = w.resize({320, 240});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no room");
  auto ops = t.backend().operations("resize");
  ASSERT_EQ(ops.size(), 2u);
  // The logical size reaches the backend with its fraction intact, not rounded to whole pixels.
  // The failed call is recorded as well, which is why two calls give two entries.
  EXPECT_EQ(ops[0].args, std::vector<std::string>{"1000.5x800"});
  EXPECT_FALSE(ops[0].failed);
  EXPECT_TRUE(ops[1].failed);
}

TEST(Window, GettersFromAnotherThreadWaitForTheAnswer) {
  TestApp t;
  Window w = main_window(t);
  EXPECT_EQ(w.current_url(), std::string(PANEL_PAGE));
  auto state = w.state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->title, "Main");
  ASSERT_TRUE(w.navigate("https://panel.example.com/other"));
  EXPECT_EQ(w.current_url(), "https://panel.example.com/other");
  // An injected failure must come out of the getter as its error, not as an empty or stale
  // address.
  t.backend().fail("current_url", "gone away");
  EXPECT_EQ(w.current_url().error(), "gone away");
}

TEST(Window, MainThreadCallsRunAtOnce) {
  TestApp t;
  Window w = main_window(t);
  // Counted inside the closure, because after run_on_main returns a maximize that had merely been
  // queued might have run too, and the difference would be lost.
  std::size_t seen_inside = 0;
  std::optional<std::string> url;
  ASSERT_TRUE(t.backend().run_on_main([&] {
    // A failing ASSERT leaves only the lambda. Then seen_inside stays 0 and url stays empty, so
    // the two checks at the end fail as well.
    ASSERT_TRUE(w.maximize());
    seen_inside = t.backend().operations("maximize").size();  // already done, not queued
    auto u = w.current_url();  // a getter on the main thread must not wait on itself
    if (u) url = *u;
  }));
  EXPECT_EQ(seen_inside, 1u);
  EXPECT_EQ(url, std::string(PANEL_PAGE));
}

TEST(Window, CommandHandlerOnTheMainThreadCanUseItsWindow) {
  TestAppOptions o;
  o.grants = grant_table({"where"});
  o.handler = [](Invoke& invoke) {
    auto url = invoke.window().current_url();
    // An error is resolved as an ordinary value, so a getter that fails inside the handler shows
    // up as a mismatch with PANEL_PAGE instead of a call without an answer.
    invoke.resolve(url ? *url : url.error());
    return true;
  };
  TestApp t(std::move(o));
  EXPECT_TRUE(resolved_with(t.call("main", "where"), std::string(PANEL_PAGE)));
}

TEST(Window, EveryOperationReachesTheBackend) {
  TestApp t;
  Window w = main_window(t);
  // Drops what start-up recorded, so that the comparison by index below begins at show().
  t.backend().clear_operations();
  EXPECT_TRUE(w.show());
  EXPECT_TRUE(w.hide());
  EXPECT_TRUE(w.focus());
  EXPECT_TRUE(w.maximize());
  EXPECT_TRUE(w.unmaximize());
  EXPECT_TRUE(w.set_fullscreen(Toggle::On));
  EXPECT_TRUE(w.set_decorations(Toggle::Off));
  EXPECT_TRUE(w.center());
  EXPECT_TRUE(w.load_html("<p>offline</p>", "https://panel.example.com/"));
  EXPECT_TRUE(w.eval("1+1"));
  EXPECT_TRUE(w.set_builtin_error_page(Toggle::Off));
  // Listed in the order of the calls above. Toggles are recorded as "on" and "off", and load_html
  // is recorded with the address first and the markup second, the reverse of its parameters.
  std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"show", {}},
      {"hide", {}},
      {"focus", {}},
      {"maximize", {}},
      {"unmaximize", {}},
      {"set_fullscreen", {"on"}},
      {"set_decorations", {"off"}},
      {"center", {}},
      {"load_html", {"https://panel.example.com/", "<p>offline</p>"}},
      {"eval", {"1+1"}},
      {"set_builtin_error_page", {"off"}},
  };
  auto ops = t.backend().operations();
  // Stops the test on a different count, since the loop below indexes `expected` with positions
  // from `ops`.
  ASSERT_EQ(ops.size(), expected.size());
  for (std::size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(ops[i].window, "main");
    EXPECT_EQ(ops[i].name, expected[i].first);
    EXPECT_EQ(ops[i].args, expected[i].second);
  }
  // The headless backend applies the operations to its window record besides listing them, so the
  // final state must follow from the last toggles.
  auto record = t.backend().window("main");
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->state.fullscreen);
  EXPECT_FALSE(record->state.decorated);
  EXPECT_FALSE(record->builtin_error_page);
  EXPECT_EQ(w.current_url(), "https://panel.example.com/");  // the page's address after load_html
}

TEST(Window, InvalidSizesNeverReachTheBackend) {
  TestApp t;
  Window w = main_window(t);
  // Each size spoils one side and leaves the other valid. NaN needs a row of its own: it compares
  // false with every number, so a check written only as `<= 0` would let it through.
  for (LogicalSize s : {LogicalSize{0, 800}, LogicalSize{800, -1}, LogicalSize{std::nan(""), 1}})
    EXPECT_FALSE(w.resize(s));
  EXPECT_TRUE(t.backend().operations("resize").empty());
}

TEST(Window, ClearingDataFromAnotherThreadWaitsForTheEnd) {
  TestApp t;
  Window w = main_window(t);
  // Without a callback the call returns the result of the finished clearing. The test below uses
  // the form with a callback, which returns once the clearing has started.
  EXPECT_TRUE(w.clear_all_browsing_data());
  EXPECT_EQ(t.backend().operations("clear_browsing_data").size(), 1u);
  t.backend().fail("clear_browsing_data", "busy");
  EXPECT_EQ(w.clear_all_browsing_data().error(), "busy");
}

// Started on the main thread: a clearing that did not start says why and
// calls nothing; one that started ends exactly once, also when the loop
// ends before the clearing does.
TEST(Window, StartedClearingEndsExactlyOnce) {
  enum class Then { Runs, Fails, LoopEnds };
  // `started` is what the call itself must return, `end` what its callback must receive.
  struct Case {
    Then then;
    Result started;
    std::optional<Result> end;  // nullopt: done is not called
  };
  // In the Fails row the call returns "busy" and the callback count stays 0. In the LoopEnds row
  // the call returns success, and the callback then gets the loop's error, so the count is 1 even
  // though the clearing never finished.
  const Case cases[] = {
      {Then::Runs, {}, Result{}},
      {Then::Fails, std::unexpected(std::string("busy")), std::nullopt},
      {Then::LoopEnds, {}, std::unexpected(std::string(LOOP_NOT_RUNNING_TEXT))},
  };
  for (const Case& c : cases) {
    // A failure prints the case as a number: 0 is Runs, 1 is Fails, 2 is LoopEnds.
    SCOPED_TRACE(static_cast<int>(c.then));
    TestApp t;
    Window w = main_window(t);
    if (c.then == Then::Fails) t.backend().fail("clear_browsing_data", "busy");
    Result started;
    // The callback writes to these locals from the main thread, so each round must wait for the
    // main loop before it reads them.
    int ends = 0;
    std::optional<Result> end;
    ASSERT_TRUE(t.backend().run_on_main([&] {
      started = w.clear_all_browsing_data([&](Result r) {
        ++ends;
        end = std::move(r);
      });
      if (c.then == Then::LoopEnds) t.app().exit(0);  // the clearing's end is still queued
    }));
    // The two ways of waiting differ because exit(0) ends the loop: in that case the exit code is
    // the sign to wait for, while otherwise an empty task can still pass through the loop behind
    // the clearing.
    if (c.then == Then::LoopEnds) {
      ASSERT_EQ(t.exit_code().wait_for(ANSWER_WAIT), std::future_status::ready);
    } else {
      ASSERT_TRUE(t.backend().run_on_main([] {}));  // the clearing's end has run
    }
    EXPECT_EQ(started, c.started);
    // The count is checked apart from the value, because a second call with the same result would
    // leave `end` looking right.
    EXPECT_EQ(ends, c.end ? 1 : 0);
    EXPECT_EQ(end, c.end);
  }
}

TEST(Window, NativeClosureRunsOnceOnTheMainThread) {
  TestApp t;
  Window w = main_window(t);
  // Plain variables are enough here, as the checks read them straight after the call:
  // with_native_web_view must not return to another thread before the closure has run.
  int runs = 0;
  std::thread::id ran_on;
  void* seen = nullptr;
  ASSERT_TRUE(w.with_native_web_view([&](void* native) {
    ++runs;
    ran_on = std::this_thread::get_id();
    seen = native;
  }));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ran_on, t.backend().main_thread());
  ASSERT_NE(seen, nullptr);
}

TEST(Window, OperationsOnADestroyedWindowFail) {
  TestAppOptions o;
  WindowOptions second;
  second.label = "second";
  // Added to the list instead of replacing it, so another window stays open. Closing the last one
  // would end the loop, and the calls below would then fail with the loop's text, not the
  // window's.
  o.windows.push_back(second);
  TestApp t(std::move(o));
  auto w = t.app().get_window("second");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->close());
  // The lookup forgets the window, but the handle taken earlier can still be called and must
  // answer with an error that names the label.
  EXPECT_FALSE(t.app().get_window("second"));
  EXPECT_EQ(w->show().error(), "window `second` no longer exists");
  EXPECT_EQ(w->current_url().error(), "window `second` no longer exists");
  EXPECT_FALSE(w->on_event([](const WindowEvent&) {}));
}

TEST(Window, CreateChecksTheLabel) {
  TestApp t;
  WindowOptions o;
  o.label = "main";
  EXPECT_EQ(t.app().create_window(o).error(), "a window with the label `main` already exists");
  // In turn: nothing at all, a space, a punctuation mark outside the allowed set, and a letter
  // outside ASCII. The error text is built from the refused label.
  for (std::string bad : {"", "has space", "dorvo!", "ümlaut"}) {
    o.label = bad;
    EXPECT_EQ(t.app().create_window(o).error(), invalid_window_label_text(bad));
  }
  // Shows the accepted characters together: letters, digits, and the marks `-`, `/`, `:` and `_`.
  o.label = "a-b/c:d_e9";
  EXPECT_TRUE(t.app().create_window(o));
}

TEST(Window, CreatedWithEveryOptionAndTheScriptsInOrder) {
  TestAppOptions options;
  // A page script with the placeholder in it. By the time the window is created the app must have
  // put its own key there and placed the script ahead of the window's own, giving: var key,
  // first(), second().
  options.page_scripts = {std::string("var key = '") + std::string(INVOKE_KEY_PLACEHOLDER) + "';"};
  WindowOptions w;
  w.label = "dorvo-battle-1";
  w.address = WindowAddress::app("/index.html");
  w.title = "Battle";
  w.inner_size = {1280, 800};
  w.min_inner_size = LogicalSize{480, 360};
  w.maximized = true;
  w.visible = false;
  w.focused = false;
  w.decorations = false;
  w.resizable = false;
  w.center = true;
  w.init_scripts = {"first()", "second()"};
  // Assigning the list replaces the windows it held, so exactly one created window is expected.
  options.windows = {w};
  // Four bytes are one RGBA pixel. The array is static because the spec carries a pointer to it:
  // the check further down compares addresses, not contents.
  static const std::uint8_t PIXEL[4] = {1, 2, 3, 4};
  options.icon = WindowIcon{PIXEL, 1, 1};
  TestApp t(std::move(options));
  auto created = t.backend().created_windows();
  ASSERT_EQ(created.size(), 1u);
  const auto& spec = created[0];
  EXPECT_EQ(spec.url, "dorvo://localhost/index.html");
  EXPECT_EQ(spec.invoke_key, t.app().invoke_key());
  EXPECT_EQ(spec.icon.rgba, PIXEL);  // the app's default icon, not a copy
  EXPECT_EQ(spec.icon.width, 1u);
  EXPECT_EQ(spec.options.label, "dorvo-battle-1");
  EXPECT_EQ(spec.options.title, "Battle");
  EXPECT_EQ(spec.options.inner_size, (LogicalSize{1280, 800}));
  EXPECT_EQ(spec.options.min_inner_size, (LogicalSize{480, 360}));
  EXPECT_TRUE(spec.options.maximized);
  EXPECT_FALSE(spec.options.visible);
  EXPECT_FALSE(spec.options.focused);
  EXPECT_FALSE(spec.options.decorations);
  EXPECT_FALSE(spec.options.resizable);
  EXPECT_TRUE(spec.options.center);
  EXPECT_EQ(spec.options.init_scripts,
            (std::vector<std::string>{"var key = '" + t.app().invoke_key() + "';", "first()", "second()"}));
}

TEST(Window, ExternalAddressIsParsedOnCreation) {
  TestApp t;
  WindowOptions o;
  o.label = "child";
  o.address = WindowAddress::external("HTTPS://Panel.Example.com/a b");
  ASSERT_TRUE(t.app().create_window(o));
  // The backend receives the parsed form and not the given text: scheme and host in lower case,
  // the space in the path as %20.
  EXPECT_EQ(t.backend().created_windows().back().url, "https://panel.example.com/a%20b");
  o.label = "child2";
  o.address = WindowAddress::external("not an address");
  EXPECT_FALSE(t.app().create_window(o));
}

TEST(Window, FailedCreationLeavesNoWindow) {
  TestApp t;
  t.backend().fail("create_window", "no display");
  WindowOptions o;
  o.label = "child";
  EXPECT_EQ(t.app().create_window(o).error(), "no display");
  EXPECT_FALSE(t.app().get_window("child"));
  // With the failure lifted, the same options are tried again. Had the failed attempt kept the
  // label, this one would be refused as a duplicate.
  t.backend().clear_failures();
  EXPECT_TRUE(t.app().create_window(o));  // the label is free again
}

TEST(Window, ListenersHearEventsAndNavigationsOnTheMainThread) {
  TestApp t;
  Window w = main_window(t);
  std::vector<WindowEvent> events;
  std::vector<NavigationResult> navigations;
  std::vector<std::thread::id> threads;
  ASSERT_TRUE(w.on_event([&](const WindowEvent& e) {
    events.push_back(e);
    threads.push_back(std::this_thread::get_id());
  }));
  ASSERT_TRUE(w.on_navigation([&](const NavigationResult& r) { navigations.push_back(r); }));
  t.backend().fire_window_event("main", WindowEvent{WindowEvent::Kind::Focused, true});
  t.backend().fire_window_event("main", WindowEvent{WindowEvent::Kind::Resized, false, {640, 480}});
  t.backend().complete_navigation("main", NavigationResult{false, WebErrorStatus::CannotConnect});
  // The listeners fill the vectors on the main thread and the test reads them here without a lock,
  // so an empty task first has to pass through the main loop.
  t.backend().run_on_main([] {});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, WindowEvent::Kind::Focused);
  EXPECT_TRUE(events[0].focused);
  EXPECT_EQ(events[1].size, (PhysicalSize{640, 480}));
  for (auto id : threads) EXPECT_EQ(id, t.backend().main_thread());
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0].status, WebErrorStatus::CannotConnect);
  // Checks the number and not just the name, so an enumerator inserted before this one is noticed.
  EXPECT_EQ(static_cast<int>(WebErrorStatus::OperationCanceled), 14);
}

TEST(App, EndsWhenTheLastWindowIsDestroyed) {
  TestApp t;
  // This is the app's one window, so closing it must end the loop without any call to exit(), and
  // the code is then 0.
  ASSERT_TRUE(main_window(t).close());
  ASSERT_EQ(t.exit_code().wait_for(ANSWER_WAIT), std::future_status::ready);
  EXPECT_EQ(t.exit_code().get(), 0);
}

TEST(App, ExitFromAnotherThreadEndsTheLoopWithItsCode) {
  TestApp t;
  EXPECT_FALSE(t.app().loop_ended());
  std::thread([&] { t.app().exit(3); }).join();
  ASSERT_EQ(t.exit_code().wait_for(ANSWER_WAIT), std::future_status::ready);
  EXPECT_EQ(t.exit_code().get(), 3);
  EXPECT_TRUE(t.app().loop_ended());
  // Afterwards a worker's request fails instead of waiting for ever.
  EXPECT_EQ(main_window(t).show().error(), LOOP_NOT_RUNNING_TEXT);
}

TEST(App, ManagedValuesByType) {
  struct Slot {
    int value = 0;
  };
  TestAppOptions o;
  o.grants = grant_table({"slot"});
  o.setup = [](App& app) {
    // The type is the key. The second value of the same type is refused and the first one stays,
    // so the command and the direct lookup below both see 7, not 8.
    EXPECT_TRUE(app.manage(std::make_shared<Slot>(Slot{7})));
    EXPECT_FALSE(app.manage(std::make_shared<Slot>(Slot{8})));  // changes nothing
  };
  o.handler = [](Invoke& invoke) {
    auto slot = invoke.state<Slot>();
    // The -1 keeps a missing value apart from the expected 7.
    invoke.resolve(slot ? slot->value : -1);
    return true;
  };
  TestApp t(std::move(o));
  EXPECT_TRUE(resolved_with(t.call("main", "slot"), 7));
  EXPECT_EQ(t.app().state<Slot>()->value, 7);
  // Asking for a type that was not managed gives a null pointer, not a default value.
  EXPECT_EQ(t.app().state<int>(), nullptr);
}

// Holds a single page and compares the key exactly, with no decoding and no default page of its
// own. The other spellings tried in the test below can therefore succeed only if the path becomes
// "/index.html" before get() is asked.
class OneFileAssets : public AssetSource {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    std::string_view page = "<!doctype html><html><body></body></html>";
    return std::vector<std::uint8_t>(page.begin(), page.end());
  }
  std::vector<std::string> list() const override { return {"/index.html"}; }
  CspHashes csp_hashes(std::string_view) const override { return {}; }
};

TEST(App, AppSchemeServesTheAssets) {
  AppContext context;
  context.assets = std::make_unique<OneFileAssets>();
  test_support::AppLoop loop{AppBuilder(std::move(context))};
  HeadlessBackend& b = loop.backend();
  // The root stands for the index page, a missing leading slash is added, and %2E is decoded to a
  // dot.
  for (std::string path : {"/", "/index.html", "index.html", "/index%2Ehtml"}) {
    auto asset = b.fetch_asset(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->mime_type, "text/html");
    EXPECT_EQ(std::string(asset->bytes.begin(), asset->bytes.end()), "<!doctype html><html><body></body></html>");
  }
  EXPECT_FALSE(b.fetch_asset("/other.js"));
}

TEST(AppDeathTest, FailedSetupEndsTheProcessNamingIt) {
  // In this style the child runs the test binary anew instead of going on from a bare fork, which
  // matters in a process where other tests start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Passes only if the child ends with a failure and its standard error contains the text below.
  EXPECT_DEATH(
      {
        AppContext context;
        App app = AppBuilder(std::move(context))
                      .setup([](App&) -> std::expected<void, std::string> { return std::unexpected("no main window"); })
                      .build(std::make_unique<HeadlessBackend>());
        (void)app.run();  // does not return
      },
      "setup hook failed: no main window");
}

TEST(PageApi, PlaceholderIsFilledEverywhere) {
  // If the real script lost its placeholder, filling would change nothing and go unnoticed, as the
  // last check here shows for text without one.
  EXPECT_NE(page_api_script().find(INVOKE_KEY_PLACEHOLDER), std::string_view::npos);
  // The placeholder appears twice, because a replacement that stopped after the first would pass
  // with one.
  std::string script = std::string(INVOKE_KEY_PLACEHOLDER) + "+" + std::string(INVOKE_KEY_PLACEHOLDER);
  EXPECT_EQ(fill_invoke_key(script, "k1"), "k1+k1");
  EXPECT_EQ(fill_invoke_key("none here", "k1"), "none here");
}

}  // namespace
}  // namespace dorvo::frame::test
