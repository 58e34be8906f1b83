// Only the app's own embedded pages are local. "dorvo.localhost" resolves
// to loopback, where any local user may listen on any port: pages there, over
// http on some port or https on the default port, are remote like any other
// page and get none of the local pages' commands.
#include <gtest/gtest.h>

#include <webkit2/webkit2.h>

#include "dorvo/settings.h"
#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/invoke.h"
#include "framework/page_api.h"
#include "support/app_runner.h"
#include "support/loopback_server.h"

namespace {

using namespace dorvo;
using namespace dorvo::e2e;
using nlohmann::json;

// Calls the local-only command and reports the outcome to `report_url`.
std::string probe_page(std::string_view page, std::string_view report_url) {
  // Both arguments are pasted into the script as they stand, so neither may hold a double quote.
  // The call has its own try block, so a refused call is still reported. Were the page API
  // missing, the caught TypeError would be serialised as {} and match neither expected outcome.
  return "<!doctype html><script>(async () => {\n" "  const r = { page: \"" + std::string(page) +
         "\", origin: location.origin };\n"
         R"JS(  try { r.localOnly = { ok: await window.__DORVO__.invoke("local_only") }; }
  catch (e) { r.localOnly = { err: e }; }
  await fetch(")JS" +
         std::string(report_url) + R"JS(", { method: "POST", mode: "no-cors", body: JSON.stringify(r) });
})();</script>)JS";
}

// The test certificate is trusted for "localhost" and "127.0.0.1"; this
// test needs the server under the app's loopback name as well.
void trust_test_certificate_for(frame::Window& window, const char* host) {
  // ASSERT_TRUE returns from this helper alone, so after a failure here the caller still goes on
  // to its navigations.
  ASSERT_TRUE(window
                  .with_native_web_view([host](void* native) {
                    GTlsCertificate* certificate = g_tls_certificate_new_from_file(settings::TEST_CERT_FILE, nullptr);
                    // Ends the callback before a null certificate can reach WebKit, for example
                    // when the file cannot be read.
                    ASSERT_NE(certificate, nullptr);
                    // The exception is kept by the web context for exactly this host name, so it
                    // has to be in place before the first https load from that host.
                    webkit_web_context_allow_tls_certificate_for_host(
                        webkit_web_view_get_context(WEBKIT_WEB_VIEW(native)), certificate, host);
                    // g_tls_certificate_new_from_file gave this code a reference of its own, which
                    // is dropped here.
                    g_object_unref(certificate);
                  })
                  .has_value());
}

// One window shows the three pages in turn, all built by probe_page and calling the same command,
// so the origin is what tells the calls apart.
TEST(LocalOrigin, OnlyTheAppSchemeIsLocalNotTheLoopbackHostName) {
  // The server on the default https port takes every report.
  const std::string report = "https://localhost/__report";
  LoopbackServerOptions secure;
  secure.port = HTTPS_DEFAULT_PORT;
  secure.pages["/probe.html"].body = probe_page("https", report);
  auto https_server = LoopbackServer::start(std::move(secure));
  ASSERT_TRUE(https_server.has_value()) << https_server.error();
  LoopbackServer& reports = **https_server;
  LoopbackServerOptions plain;
  plain.plain_http = true;
  // An http page may send to an https address without being blocked as mixed content, so this page
  // can use the same report server.
  plain.pages["/probe.html"].body = probe_page("http", report);
  auto http_server = LoopbackServer::start(std::move(plain));
  ASSERT_TRUE(http_server.has_value()) << http_server.error();
  // No port was set in the options, so the number is known only once the server has started.
  const std::uint16_t http_port = (*http_server)->port();

  frame::GrantTable grants;
  grants.checks_app_commands = true;
  // The remote pages are loaded into this same "main" window, so the label matches for them too
  // and a refusal must come from the origin.
  grants.allowed["local_only"].push_back({{frame::PageOrigin::Kind::Local, {}, nullptr},
                                          {urlpattern::LabelGlob::compile("main").value()},
                                          {},
                                          std::nullopt});

  frame::AppContext context;
  context.assets = std::make_unique<MapAssets>(std::map<std::string, std::string, std::less<>>{
      {"/index.html", probe_page("app", report)}});
  context.authority.grants = std::move(grants);
  // The remote pages need the API script as well: without it they would fail before the permission
  // check, and the refusal text would not appear.
  context.page_scripts.emplace_back(frame::page_api_script());
  // Declared before the app because the handler captures it by reference: locals are destroyed in
  // reverse order, so the counter outlives the handler.
  std::atomic<int> local_calls = 0;
  frame::App app = frame::AppBuilder(std::move(context))
                       .setup([&](frame::App& a) -> std::expected<void, std::string> {
                         auto window =
                             a.create_window({.label = "main", .address = frame::WindowAddress::app("index.html")});
                         if (!window) return std::unexpected(window.error());
                         return {};
                       })
                       .invoke_handler([&](frame::Invoke& call) {
                         if (call.name() != "local_only") return false;
                         // Counted on entry, so a command that ran is noticed even if its reply
                         // never reaches a page.
                         ++local_calls;
                         call.resolve("local");
                         return true;
                       })
                       .build(frame::gtk::make_backend({.trusted_certificate = settings::TEST_CERT_FILE}));

  // These stay empty when an ASSERT leaves the driver lambda early or a report does not come, and
  // the checks after the run then fail with a message.
  std::optional<json> embedded, over_https, over_http;
  int code = run_with_driver(app, [&] {
    auto window = wait_for_window(app, "main");
    ASSERT_TRUE(window.has_value());
    trust_test_certificate_for(*window, "dorvo.localhost");
    // The report is awaited before the next navigation, which would otherwise end the page while
    // its script is still running.
    embedded = reports.wait_for_report([](const json& r) { return r.value("page", "") == "app"; });
    ASSERT_TRUE(window->navigate("https://dorvo.localhost/probe.html").has_value());
    over_https = reports.wait_for_report([](const json& r) { return r.value("page", "") == "https"; });
    ASSERT_TRUE(window->navigate("http://dorvo.localhost:" + std::to_string(http_port) + "/probe.html").has_value());
    over_http = reports.wait_for_report([](const json& r) { return r.value("page", "") == "http"; });
  });
  EXPECT_EQ(code, 0);

  ASSERT_TRUE(embedded.has_value()) << "the embedded page never reported";
  EXPECT_EQ((*embedded)["origin"], "dorvo://localhost");
  EXPECT_EQ((*embedded)["localOnly"], json({{"ok", "local"}}));

  // The whole text is compared, so a missing page API or another failure cannot pass for a
  // refusal.
  const json refused = {{"err", "Command local_only not allowed by ACL"}};
  ASSERT_TRUE(over_https.has_value()) << "the https page on dorvo.localhost never reported";
  EXPECT_EQ((*over_https)["origin"], "https://dorvo.localhost");
  EXPECT_EQ((*over_https)["localOnly"], refused);
  ASSERT_TRUE(over_http.has_value()) << "the http page on dorvo.localhost never reported";
  // The port is not the default one for http, so it stays part of the origin.
  EXPECT_EQ((*over_http)["origin"], "http://dorvo.localhost:" + std::to_string(http_port));
  EXPECT_EQ((*over_http)["localOnly"], refused);
  // Three pages made the call. A count of 2 or 3 would mean that a remote page's call ran,
  // whatever that page reported.
  EXPECT_EQ(local_calls.load(), 1) << "only the embedded page may run the command";
}

}  // namespace
