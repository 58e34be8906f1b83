// The resolved grant table, checked through the framework's find_grants.
// Every address is made from the build's settings, so the cases hold for a
// release build and for the loopback test build alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "config/panel_url.h"
#include "config/permissions.h"
#include "dorvo/settings.h"
#include "expected_commands.h"
#include "platform/url.h"

namespace dorvo::config {
namespace {

using test::expected_app_commands;
using test::granted_plugin_commands;

// Objects at namespace scope in one source file are initialised in the order they are declared, so
// these three must stay above the patterns built from them.
const std::string PANEL = settings::PANEL_HOST;
const std::string SECOND = settings::SECOND_PANEL_HOST;
const std::string DOMAIN = settings::PLATFORM_DOMAIN;

// These texts are compared with the grants' pattern_text character for character, so they carry no
// port, path or trailing slash.
const std::string PANEL_PATTERN = "https://" + PANEL;
const std::string SECOND_PATTERN = "https://" + SECOND;
const std::string DOMAIN_PATTERN = "https://*." + DOMAIN;

// The table as the application gets it.
const frame::GrantTable& table() {
  // The static keeps the whole context alive, because the function hands out a reference into it.
  // The asset table is empty since these tests look at nothing but the grants.
  static const AppContext CONTEXT = build_app_context(AssetTable{});
  return CONTEXT.authority.grants;
}

// Builds the lookup keys in list order, not sorted: app commands stand as they are, plugin
// commands become for example "plugin:window|title". That gives 20 + 92 = 112 keys.
std::vector<std::string> all_keys() {
  std::vector<std::string> keys(expected_app_commands().begin(), expected_app_commands().end());
  for (const auto& [plugin, commands] : granted_plugin_commands())
    for (std::string_view command : commands)
      keys.push_back("plugin:" + std::string(plugin) + "|" + std::string(command));
  return keys;
}

// Aborts on an address that does not parse. An origin without an address would be refused, and the
// cases that expect a refusal would then pass for the wrong reason.
frame::CallOrigin remote(const std::string& address) {
  auto parsed = url::parse(address);
  if (!parsed) {
    std::fprintf(stderr, "fixture failed: test address %s does not parse\n", address.c_str());
    std::abort();
  }
  return frame::CallOrigin::remote(std::move(*parsed));
}

// The pattern texts of the grants that let the call through, in grant order;
// empty when the call is refused.
std::vector<std::string> granted_by(std::string_view key, std::string_view label, const frame::CallOrigin& origin) {
  // One label serves as both the window's and the webview's, so these tests do not tell the two
  // apart.
  auto grants = frame::find_grants(table(), key, label, label, origin);
  if (!grants) return {};
  std::vector<std::string> texts;
  // A local grant is shown by the fixed word "local", which lets one list of strings describe both
  // kinds.
  for (const frame::CommandGrant* grant : *grants)
    texts.push_back(grant->origin.kind == frame::PageOrigin::Kind::Local ? "local" : grant->origin.pattern_text);
  return texts;
}

TEST(GrantTable, HoldsTheHundredTwelveKeysInByteOrder) {
  std::vector<std::string> expected = all_keys();
  ASSERT_EQ(expected.size(), 112u);
  // Only the expected side is sorted. The table's keys are taken as they come, so the table itself
  // has to iterate in byte order.
  std::ranges::sort(expected);
  std::vector<std::string> keys;
  for (const auto& [key, grants] : table().allowed) keys.push_back(key);
  EXPECT_EQ(keys, expected);
  // dorvo_ and fenu_ keys sort before the plugin keys, tts_ after them.
  ASSERT_EQ(keys.size(), 112u);
  // The slices follow from the group sizes: 14 dorvo_ and 3 fenu_ keys fill 0 to 16, 92 plugin
  // keys fill 17 to 108, and 3 tts_ keys fill 109 to 111. The size check above keeps these
  // iterators in range.
  EXPECT_TRUE(std::all_of(keys.begin(), keys.begin() + 17,
                          [](const std::string& k) { return k.starts_with("dorvo_") || k.starts_with("fenu_"); }));
  EXPECT_TRUE(std::all_of(keys.begin() + 17, keys.begin() + 109,
                          [](const std::string& k) { return k.starts_with("plugin:"); }));
  EXPECT_TRUE(std::all_of(keys.begin() + 109, keys.end(), [](const std::string& k) { return k.starts_with("tts_"); }));
  EXPECT_TRUE(table().denied.empty());
  EXPECT_TRUE(table().checks_app_commands);
}

TEST(GrantTable, EveryKeyHasTheSameFourGrants) {
  auto panel = url::parse(default_panel_url());
  ASSERT_TRUE(panel.has_value());
  // The first origin comes from the host of the panel address itself, not from PANEL, which ties
  // the grant to the address that default_panel_url returns.
  const std::vector<std::string> origins = {"https://" + *panel->host(), SECOND_PATTERN, DOMAIN_PATTERN};
  for (const auto& [key, grants] : table().allowed) {
    SCOPED_TRACE(key);
    ASSERT_EQ(grants.size(), 4u);
    EXPECT_EQ(grants[0].origin.kind, frame::PageOrigin::Kind::Local);
    EXPECT_EQ(grants[0].origin.pattern, nullptr);
    // Grant 0 is the local one, so remote grant i belongs to origins[i - 1].
    for (std::size_t i = 1; i < 4; ++i) {
      EXPECT_EQ(grants[i].origin.kind, frame::PageOrigin::Kind::Remote);
      EXPECT_EQ(grants[i].origin.pattern_text, origins[i - 1]);
      EXPECT_NE(grants[i].origin.pattern, nullptr);
    }
    for (const frame::CommandGrant& grant : grants) {
      std::vector<std::string> windows;
      for (const auto& glob : grant.windows) windows.push_back(glob.text());
      EXPECT_EQ(windows, (std::vector<std::string>{"main", "dorvo-battle-*", "private-*"}));
      // No webview globs and no scope: these grants match by window label and origin alone.
      EXPECT_TRUE(grant.webviews.empty());
      EXPECT_FALSE(grant.scope.has_value());
    }
  }
}

// The same command name means different things in different plugins; only
// the default sets decide.
TEST(GrantTable, ANameAloneDoesNotIdentifyACommand) {
  const char* const plugins[] = {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"};
  const struct {
    const char* command;
    std::vector<std::string> granted_in;
  } rows[] = {
      {"new", {"image", "menu", "tray"}}, {"close", {"resources"}},
      {"set_icon", {"menu", "tray"}},     {"set_title", {"tray"}},
      {"is_enabled", {"menu", "window"}}, {"set_enabled", {"menu"}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> granted;
    // Plugins are tried in the order of the array above, so each granted_in list must follow that
    // order as well.
    for (const char* plugin : plugins)
      if (table().allowed.contains("plugin:" + std::string(plugin) + "|" + row.command)) granted.emplace_back(plugin);
    EXPECT_EQ(granted, row.granted_in) << row.command;
  }
}

struct OriginCase {
  const char* what;
  std::string address;
  std::vector<std::string> granted_by;  // remote patterns that match, in grant order
};

// Which of the three remote patterns a well-formed https address on the
// default port of `host` must match.
std::vector<std::string> patterns_for_host(const std::string& host) {
  std::vector<std::string> out;
  // Separate tests, not a chain of else: one host may match several patterns. If the panel host is
  // itself a subdomain of the platform domain, it gets its own pattern and then the wildcard, in
  // grant order.
  if (host == PANEL) out.push_back(PANEL_PATTERN);
  if (host == SECOND) out.push_back(SECOND_PATTERN);
  // The added dot makes the match stop at a label border: "x." + DOMAIN ends with it, while DOMAIN
  // alone and "evil" + DOMAIN do not.
  if (host.ends_with("." + DOMAIN)) out.push_back(DOMAIN_PATTERN);
  return out;
}

// Where the host decides, the expected patterns are worked out from the settings, since two of the
// hosts may coincide in a build. A plain {} marks addresses that must be refused for their scheme,
// their port or a foreign host.
std::vector<OriginCase> origin_cases() {
  std::string upper = PANEL;
  // toupper is undefined for negative values other than EOF, hence the unsigned char parameter.
  // Host names ignore case, so this address must match the same patterns as the lower-case one.
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return {
      {"the built-in panel address", std::string(default_panel_url()), patterns_for_host(PANEL)},
      {"panel host, root", "https://" + PANEL + "/", patterns_for_host(PANEL)},
      {"panel host, path, query and fragment", "https://" + PANEL + "/a/b/c.html?x=1&y=%20#frag",
       patterns_for_host(PANEL)},
      {"panel host, letters in upper case", "https://" + upper + "/app", patterns_for_host(PANEL)},
      {"panel host with user name and password", "https://u:p@" + PANEL + "/", patterns_for_host(PANEL)},
      {"panel host, explicit :443", "https://" + PANEL + ":443/app", patterns_for_host(PANEL)},
      {"second panel host", "https://" + SECOND + "/play?x#y", patterns_for_host(SECOND)},
      {"a subdomain", "https://x." + DOMAIN + "/", patterns_for_host("x." + DOMAIN)},
      {"a deep subdomain", "https://a.b.c." + DOMAIN + "/p?q=1#f", patterns_for_host("a.b.c." + DOMAIN)},
      // The bare domain is no subdomain of itself; it passes only where a
      // build makes it one of the two panel hosts.
      {"the bare domain", "https://" + DOMAIN + "/", patterns_for_host(DOMAIN)},
      {"panel host over http", "http://" + PANEL + "/app", {}},
      {"subdomain over http", "http://x." + DOMAIN + "/", {}},
      {"panel host, port 8443", "https://" + PANEL + ":8443/app", {}},
      {"second host, port 8443", "https://" + SECOND + ":8443/", {}},
      {"subdomain, port 8443", "https://x." + DOMAIN + ":8443/", {}},
      {"domain glued to another label", "https://evil" + DOMAIN + "/", {}},
      {"domain as a prefix of another host", "https://x." + DOMAIN + ".evil.example/", {}},
      {"another host", "https://example.invalid/", {}},
  };
}

// The star in a window glob also matches nothing, so "dorvo-battle-" passes while "dorvo-battle"
// lacks the hyphen and fails. "Main" and "main2" show that "main" must match in full and in case.
const struct {
  const char* label;
  bool allowed;
} LABELS[] = {
    {"main", true},          {"Main", false},    {"main2", false},    {"dorvo-battle-", true}, {"dorvo-battle-x", true},
    {"dorvo-battle", false}, {"private-", true}, {"private-x", true}, {"private", false},      {"dorvo-game", false},
};

// The window's label and the page's origin decide, never the command: for
// one page in one window either all 112 keys pass or none does.
TEST(GrantTable, LabelAndOriginMatrix) {
  const std::vector<std::string> keys = all_keys();
  for (const OriginCase& origin_case : origin_cases()) {
    const frame::CallOrigin origin = remote(origin_case.address);
    for (const auto& label : LABELS) {
      SCOPED_TRACE(std::string(origin_case.what) + " (" + origin_case.address + ") in window " + label.label);
      // A refused label overrides the origin: the expected list is then empty even for a page
      // whose address matches.
      const std::vector<std::string> expected = label.allowed ? origin_case.granted_by : std::vector<std::string>{};
      for (const std::string& key : keys) {
        // This runs for 18 addresses, 10 labels and 112 keys, 20160 times in all. ASSERT ends the
        // test at the first mismatch, where EXPECT could print thousands.
        ASSERT_EQ(granted_by(key, label.label, origin), expected) << key;
      }
    }
  }
}

TEST(GrantTable, SubdomainsOfThePlatformPassInMain) {
  // Guards the matrix above against a build whose settings would make every
  // case refuse: these must pass whatever the settings are.
  EXPECT_FALSE(granted_by("tts_speak", "main", remote("https://x." + DOMAIN + "/")).empty());
  // Checks just that some grant matches, because which pattern does so depends on the settings.
  // One key is enough, as the matrix holds all keys to the same result.
  EXPECT_FALSE(granted_by("tts_speak", "main", remote(std::string(default_panel_url()))).empty());
  EXPECT_FALSE(granted_by("tts_speak", "main", remote("https://" + SECOND + "/")).empty());
}

TEST(GrantTable, LocalPagesPassOnlyInPermittedWindows) {
  for (const std::string& key : all_keys()) {
    SCOPED_TRACE(key);
    // The exact list also shows that a local page picks up none of the three remote grants.
    EXPECT_EQ(granted_by(key, "main", frame::CallOrigin::local()), std::vector<std::string>{"local"});
    EXPECT_EQ(granted_by(key, "private-x", frame::CallOrigin::local()), std::vector<std::string>{"local"});
    // "dorvo-game" matches none of the three window globs, so being local does not help.
    EXPECT_TRUE(granted_by(key, "dorvo-game", frame::CallOrigin::local()).empty());
  }
}

TEST(GrantTable, CommandsOutsideTheTableAreRefusedEverywhere) {
  // The first group has commands that the window, app and webview default sets do not name, though
  // set_icon, set_enabled and new are granted under other plugins. The near misses show that a key
  // must match exactly: a change of case, a trailing space, a missing "plugin:" or "core:window"
  // in place of "window" all refuse.
  const char* const keys[] = {
      "plugin:window|close",
      "plugin:window|set_title",
      "plugin:window|minimize",
      "plugin:window|set_icon",
      "plugin:window|set_enabled",
      "plugin:window|new",
      "plugin:app|app_hide",
      "plugin:webview|print",
      "plugin:webview|clear_all_browsing_data",
      // Near misses of granted keys.
      "plugin:Window|is_maximized",
      "plugin:window|is_maximized ",
      "window|is_maximized",
      "is_maximized",
      "plugin:core:window|is_maximized",
      "dorvo_window_Ctl",
      "DORVO_APP_READY",
      "tts_speek",
      "dorvo_",
      "",
  };
  // All three origins pass in "main" for granted keys, so a refusal here comes from the key.
  const frame::CallOrigin origins[] = {frame::CallOrigin::local(), remote(std::string(default_panel_url())),
                                       remote("https://x." + DOMAIN + "/")};
  for (const char* key : keys)
    for (const frame::CallOrigin& origin : origins)
      EXPECT_TRUE(granted_by(key, "main", origin).empty()) << '"' << key << '"';
}

TEST(ResolveGrants, NoAppManifestLeavesAppCommandsUnchecked) {
  const frame::PermissionCatalogue full = permission_catalogue();
  frame::PermissionCatalogue without_app;
  // Copies the manifests one by one except the app's. Its absence is what turns
  // checks_app_commands off.
  for (const auto& [key, manifest] : full.manifests())
    if (key != APP_MANIFEST_KEY) without_app.insert(key, manifest);
  // "core:default" names the default set of manifest "core", whose references expand to the 92
  // plugin commands.
  Capability capability{.identifier = "c", .local = true, .windows = {"main"}, .permissions = {"core:default"}};
  auto grants = resolve_grants(without_app, std::span(&capability, 1));
  ASSERT_TRUE(grants.has_value()) << grants.error();
  EXPECT_FALSE(grants->checks_app_commands);
  EXPECT_EQ(grants->allowed.size(), 92u);
}

TEST(ResolveGrants, DenyPermissionsGoToTheDeniedTable) {
  // Identifiers without a colon are looked up in the app manifest. The tables are keyed by
  // command, not by identifier, so "deny-tts-stop" appears as "tts_stop" under denied and adds
  // nothing to allowed.
  Capability capability{
      .identifier = "c", .local = true, .windows = {"main"}, .permissions = {"allow-tts-speak", "deny-tts-stop"}};
  auto grants = resolve_grants(permission_catalogue(), std::span(&capability, 1));
  ASSERT_TRUE(grants.has_value()) << grants.error();
  ASSERT_EQ(grants->allowed.size(), 1u);
  EXPECT_TRUE(grants->allowed.contains("tts_speak"));
  ASSERT_EQ(grants->denied.size(), 1u);
  // One grant, because the capability is local and lists no remote patterns.
  EXPECT_EQ(grants->denied.at("tts_stop").size(), 1u);
}

TEST(ResolveGrants, UnresolvablePermissionsAreErrorsNamingThem) {
  // Four ways to name nothing: an unknown app command, a plugin permission written without its
  // manifest, an unknown manifest, and an unknown member of a known manifest. "allow-close" does
  // exist in core:window, but a bare identifier is not searched for there.
  const char* const bad[] = {"allow-tts-shout", "allow-close", "core:nothing:default", "core:window:nothing"};
  for (const char* permission : bad) {
    Capability capability{.identifier = "c", .local = true, .windows = {"main"}, .permissions = {permission}};
    auto grants = resolve_grants(permission_catalogue(), std::span(&capability, 1));
    ASSERT_FALSE(grants.has_value()) << permission;
    // The message has to contain the permission as written, so that the faulty entry can be found
    // in a capability with many.
    EXPECT_NE(grants.error().find(permission), std::string::npos) << grants.error();
  }
}

TEST(ResolveGrants, AnOriginPatternThatDoesNotCompileIsAnError) {
  // The brace opens a group that is not closed, which makes the pattern invalid. The permission is
  // one that resolves in the test above, so the error can only come from the pattern.
  Capability capability{
      .identifier = "c", .remote = {"https://{" + DOMAIN}, .windows = {"main"}, .permissions = {"allow-tts-speak"}};
  auto grants = resolve_grants(permission_catalogue(), std::span(&capability, 1));
  ASSERT_FALSE(grants.has_value());
  EXPECT_NE(grants.error().find("https://{" + DOMAIN), std::string::npos) << grants.error();
}

}  // namespace
}  // namespace dorvo::config
