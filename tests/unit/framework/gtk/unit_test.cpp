// The backend's pieces that need no display: the error status mapping, the
// address comparison behind the sender check, the task queue, and the names
// of downloads.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "address.h"
#include "downloads.h"
#include "task_queue.h"
#include "web_error.h"

namespace {

using dorvo::frame::WebErrorStatus;
using namespace dorvo::frame::gtk;

// One GLib error by domain and code, the certificate flags noted before it (0 for none), and the
// status the pair must give.
struct ErrorCase {
  GQuark domain;
  int code;
  GTlsCertificateFlags tls;
  WebErrorStatus expected;
};

TEST(WebErrorStatusOf, MapsWebKitNavigationErrors) {
  const auto none = GTlsCertificateFlags(0);
  // Several causes may share a status: both resolver failures count as an unresolved name, and a
  // certificate that is not yet active counts as expired. A TLS error without flags still counts
  // as an invalid certificate, and an unfamiliar domain ends as Unknown.
  const ErrorCase cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, none, WebErrorStatus::CannotConnect},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, none, WebErrorStatus::HostNameNotResolved},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, none, WebErrorStatus::HostNameNotResolved},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, none, WebErrorStatus::Timeout},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, none, WebErrorStatus::ServerUnreachable},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, none, WebErrorStatus::Disconnected},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, none, WebErrorStatus::ConnectionReset},
      {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, none, WebErrorStatus::ErrorHttpInvalidServerResponse},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, none, WebErrorStatus::OperationCanceled},
      {G_IO_ERROR, G_IO_ERROR_FAILED, none, WebErrorStatus::Unknown},
      // A load replaced or stopped: the offline page must not show for it.
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, none, WebErrorStatus::OperationCanceled},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, none,
       WebErrorStatus::OperationCanceled},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, none, WebErrorStatus::ConnectionAborted},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, none, WebErrorStatus::Unknown},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, none, WebErrorStatus::RedirectFailed},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, none, WebErrorStatus::ErrorHttpInvalidServerResponse},
      // TLS: the certificate flags noted before the failure decide.
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, G_TLS_CERTIFICATE_BAD_IDENTITY,
       WebErrorStatus::CertificateCommonNameIsIncorrect},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, G_TLS_CERTIFICATE_EXPIRED, WebErrorStatus::CertificateExpired},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, G_TLS_CERTIFICATE_NOT_ACTIVATED, WebErrorStatus::CertificateExpired},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, G_TLS_CERTIFICATE_REVOKED, WebErrorStatus::CertificateRevoked},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, G_TLS_CERTIFICATE_UNKNOWN_CA, WebErrorStatus::CertificateIsInvalid},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, none, WebErrorStatus::CertificateIsInvalid},
      // Flags win over the domain that WebKit reports the failure under.
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, G_TLS_CERTIFICATE_BAD_IDENTITY,
       WebErrorStatus::CertificateCommonNameIsIncorrect},
      {g_quark_from_static_string("some-other-domain"), 1, none, WebErrorStatus::Unknown},
  };
  for (const auto& c : cases) {
    // The error lives on the stack and is not passed to g_error_free, so its message may point at
    // a literal. The cast is needed because the field is not const.
    GError error{c.domain, c.code, const_cast<gchar*>("message")};
    EXPECT_EQ(web_error_status(error, c.tls), c.expected) << g_quark_to_string(c.domain) << " " << c.code;
  }
}

TEST(HttpStatusFailure, FourHundredsFailWithTheClosestStatus) {
  // No value means that the reply does not count as a failed navigation. The rows sit on both
  // edges of the range: 399 passes, 400 is the first failure, 499 the last, and 500 passes again.
  // Of the codes listed, 401 and 407 have a status of their own and the other failures give
  // Unknown.
  const std::pair<unsigned, std::optional<WebErrorStatus>> cases[] = {
      {200, std::nullopt},
      {204, std::nullopt},
      {304, std::nullopt},
      {399, std::nullopt},
      {400, WebErrorStatus::Unknown},
      {401, WebErrorStatus::ValidAuthenticationCredentialsRequired},
      {403, WebErrorStatus::Unknown},
      {404, WebErrorStatus::Unknown},
      {407, WebErrorStatus::ValidProxyAuthenticationRequired},
      {499, WebErrorStatus::Unknown},
      {500, std::nullopt},
      {503, std::nullopt},
      {0, std::nullopt},  // no HTTP reply (a page given as text)
  };
  for (const auto& [code, status] : cases) EXPECT_EQ(http_status_failure(code), status) << code;
}

TEST(SameOrigin, ComparesSchemeAndAuthorityOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://localhost/app?x=1#f", "https://localhost/other", true},
      {"https://LocalHost/", "https://localhost/x", true},
      {"https://localhost:8443/", "https://localhost/", false},
      {"https://localhost/", "http://localhost/", false},
      {"https://panel.example/", "https://panel.example.evil/", false},
      {"https://a.example?q", "https://a.example/", true},
      {"dorvo://localhost/index.html", "dorvo://localhost/", true},
      {"dorvo://localhost/", "dorvo://localhost.evil/", false},
      {"about:blank", "about:blank", true},
      {"about:blank", "https://localhost/", false},
      {"", "https://localhost/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// Runs the context's pending sources until `done` or `limit` passes.
void spin(GMainContext* context, const std::function<bool()>& done, gint64 limit = G_USEC_PER_SEC) {
  // Iterates without blocking, so the deadline is checked even when no source ever becomes ready.
  // `done` is asked first, so a condition that already holds runs nothing. Running out of time is
  // not reported: the caller's own checks have to show it.
  for (gint64 end = g_get_monotonic_time() + limit; !done() && g_get_monotonic_time() < end;)
    g_main_context_iteration(context, FALSE);
}

// Gives tasks that should not run the chance to run anyway.
void settle(GMainContext* context) {
  // The condition never holds, so this always takes the full time: 1,000,000 / 20 = 50,000
  // microseconds, or 50 ms.
  spin(context, [] { return false; }, G_USEC_PER_SEC / 20);
}

// Counts how often a task's captures are really destroyed. A moved-from object holds null and adds
// nothing, so the count rises by one per task however many times the closure is moved on its way
// through the queue.
struct Counted {
  std::atomic<int>* destroyed;
  Counted(std::atomic<int>* d) : destroyed(d) {}
  // Declaring the move constructor also removes the implicit copy, so a task that captures this
  // can only be moved and the queue has to accept such tasks.
  Counted(Counted&& o) noexcept : destroyed(std::exchange(o.destroyed, nullptr)) {}
  ~Counted() {
    if (destroyed) ++*destroyed;
  }
};

TEST(TaskQueue, RunsTasksFromManyThreadsInEachThreadsOrder) {
  // The inner block ends the queue's life before the context it works on is released. The other
  // queue tests are built the same way.
  GMainContext* context = g_main_context_new();
  {
    TaskQueue queue(context);
    constexpr int THREADS = 4, PER_THREAD = 500;
    // The posting threads only queue tasks. The tasks themselves run on this thread inside spin(),
    // so the vectors need no lock.
    std::vector<std::vector<int>> seen(THREADS);
    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t)
      posters.emplace_back([&, t] {
        // A failing ASSERT leaves only this thread's lambda. The entries that are then missing
        // make spin() run into its limit and the size check fail.
        for (int i = 0; i < PER_THREAD; ++i) ASSERT_TRUE(queue.post([&seen, t, i] { seen[t].push_back(i); }));
      });
    for (auto& p : posters) p.join();
    spin(context, [&] {
      for (auto& s : seen)
        if (s.size() < PER_THREAD) return false;
      return true;
    });
    for (auto& s : seen) {
      ASSERT_EQ(s.size(), std::size_t(PER_THREAD));
      // Order is promised within one posting thread only, so each thread's numbers are checked by
      // themselves and nothing is said about how the threads interleave.
      for (int i = 0; i < PER_THREAD; ++i) EXPECT_EQ(s[i], i);
    }
  }
  g_main_context_unref(context);
}

TEST(TaskQueue, CloseDropsQueuedTasksUnrunAndRefusesLaterOnes) {
  GMainContext* context = g_main_context_new();
  {
    TaskQueue queue(context);
    std::atomic<int> destroyed = 0;
    int ran = 0;
    ASSERT_TRUE(queue.post([c = Counted(&destroyed), &ran] { ++ran; }));
    // The context has not run yet, so the task is still waiting. Its captures must go during
    // close() itself, which is why the count is checked before any iteration.
    queue.close();
    EXPECT_EQ(destroyed.load(), 1) << "a queued task is destroyed at close";
    EXPECT_FALSE(queue.post([c = Counted(&destroyed), &ran] { ++ran; }));
    EXPECT_EQ(destroyed.load(), 2) << "a refused task is destroyed at once";
    // A wake-up for the closed queue may still be pending in the context, so it gets the chance to
    // fire before `ran` is checked.
    settle(context);
    EXPECT_EQ(ran, 0);
  }
  g_main_context_unref(context);
}

TEST(TaskQueue, ATaskThatClosesTheQueueDropsTheRestOfItsBatch) {
  GMainContext* context = g_main_context_new();
  {
    TaskQueue queue(context);
    std::vector<int> ran;
    // All three tasks are queued before the context first runs, so the third is already waiting
    // when the second closes the queue.
    queue.post([&] { ran.push_back(1); });
    queue.post([&] {
      ran.push_back(2);
      queue.close();
    });
    queue.post([&] { ran.push_back(3); });
    // Waits for two entries, as the third must never come, and then settles to give it time to
    // appear if it wrongly does.
    spin(context, [&] { return ran.size() >= 2; });
    settle(context);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  }
  g_main_context_unref(context);
}

TEST(FreeDownloadPath, NeverNamesAFileThatIsThere) {
  // mkdtemp writes the chosen name over the X's, so this has to be a modifiable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/dorvo-downloads-test.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path folder = dir_template;
  for (const char* name : {"report.csv", "report (1).csv", "notes", ".profile", "archive.tar.gz", "download"})
    std::ofstream(folder / name) << "kept";
  // A check that follows links would report this name as free, since its target does not exist.
  std::filesystem::create_symlink(folder / "nowhere", folder / "dangling.txt");
  // "report.csv" and "report (1).csv" are both taken, so the next free number is 2. The number
  // goes before the last extension, and the leading dot of ".profile" does not start one. A
  // suggestion without a usable last part becomes "download", which is taken here as well, hence
  // "download (1)".
  struct Case {
    std::string suggested, want;
  } cases[] = {
      {"report.csv", "report (2).csv"},
      {"fresh.csv", "fresh.csv"},
      {"notes", "notes (1)"},
      {".profile", ".profile (1)"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {"dangling.txt", "dangling (1).txt"},  // a link counts, even to nothing
      {"../../etc/passwd", "passwd"},         // the last part only
      {"..\\x.exe", "x.exe"},
      {"", "download (1)"},
      {"..", "download (1)"},
      {"dir/", "download (1)"},
  };
  // EXPECT and not ASSERT, so that a mismatch does not skip the removal of the folder below.
  for (const auto& c : cases) EXPECT_EQ(free_download_path(folder, c.suggested), folder / c.want) << c.suggested;
  std::filesystem::remove_all(folder);
}

}  // namespace
