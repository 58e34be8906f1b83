/*
 * Checks the built-in permission catalogue against literal counts, names and orders, and against
 * the lists in expected_commands.h. The Catalogue tests read one shared constant catalogue, going
 * from manifest keys and sizes to single permissions, then to default sets and what they expand
 * to. The closing test covers just the helpers that turn a command into its identifier. The
 * numbers depend on one another: a new plugin command changes its row in ManifestSizes, the totals
 * 326 and 163 and, if a default set lists it, the 92 expanded commands.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/permissions.h"
#include "expected_commands.h"

namespace dorvo::config {
namespace {

using test::expected_app_commands;
using test::granted_plugin_commands;

// Built on the first call and then shared, so pointers and references that the tests take from it
// stay valid between calls. It is const, so one test cannot change what the next one sees.
const frame::PermissionCatalogue& catalogue() {
  static const frame::PermissionCatalogue CATALOGUE = permission_catalogue();
  return CATALOGUE;
}

TEST(Catalogue, HoldsElevenManifestsAppFirst) {
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : catalogue().manifests()) keys.push_back(key);
  // The vectors compare element by element, so order counts too. It is byte order: '_' (0x5F)
  // comes before 'c' (0x63), and "core" before the longer keys that begin with it.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
                                      "core:path", "core:resources", "core:tray", "core:webview", "core:window"}));
}

TEST(Catalogue, ManifestSizes) {
  struct Row {
    const char* key;
    std::size_t permissions;
    std::size_t default_members;  // 0: no default set
  };
  // Permission counts are twice the command counts, since commands come in allow and deny halves:
  // core:window has 156 for 78 commands, 28 of them in its default set. "core" has no permissions
  // of its own; its nine members refer to other sets.
  const Row rows[] = {
      {"__app-acl__", 40, 0}, {"core", 0, 9},          {"core:app", 30, 8},      {"core:event", 8, 4},
      {"core:image", 10, 5},  {"core:menu", 44, 22},   {"core:path", 16, 8},     {"core:resources", 2, 1},
      {"core:tray", 24, 12},  {"core:webview", 36, 4}, {"core:window", 156, 28},
  };
  std::size_t core_permissions = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    const frame::PermissionManifest* manifest = catalogue().manifest(row.key);
    // Stops the test on a missing manifest, because the next lines dereference the pointer.
    ASSERT_NE(manifest, nullptr);
    EXPECT_EQ(manifest->permissions.size(), row.permissions);
    if (row.default_members == 0) {
      EXPECT_FALSE(manifest->default_set.has_value());
    } else {
      ASSERT_TRUE(manifest->default_set.has_value());
      EXPECT_EQ(manifest->default_set->identifier, "default");
      EXPECT_EQ(manifest->default_set->description, "");
      EXPECT_EQ(manifest->default_set->members.size(), row.default_members);
      // Summed in this branch, so the app manifest's 40 stay out and "core" adds 0: 30 + 8 + 10 +
      // 44 + 16 + 2 + 24 + 36 + 156 = 326.
      core_permissions += row.permissions;
    }
  }
  EXPECT_EQ(core_permissions, 326u);
}

// Every permission allows or denies exactly one command, named by its
// identifier, and comes in an allow-/deny- pair.
TEST(Catalogue, EveryPermissionIsOneHalfOfAPair) {
  std::size_t core_commands = 0;
  for (const auto& [key, manifest] : catalogue().manifests()) {
    SCOPED_TRACE(key);
    for (const auto& [id, permission] : manifest.permissions) {
      SCOPED_TRACE(id);
      EXPECT_EQ(permission.identifier, id);
      EXPECT_FALSE(permission.description.has_value());
      const bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-"));
      const auto& listed = allow ? permission.commands_allow : permission.commands_deny;
      const auto& empty = allow ? permission.commands_deny : permission.commands_allow;
      // Must stop here on an empty list, since front() below needs an element.
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_TRUE(empty.empty());
      // Works from command to identifier: "set_title" becomes "set-title", which must give
      // "allow-set-title" or "deny-set-title".
      std::string hyphenated = listed.front();
      std::ranges::replace(hyphenated, '_', '-');
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + hyphenated);
      EXPECT_EQ(listed.front().find(':'), std::string::npos) << "commands are stored plain";
      // Each half looks up the other, so a missing partner shows whichever half is present.
      const std::string other = (allow ? "deny-" : "allow-") + hyphenated;
      EXPECT_NE(catalogue().permission(key, other), nullptr) << other;
      // Counting the allow halves alone counts a command once: 326 / 2 = 163.
      if (allow && key != APP_MANIFEST_KEY) ++core_commands;
    }
  }
  EXPECT_EQ(core_commands, 163u);
}

TEST(Catalogue, AppManifestHasAllowAndDenyForTheTwentyCommands) {
  // The loop below takes the expected list as the order of the identifiers, so a mismatch ends the
  // test first.
  ASSERT_EQ(std::vector<std::string_view>(app_commands().begin(), app_commands().end()), expected_app_commands());
  std::vector<std::string> ids;
  for (const auto& [id, permission] : catalogue().manifest(APP_MANIFEST_KEY)->permissions) ids.push_back(id);
  // Keeps ids[20 + i] in range; its last index is 39.
  ASSERT_EQ(ids.size(), 40u);
  // Byte order: the twenty allow- first, in command order, then the deny-.
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(ids[i], allow_identifier(expected_app_commands()[i]));
    EXPECT_EQ(ids[20 + i], deny_identifier(expected_app_commands()[i]));
  }
  // Literal spellings, so a mistake shared by the catalogue and allow_identifier would still show.
  // Index 6 is dorvo_signin_forget_here, which sorts right after its own prefix
  // dorvo_signin_forget.
  EXPECT_EQ(ids.front(), "allow-dorvo-app-ready");
  EXPECT_EQ(ids[6], "allow-dorvo-signin-forget-here");
  EXPECT_EQ(ids.back(), "deny-tts-stop");
  const frame::CommandPermission* forget_here =
      catalogue().permission(APP_MANIFEST_KEY, "deny-dorvo-signin-forget-here");
  ASSERT_NE(forget_here, nullptr);
  EXPECT_EQ(forget_here->commands_deny, std::vector<std::string>{"dorvo_signin_forget_here"});
}

TEST(Catalogue, CoreDefaultSetReferencesThePluginSetsInOrder) {
  const frame::DefaultSet* set = catalogue().default_set("core");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->members,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  // "allow-version" belongs to core:app, never to core itself.
  EXPECT_EQ(catalogue().permission("core", "allow-version"), nullptr);
  EXPECT_NE(catalogue().permission("core:app", "allow-version"), nullptr);
}

TEST(Catalogue, PluginDefaultSetsNameAllowPermissionsInOrder) {
  for (const auto& [plugin, commands] : granted_plugin_commands()) {
    SCOPED_TRACE(plugin);
    const frame::DefaultSet* set = catalogue().default_set("core:" + std::string(plugin));
    ASSERT_NE(set, nullptr);
    std::vector<std::string> expected;
    for (std::string_view command : commands) expected.push_back(allow_identifier(command));
    EXPECT_EQ(set->members, expected);
  }
}

TEST(Catalogue, CoreDefaultSetExpandsToTheNinetyTwoPluginCommands) {
  // Without a second argument expand starts from the manifest's default set and follows its
  // references into the plugin sets.
  auto expanded = catalogue().expand("core");
  ASSERT_TRUE(expanded.has_value());
  EXPECT_TRUE(expanded->denied.empty());
  std::vector<std::pair<std::string, std::string>> got, want;
  for (const auto& c : expanded->allowed) got.emplace_back(c.plugin, c.command);
  for (const auto& [plugin, commands] : granted_plugin_commands())
    for (std::string_view command : commands) want.emplace_back(plugin, command);
  // Checks the hand-written list itself: 8 + 4 + 28 + 4 + 8 + 5 + 1 + 22 + 12 = 92.
  ASSERT_EQ(want.size(), 92u);
  EXPECT_EQ(got, want);
}

// Commands outside the default sets exist in the catalogue with both
// permissions, but no set names them.
TEST(Catalogue, CommandsOutsideTheDefaultSetsArePresentButUnlisted) {
  const struct {
    const char* manifest;
    const char* command;
  } rows[] = {
      {"core:window", "close"},
      {"core:window", "set_title"},
      {"core:window", "minimize"},
      {"core:window", "unminimize"},
      {"core:window", "center"},
      {"core:app", "app_hide"},
      {"core:app", "set_dock_visibility"},
      {"core:webview", "print"},
      {"core:webview", "webview_show"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.manifest) + " " + row.command);
    EXPECT_NE(catalogue().permission(row.manifest, allow_identifier(row.command)), nullptr);
    EXPECT_NE(catalogue().permission(row.manifest, deny_identifier(row.command)), nullptr);
    const auto& members = catalogue().default_set(row.manifest)->members;
    // Searching for the allow form is enough here: a deny member would already break the full
    // comparison in PluginDefaultSetsNameAllowPermissionsInOrder.
    EXPECT_EQ(std::ranges::count(members, allow_identifier(row.command)), 0);
  }
}

TEST(Catalogue, IdentifiersAreUniqueOnlyWithinTheirManifest) {
  // Three manifests hold the same identifier, so a lookup needs the manifest key as well.
  for (const char* key : {"core:image", "core:menu", "core:tray"}) {
    const frame::CommandPermission* p = catalogue().permission(key, "allow-new");
    ASSERT_NE(p, nullptr) << key;
    EXPECT_EQ(p->commands_allow, std::vector<std::string>{"new"});
  }
  EXPECT_EQ(catalogue().permission("core:window", "allow-new"), nullptr);
}

TEST(PermissionIdentifier, ReplacesEveryUnderscore) {
  EXPECT_EQ(allow_identifier("supports_multiple_windows"), "allow-supports-multiple-windows");
  EXPECT_EQ(deny_identifier("supports_multiple_windows"), "deny-supports-multiple-windows");
  EXPECT_EQ(allow_identifier("close"), "allow-close");
}

}  // namespace
}  // namespace dorvo::config
