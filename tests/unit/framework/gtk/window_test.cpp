// The GTK backend with real windows under Xvfb, driven through the Backend
// interface by a recording host (no framework core): the page transport with
// the real page API script, the app scheme, window operations and events,
// the main loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "framework/gtk/gtk_backend.h"
#include "framework/page_api.h"
#include "unused_port.h"

namespace {

using namespace dorvo::frame;
using namespace std::chrono_literals;
using nlohmann::json;

// Upper limit for the host's waits. It turns something that never happens into a failed check
// instead of a test that hangs.
constexpr auto WAIT = 20s;
constexpr std::string_view KEY = "test-invoke-key";

// Records what the backend reports; answers page calls through `answer`.
class RecordingHost final : public BackendHost {
 public:
  // run() below sets this. A test that calls the backend's run() itself must set it too, because
  // on_ready() calls it without looking whether it is empty.
  std::function<void()> ready;
  // May stay empty: messages are then recorded and no reply is given.
  std::function<void(const json& message, ReplySink& reply)> answer;
  // Filled by the tests before the loop starts, since they write to it without the lock that
  // load_asset() takes.
  std::map<std::string, AssetResponse> assets;

  void on_ready() override { ready(); }
  void on_page_message(WindowId window, PageMessageText text, ReplySink reply) override {
    // With exceptions turned off, text that is not JSON gives a discarded value. It is recorded
    // like the rest, and wait_message() passes over it because it is not an object.
    json message = json::parse(text.text(), nullptr, false);
    // Called before the lock is taken, so an answer may use the host's own locking methods, and
    // before the message is recorded, so whoever sees the message knows that its answer has
    // already run.
    if (answer) answer(message, reply);
    std::lock_guard lock(mutex_);
    messages_.emplace_back(window, message);
    changed_.notify_all();
  }
  void on_window_event(WindowId window, const WindowEvent& event) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(window, event);
    changed_.notify_all();
  }
  void on_navigation_completed(WindowId window, const NavigationResult& result) override {
    std::lock_guard lock(mutex_);
    navigations_.emplace_back(window, result);
    changed_.notify_all();
  }
  std::optional<AssetResponse> load_asset(std::string_view path) override {
    std::lock_guard lock(mutex_);
    // Noted before the lookup, so that requests for missing assets are listed too.
    asset_requests_.emplace_back(path);
    auto it = assets.find(std::string(path));
    if (it == assets.end()) return std::nullopt;
    return it->second;
  }

  // The first message whose "cmd" is `cmd`, waiting for it.
  std::optional<json> wait_message(std::string_view cmd) {
    std::unique_lock lock(mutex_);
    std::optional<json> found;
    // The match is copied into `found` while the lock is held, so messages added later cannot
    // disturb it. Messages that were recorded before the call count as well. If the time runs out,
    // the result is empty.
    changed_.wait_for(lock, WAIT, [&] {
      for (const auto& [_, m] : messages_)
        if (m.is_object() && m.value("cmd", "") == cmd) return found = m, true;
      return false;
    });
    return found;
  }
  // `done` runs with the mutex held. It can read the recorded vectors directly, but must not call
  // locked(), wait() or wait_message(), which would lock the same non-recursive mutex again.
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, WAIT, done);
  }
  // Reads the records without waiting for a change. The plain `auto` return type gives a copy,
  // which stays valid after the lock is released.
  template <class F>
  auto locked(F&& f) {
    std::lock_guard lock(mutex_);
    return f();
  }
  // The callbacks append to these on the main thread while the driver runs on another, hence
  // wait() and locked(). Once run() has returned, the driver is joined and nothing is added any
  // more.
  std::vector<std::pair<WindowId, WindowEvent>> events_;
  std::vector<std::pair<WindowId, NavigationResult>> navigations_;
  std::vector<std::string> asset_requests_;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<WindowId, json>> messages_;
};

// Runs the backend's loop on this thread and `driver` beside it; the loop
// ends when the driver returns.
int run(Backend& backend, RecordingHost& host, std::function<void()> driver) {
  std::thread thread;
  // The driver starts only when the backend reports that it is ready, so its first on_main() call
  // finds a loop that will serve it.
  host.ready = [&] {
    thread = std::thread([&] {
      // A failing ASSERT in the driver returns from the driver alone. quit() still follows, so the
      // loop ends and the test does not hang.
      driver();
      backend.quit(0);
    });
  };
  auto code = backend.run(host);
  // The driver uses the test's locals by reference, so it must have ended before this function
  // returns to them.
  thread.join();
  EXPECT_TRUE(code) << code.error();
  return code.value_or(-1);
}

// Runs `op` on the main loop and gives its result.
template <class F>
auto on_main(Backend& backend, F op) -> decltype(op()) {
  // Must be called from a thread other than the main one: get() waits for a task that the main
  // loop has to run, and on the main thread it would wait for itself.
  std::promise<decltype(op())> done;
  auto result = done.get_future();
  // Capturing by reference is enough, because this frame stays in get() until the task has set the
  // value.
  EXPECT_TRUE(backend.post([&] { done.set_value(op()); }));
  return result.get();
}

NativeWindowSpec spec(std::string url, std::vector<std::string> init_scripts = {}) {
  NativeWindowSpec s;
  s.options.label = "main";
  s.options.title = "backend test";
  s.options.inner_size = {640, 480};
  // The page API goes in first, with the key already filled in, so that the scripts added after it
  // can use it. The first test checks this order through `window.__order`.
  s.options.init_scripts.push_back(fill_invoke_key(page_api_script(), KEY));
  for (auto& script : init_scripts) s.options.init_scripts.push_back(std::move(script));
  s.url = std::move(url);
  // The same key that was filled into the script; the first test looks for it in a message from
  // the page.
  s.invoke_key = std::string(KEY);
  return s;
}

AssetResponse html(std::string body) { return {std::vector<std::uint8_t>(body.begin(), body.end()), "text/html"}; }

// A page that calls through the page API and reports every outcome with a
// last call, "report".
constexpr std::string_view CALLING_PAGE = R"HTML(<!doctype html>
<script src="/missing.js" onerror="window.__missing = 'refused'"></script>
<script>
async function outcome(p) { try { return { ok: await p }; } catch (e) { return { err: e, type: typeof e }; } }
(async () => {
  const api = window.__DORVO__;
  const r = { order: window.__order, origin: location.origin };
  r.value = await outcome(api.invoke("hello", { a: 1, text: "x\ny\"z" }));
  r.error = await outcome(api.invoke("fails"));
  r.bytes = await outcome(api.invoke("bytes", new Uint8Array([0, 255, 7]).buffer));
  let settled = false;
  api.invoke("dropped").then(() => settled = true, () => settled = true);
  r.unserializable = await outcome(api.invoke("x", { n: 1n }));
  await new Promise((ok) => setTimeout(ok, 200));
  r.droppedSettled = settled;
  r.missing = window.__missing;
  api.invoke("report", r);
})();
</script>)HTML";

TEST(GtkBackend, CarriesPageCallsBothWaysAndServesTheAppScheme) {
  auto backend = gtk::make_backend();
  RecordingHost host;
  host.assets["/index.html"] = html(std::string(CALLING_PAGE));
  // Runs on the main thread, from on_page_message(). For "bytes" the content arrives under its own
  // member and not under "args", already as base64 text, and goes back unchanged.
  host.answer = [](const json& m, ReplySink& reply) {
    std::string cmd = m.value("cmd", "");
    // The byte 0xff cannot occur in UTF-8. The reply must still arrive, with the replacement
    // character U+FFFD in its place, which the check below spells as the bytes ef bf bd.
    if (cmd == "hello") reply(json{{"echo", m["args"]}, {"bad_utf8", std::string("\xff")}});
    if (cmd == "fails") reply(std::unexpected(std::string("Command fails not allowed by ACL")));
    if (cmd == "bytes") reply(m["bytes"]);
    // "dropped" and "report": never answered.
  };
  // The window's own script runs after the page API, before the page.
  std::string order_script = "window.__order = typeof window.__DORVO__ === 'object' ? 'api first' : 'api missing';";
  // Declared outside the driver, which fills it on its own thread. It is read after run() has
  // joined that thread.
  std::optional<json> report;
  run(*backend, host, [&] {
    ASSERT_TRUE(on_main(*backend, [&] {
      return backend->create_window(1, spec("dorvo://localhost/index.html", {order_script}));
    }));
    report = host.wait_message("report");
    // Another host of the app scheme is not the app's origin: not served.
    ASSERT_TRUE(on_main(*backend, [&] { return backend->navigate(1, "dorvo://elsewhere/index.html"); }));
    // The first completion is the index page and the second the refused address: a load that is
    // not served still has to be reported as completed.
    ASSERT_TRUE(host.wait([&] { return host.navigations_.size() >= 2; }));
  });
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ((*report)["key"], KEY) << "the page API carries the key it was given";
  const json& r = (*report)["args"];
  EXPECT_EQ(r["order"], "api first");
  EXPECT_EQ(r["origin"], "dorvo://localhost");
  EXPECT_EQ(r["value"], json({{"ok", {{"echo", {{"a", 1}, {"text", "x\ny\"z"}}}, {"bad_utf8", "\xef\xbf\xbd"}}}}));
  EXPECT_EQ(r["error"], json({{"err", "Command fails not allowed by ACL"}, {"type", "string"}}));
  // The page sent 0, 255 and 7, that is 00 ff 07 in hex. Split into groups of six bits this gives
  // 0, 15, 60 and 7, which base64 writes as A, P, 8 and H.
  EXPECT_EQ(r["bytes"], json({{"ok", "AP8H"}})) << "raw bytes travel as base64";
  // JSON has no form for a BigInt, so the call is rejected. Only the type of the error is checked,
  // as its wording comes from the script engine.
  EXPECT_EQ(r["unserializable"]["type"], "string");
  // The page waits 200 ms before it reads the flag, so a late settling within that time would be
  // seen.
  EXPECT_EQ(r["droppedSettled"], false) << "an unanswered call stays unsettled";
  EXPECT_EQ(r["missing"], "refused") << "a missing asset is a 404";
  auto requested = host.locked([&] { return host.asset_requests_; });
  // Two requests in all: the address under the other host did not even reach load_asset().
  EXPECT_EQ(requested, (std::vector<std::string>{"/index.html", "/missing.js"}));
}

TEST(GtkBackend, OperatesTheWindowAndReportsItsEvents) {
  auto backend = gtk::make_backend();
  RecordingHost host;
  host.assets["/index.html"] = html("<p>hello</p>");
  // Nothing in this test serves this address. It is the one load_html() gives to its text, and its
  // query with an ampersand must survive unchanged.
  const std::string address = "https://localhost:1234/offline?a=1&b=2";
  run(*backend, host, [&] {
    ASSERT_TRUE(on_main(*backend, [&] {
      // The window number is not known yet, so the getter must give an error rather than an empty
      // address.
      EXPECT_FALSE(backend->current_url(1).has_value()) << "no window yet";
      return backend->create_window(1, spec("dorvo://localhost/index.html"));
    }));
    ASSERT_TRUE(host.wait([&] { return !host.navigations_.empty(); }));
    EXPECT_TRUE(host.navigations_.front().second.success);

    auto state = on_main(*backend, [&] { return backend->state(1); });
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->title, "backend test");
    // The state reports physical pixels while the spec asked for logical ones, so the numbers
    // agree at a scale factor of 1.
    EXPECT_EQ(state->inner_size, (PhysicalSize{640, 480}));
    EXPECT_TRUE(state->visible);
    EXPECT_TRUE(state->decorated);
    EXPECT_EQ(on_main(*backend, [&] { return backend->current_url(1); }), "dorvo://localhost/index.html");

    // Fractions go to the nearest whole pixel: 800.4 becomes 800 and 600.6 becomes 601, as the
    // event below must report.
    ASSERT_TRUE(on_main(*backend, [&] { return backend->resize(1, {800.4, 600.6}); }));
    // The new size is reported some time after resize() returns, and other sizes may be reported
    // before it, so the whole list is searched and not just its last entry.
    ASSERT_TRUE(host.wait([&] {
      for (const auto& [_, e] : host.events_)
        if (e.kind == WindowEvent::Kind::Resized && e.size == PhysicalSize{800, 601}) return true;
      return false;
    })) << "a resize is reported with the new inner size";
    ASSERT_TRUE(on_main(*backend, [&] { return backend->set_decorations(1, Toggle::Off); }));
    ASSERT_TRUE(on_main(*backend, [&] { return backend->hide(1); }));
    // Read after both calls, so one state must show the two changes together.
    state = on_main(*backend, [&] { return backend->state(1); });
    EXPECT_FALSE(state->decorated);
    EXPECT_FALSE(state->visible);
    ASSERT_TRUE(on_main(*backend, [&] { return backend->show(1); }));
    ASSERT_TRUE(on_main(*backend, [&] { return backend->focus(1); }));
    ASSERT_TRUE(on_main(*backend, [&] { return backend->center(1); }));
    EXPECT_TRUE(on_main(*backend, [&] { return backend->state(1); })->visible);

    // Navigate to a string shown under another address.
    ASSERT_TRUE(on_main(*backend, [&] { return backend->load_html(1, "<p>offline</p>", address); }));
    // Showing a string counts as a navigation of its own. Its completion is awaited before the
    // address is read.
    ASSERT_TRUE(host.wait([&] { return host.navigations_.size() >= 2; }));
    EXPECT_EQ(on_main(*backend, [&] { return backend->current_url(1); }), address);

    // The script runs in the page: its call arrives like any other.
    ASSERT_TRUE(on_main(*backend, [&] {
      return backend->eval(1, "window.__DORVO__.invoke('from_eval', {href: location.href})");
    }));
    auto from_eval = host.wait_message("from_eval");
    ASSERT_TRUE(from_eval.has_value());
    // The page itself sees the given address as its location, not just the backend's getter.
    EXPECT_EQ((*from_eval)["args"]["href"], address);

    // What on_main() returns tells only that the clearing has started. Its end comes later through
    // the callback, so the wait happens on this thread while the main loop stays free to deliver
    // it.
    std::promise<Result> cleared;
    ASSERT_TRUE(on_main(*backend, [&] {
      return backend->clear_browsing_data(1, [&](Result r) { cleared.set_value(std::move(r)); });
    }));
    auto done = cleared.get_future();
    ASSERT_EQ(done.wait_for(WAIT), std::future_status::ready);
    EXPECT_TRUE(done.get().has_value());

    // A plain bool is enough: the closure runs inside the posted task, before on_main() returns.
    // It also stays false if the pointer handed over is not a WebKit web view.
    bool native_ran = false;
    ASSERT_TRUE(on_main(*backend, [&] {
      return backend->with_native_web_view(1, [&](void* view) { native_ran = WEBKIT_IS_WEB_VIEW(view); });
    }));
    EXPECT_TRUE(native_ran);
  });
}

TEST(GtkBackend, ReportsAFailedNavigationWithItsStatusAndNoErrorPage) {
  auto backend = gtk::make_backend();
  RecordingHost host;
  host.assets["/index.html"] = html("<p>hello</p>");
  run(*backend, host, [&] {
    ASSERT_TRUE(on_main(*backend, [&] { return backend->create_window(1, spec("dorvo://localhost/index.html")); }));
    ASSERT_TRUE(host.wait([&] { return host.navigations_.size() == 1; }));
    ASSERT_TRUE(on_main(*backend, [&] { return backend->set_builtin_error_page(1, Toggle::Off); }));
    // Nobody listens on this port, so the connection is refused, which must be reported as
    // CannotConnect.
    const std::string closed = "http://127.0.0.1:" + std::to_string(dorvo::test_support::unused_port()) + "/";
    ASSERT_TRUE(on_main(*backend, [&] { return backend->navigate(1, closed); }));
    ASSERT_TRUE(host.wait([&] { return host.navigations_.size() >= 2; }));
    // Give a stray error-page load the time to show up.
    std::this_thread::sleep_for(300ms);
    // The wait above already ends at two, so only this count, taken after the pause, can show a
    // third load.
    EXPECT_EQ(host.locked([&] { return host.navigations_.size(); }), 2u)
        << "one failure, and no load of an error page after it";

    // As with the Windows web view, a page answered with a 4xx status is a
    // failed navigation; its document is shown all the same.
    ASSERT_TRUE(on_main(*backend, [&] { return backend->navigate(1, "dorvo://localhost/missing.html"); }));
    ASSERT_TRUE(host.wait([&] { return host.navigations_.size() >= 3; }));
    // The failed page keeps the address that was asked for.
    EXPECT_EQ(on_main(*backend, [&] { return backend->current_url(1); }), "dorvo://localhost/missing.html");
    // A page shown in its place (an offline page) is a load of its own.
    ASSERT_TRUE(on_main(*backend, [&] { return backend->load_html(1, "<p>offline</p>", "dorvo://localhost/off"); }));
    ASSERT_TRUE(host.wait([&] { return host.navigations_.size() >= 4; }));
    std::this_thread::sleep_for(300ms);
  });
  // In order: the index page, the refused connection, the 404 page, and the text shown in its
  // place. The exact count of four, taken after the second pause, rules out extra reports.
  auto navigations = host.locked([&] { return host.navigations_; });
  ASSERT_EQ(navigations.size(), 4u);
  EXPECT_FALSE(navigations[1].second.success);
  EXPECT_EQ(navigations[1].second.status, WebErrorStatus::CannotConnect);
  EXPECT_FALSE(navigations[2].second.success);
  EXPECT_EQ(navigations[2].second.status, WebErrorStatus::Unknown);
  EXPECT_TRUE(navigations[3].second.success) << "the page shown in place of the 404 page";
}

// Windows 1 and 2 on the app's index page.
Result open_two_windows(Backend& backend) {
  // Both windows are created in one task on the main loop. If the first fails, its error is
  // returned and the second is not tried.
  return on_main(backend, [&] {
    auto one = backend.create_window(1, spec("dorvo://localhost/index.html"));
    return one ? backend.create_window(2, spec("dorvo://localhost/index.html")) : one;
  });
}

TEST(GtkBackend, ClosingReportsDestroyedOnceAndForgetsTheWindow) {
  auto backend = gtk::make_backend();
  RecordingHost host;
  host.assets["/index.html"] = html("<p>hello</p>");
  run(*backend, host, [&] {
    ASSERT_TRUE(open_two_windows(*backend));
    // Closing through the backend does not ask first, so for window 1 only Destroyed is expected.
    // Window 2 below takes the user's way and must report CloseRequested before it.
    ASSERT_TRUE(on_main(*backend, [&] { return backend->close(1); }));
    EXPECT_FALSE(on_main(*backend, [&] { return backend->show(1); }).has_value()) << "a closed window is gone";
    // The user closing window 2 (the title bar's close button).
    ASSERT_TRUE(on_main(*backend, [&] {
      return backend->with_native_web_view(2, [](void* view) {
        gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
      });
    }));
    // gtk_window_close() merely requests the closing, so the window may still exist when the task
    // returns. The driver waits for the event before it lets the loop end.
    ASSERT_TRUE(host.wait([&] {
      for (const auto& [id, e] : host.events_)
        if (id == 2 && e.kind == WindowEvent::Kind::Destroyed) return true;
      return false;
    }));
  });
  // Keeps only the two closing events of one window, leaving out sizes and focus. Comparing the
  // whole list then also catches a Destroyed that comes twice. No lock is needed, as run() has
  // returned.
  auto kinds_of = [&](WindowId id) {
    std::vector<WindowEvent::Kind> out;
    for (const auto& [w, e] : host.events_)
      if (w == id && (e.kind == WindowEvent::Kind::CloseRequested || e.kind == WindowEvent::Kind::Destroyed))
        out.push_back(e.kind);
    return out;
  };
  EXPECT_EQ(kinds_of(1), (std::vector{WindowEvent::Kind::Destroyed}));
  EXPECT_EQ(kinds_of(2), (std::vector{WindowEvent::Kind::CloseRequested, WindowEvent::Kind::Destroyed}));
}

TEST(GtkBackend, ReleasesItsWindowsOnTheMainThreadBeforeRunReturns) {
  // Where each web view is finalized.
  struct Finalized {
    // Guarded because the entry is written by whichever thread lets go of the view, and the test
    // must be able to record a wrong one.
    std::mutex mutex;
    std::vector<std::thread::id> threads;
  } finalized;
  // A weak reference does not keep the view alive; GLib calls the function when the object is
  // disposed, on the thread that does so. It takes a plain C function, so the inner lambda
  // captures nothing and gets `finalized` as its data pointer.
  auto watch = [&finalized](void* view) {
    g_object_weak_ref(
        G_OBJECT(view),
        [](gpointer data, GObject*) {
          auto* f = static_cast<Finalized*>(data);
          std::lock_guard lock(f->mutex);
          f->threads.push_back(std::this_thread::get_id());
        },
        &finalized);
  };
  auto backend = gtk::make_backend();
  RecordingHost host;
  host.assets["/index.html"] = html("<p>hello</p>");
  run(*backend, host, [&] {
    ASSERT_TRUE(open_two_windows(*backend));
    ASSERT_TRUE(on_main(*backend, [&] { return backend->with_native_web_view(1, watch); }));
    ASSERT_TRUE(on_main(*backend, [&] { return backend->with_native_web_view(2, watch); }));
    // Window 2 closes as the loop ends: the loop never comes back to free it.
    ASSERT_TRUE(on_main(*backend, [&] {
      // close() and quit() share one task, so the loop gets no turn between them. The value
      // returned is that of close(), which must succeed.
      auto closed = backend->close(2);
      backend->quit(0);
      return closed;
    }));
  });
  {
    std::lock_guard lock(finalized.mutex);
    // run() keeps the loop on this thread, so this is the main thread's id. Two entries are
    // required: a view that was never released would leave the list too short.
    EXPECT_EQ(finalized.threads, std::vector<std::thread::id>(2, std::this_thread::get_id()))
        << "both web views are released on the main thread by the end of run()";
  }
  // What is left may go on any thread: the last handle of an application
  // may be a worker's.
  std::thread([b = std::move(backend)]() mutable { b.reset(); }).join();
}

TEST(GtkBackend, RunsPostedTasksOnTheMainThreadAndEndsWithTheExitCode) {
  auto backend = gtk::make_backend();
  RecordingHost host;
  EXPECT_FALSE(backend->is_main_thread()) << "no main thread before run()";
  std::atomic<int> on_main_thread = 0;
  // Adding a bool counts 1 for a task on the main thread and 0 elsewhere. This task has to wait in
  // the queue until run() starts.
  ASSERT_TRUE(backend->post([&] { on_main_thread += backend->is_main_thread(); })) << "posted before run()";
  std::thread poster;
  host.ready = [&] {
    poster = std::thread([&] {
      for (int i = 0; i < 50; ++i) backend->post([&] { on_main_thread += backend->is_main_thread(); });
      // Posted last by the same thread, so the 50 tasks before it run first. A quit() that
      // overtook them would leave the count too low.
      backend->post([&] { backend->quit(7); });
    });
  };
  EXPECT_EQ(backend->run(host), 7);
  poster.join();
  // One task from before run() and 50 from the other thread make 51, so none was lost and none ran
  // on a wrong thread.
  EXPECT_EQ(on_main_thread.load(), 51);
  EXPECT_FALSE(backend->post([] {})) << "the loop has ended";
}

TEST(GtkBackend, ShowsTheWindowsIcon) {
  // 16 by 16 pixels with four bytes each, 1024 bytes in all. The spec below points into this
  // vector, which lives until the end of the test.
  std::vector<std::uint8_t> rgba(16 * 16 * 4, 0x80);
  auto backend = gtk::make_backend();
  RecordingHost host;
  host.assets["/index.html"] = html("<p>hello</p>");
  // Stays 0 if the closure does not run and is set to 0 if the window has no icon, so the final
  // check covers both.
  int icon_width = 0;
  run(*backend, host, [&] {
    NativeWindowSpec with_icon = spec("dorvo://localhost/index.html");
    with_icon.icon = {rgba.data(), 16, 16};
    ASSERT_TRUE(on_main(*backend, [&] { return backend->create_window(1, with_icon); }));
    ASSERT_TRUE(on_main(*backend, [&] {
      return backend->with_native_web_view(1, [&](void* view) {
        // The view sits inside the GTK window, so the icon is read from its top-level widget. The
        // returned pixbuf still belongs to the window and is not released here.
        GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
        icon_width = icon ? gdk_pixbuf_get_width(icon) : 0;
      });
    }));
  });
  EXPECT_EQ(icon_width, 16);
}

}  // namespace
