// The permission catalogue's expansion and the check of one call.
#include "harness.h"

namespace dorvo::frame::test {
namespace {

// The braces fill identifier, allowed commands, denied commands and description in that order.
// Only the copy gets hyphens: allow("is_enabled") has the identifier "allow-is-enabled" but keeps
// the command "is_enabled".
CommandPermission allow(std::string command) {
  std::string id = command;
  std::ranges::replace(id, '_', '-');
  return {"allow-" + id, {command}, {}, std::nullopt};
}

// The mirror of allow: the command goes into the third field and the second stays empty.
CommandPermission deny(std::string command) {
  std::string id = command;
  std::ranges::replace(id, '_', '-');
  return {"deny-" + id, {}, {command}, std::nullopt};
}

// Without members the manifest has no default set at all, which differs from an empty list: that
// would give a default set with nothing in it.
PermissionManifest manifest(std::vector<CommandPermission> permissions,
                            std::optional<std::vector<std::string>> members) {
  PermissionManifest m;
  // Keyed by identifier, so of two permissions with the same identifier the later one stays.
  for (auto& p : permissions) m.permissions[p.identifier] = p;
  if (members) m.default_set = DefaultSet{"default", "", *members};
  return m;
}

// A small catalogue shaped like the real one.
PermissionCatalogue catalogue() {
  PermissionCatalogue c;
  c.insert("__app-acl__", manifest({allow("tts_speak"), deny("tts_speak")}, std::nullopt));
  // The references run window, app, menu, while the keys sort app, menu, window. That lets the
  // expansion test tell member order from key order.
  c.insert("core",
           manifest({}, std::vector<std::string>{"core:window:default", "core:app:default", "core:menu:default"}));
  c.insert("core:app", manifest({allow("version"), deny("version"), allow("name")},
                                std::vector<std::string>{"allow-version", "allow-name"}));
  c.insert("core:window",
           manifest({allow("title"), deny("close"), allow("close")}, std::vector<std::string>{"allow-title"}));
  c.insert("core:menu",
           manifest({allow("new"), allow("is_enabled")}, std::vector<std::string>{"allow-new", "allow-is-enabled"}));
  return c;
}

// Keeps the order of the commands, so comparing the result checks sequence as well as content.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<ExpandedCommand>& commands) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& c : commands) out.emplace_back(c.plugin, c.command);
  return out;
}

TEST(Catalogue, ExpandsReferencesInMemberOrderAndQualifiesByPlugin) {
  auto c = catalogue();
  // Each reference is replaced on the spot by its set's commands, and the manifest key
  // "core:window" turns into the plugin name "window".
  auto set = c.expand("core");
  ASSERT_TRUE(set);
  EXPECT_EQ(pairs(set->allowed),
            (std::vector<std::pair<std::string, std::string>>{
                {"window", "title"}, {"app", "version"}, {"app", "name"}, {"menu", "new"}, {"menu", "is_enabled"}}));
  EXPECT_TRUE(set->denied.empty());
}

TEST(Catalogue, LookupsAndDenySide) {
  auto c = catalogue();
  ASSERT_NE(c.manifest("core:app"), nullptr);
  EXPECT_EQ(c.manifest("core:tray"), nullptr);
  ASSERT_NE(c.permission("core:app", "deny-version"), nullptr);
  EXPECT_EQ(c.permission("core:app", "deny-version")->commands_deny, std::vector<std::string>{"version"});
  // Identifiers are per manifest: "core" has no "allow-version" of its own.
  EXPECT_EQ(c.permission("core", "allow-version"), nullptr);
  // The manifest exists but has no default set, and the lookup answers null just as for an unknown
  // key.
  EXPECT_EQ(c.default_set("__app-acl__"), nullptr);
  ASSERT_NE(c.default_set("core"), nullptr);
  EXPECT_EQ(c.default_set("core")->members.size(), 3u);

  // A second catalogue is needed because no default set in the shared one has a deny member.
  PermissionCatalogue d;
  d.insert("core:window",
           manifest({allow("title"), deny("close")}, std::vector<std::string>{"allow-title", "deny-close"}));
  auto set = d.expand("core:window");
  ASSERT_TRUE(set);
  EXPECT_EQ(pairs(set->denied), (std::vector<std::pair<std::string, std::string>>{{"window", "close"}}));
}

TEST(Catalogue, AppManifestCommandsHaveNoPlugin) {
  auto c = catalogue();
  // With a second argument expand takes that single permission instead of the default set. The app
  // manifest gives an empty plugin name, which sets its commands apart from plugin commands.
  auto set = c.expand("__app-acl__", "allow-tts-speak");
  ASSERT_TRUE(set);
  EXPECT_EQ(pairs(set->allowed), (std::vector<std::pair<std::string, std::string>>{{"", "tts_speak"}}));
}

TEST(Catalogue, MembersThatNameNothingFail) {
  // The members become the default set of "core". In the last case the first reference resolves
  // and the second leads to a set that lists itself: one bad member fails the whole expansion, and
  // the cycle has to end in a failure, not in endless recursion.
  struct Case {
    std::vector<std::string> members;
  } cases[] = {
      {{"allow-version"}},         // resolved in "core", which has no permissions
      {{"core:nothing:default"}},  // no such manifest
      {{"core:app:other-set"}},    // no such set or permission
      {{"core:app:default", "core:self:default"}},
  };
  for (const auto& c : cases) {
    PermissionCatalogue cat = catalogue();
    PermissionCatalogue fresh;
    // Copies all manifests but "core", because inserting a key that is already there ends the
    // program, as the death test below shows.
    for (const auto& [key, m] : cat.manifests())
      if (key != "core") fresh.insert(key, m);
    fresh.insert("core", manifest({}, c.members));
    fresh.insert("core:self", manifest({}, std::vector<std::string>{"core:self:default"}));  // a cycle
    EXPECT_FALSE(fresh.expand("core")) << c.members.back();
  }
}

TEST(Catalogue, ReferenceSplitsAtTheLastColon) {
  PermissionCatalogue c;
  // The key itself contains a colon. Cut at the last one, "core:a:b:default" gives manifest
  // "core:a:b" and set "default"; cut at the first, it would look for "a:b:default" in "core". The
  // plugin name is what follows "core:", here "a:b".
  c.insert("core:a:b", manifest({allow("x")}, std::vector<std::string>{"allow-x"}));
  c.insert("core", manifest({}, std::vector<std::string>{"core:a:b:default"}));
  auto set = c.expand("core");
  ASSERT_TRUE(set);
  EXPECT_EQ(pairs(set->allowed), (std::vector<std::pair<std::string, std::string>>{{"a:b", "x"}}));
}

TEST(CatalogueDeathTest, InsertingAKeyTwiceIsAProgrammingError) {
  // In this style the child process runs the test binary again from the start and does not just go
  // on from a fork, which avoids trouble with threads that are already running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        PermissionCatalogue c;
        c.insert("core", {});
        c.insert("core", {});
      },
      "inserted twice");
}

TEST(FindGrants, KeepsTheMatchingGrantsInTableOrder) {
  GrantTable table;
  // The panel address matches entries 1 and 3 of these four: entry 0 is for local pages and entry
  // 2 for another host. The result must list them in this order.
  table.allowed["k"] = {local_grant({"main"}), remote_grant("https://panel.example.com", {"main"}),
                        remote_grant("https://second.example.com", {"main"}),
                        remote_grant("https://*.example.com", {"main"})};
  auto panel = CallOrigin::remote(*url::parse("https://panel.example.com/x"));
  auto found = find_grants(table, "k", "main", "main", panel);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0]->origin.pattern_text, "https://panel.example.com");
  EXPECT_EQ((*found)[1]->origin.pattern_text, "https://*.example.com");

  auto deep = CallOrigin::remote(*url::parse("https://a.b.example.com/"));
  // The wildcard spans several labels, so "a.b" matches, but it needs at least one: the bare
  // "example.com" on the next line is refused.
  EXPECT_EQ(find_grants(table, "k", "main", "main", deep)->size(), 1u);
  EXPECT_FALSE(find_grants(table, "k", "main", "main", CallOrigin::remote(*url::parse("https://example.com/"))));
  EXPECT_EQ(find_grants(table, "k", "main", "main", CallOrigin::local())->size(), 1u);
  EXPECT_FALSE(find_grants(table, "k", "other", "other", CallOrigin::local()));
  EXPECT_FALSE(find_grants(table, "K", "main", "main", CallOrigin::local()));
  // A remote origin without an address matches no grant and is not taken for a local page.
  EXPECT_FALSE(find_grants(table, "k", "main", "main", CallOrigin{CallOrigin::Kind::Remote, std::nullopt}));
}

TEST(FindGrants, WebviewLabelOrWindowLabelMatches) {
  GrantTable table;
  // The grant now has a window glob and a webview glob, and one match is enough. The calls below
  // try the window alone, the webview alone and neither.
  CommandGrant grant = local_grant({"main"});
  grant.webviews.push_back(glob("view-*"));
  table.allowed["k"] = {grant};
  EXPECT_TRUE(find_grants(table, "k", "main", "x", CallOrigin::local()));
  EXPECT_TRUE(find_grants(table, "k", "x", "view-1", CallOrigin::local()));
  EXPECT_FALSE(find_grants(table, "k", "x", "x", CallOrigin::local()));
}

TEST(FindGrants, MatchingDenyRefuses) {
  GrantTable table;
  // The star allows "private-1" too, so its refusal can only come from the deny entry.
  table.allowed["k"] = {local_grant({"*"})};
  table.denied["k"] = {local_grant({"private-*"})};
  EXPECT_TRUE(find_grants(table, "k", "main", "main", CallOrigin::local()));
  EXPECT_FALSE(find_grants(table, "k", "private-1", "private-1", CallOrigin::local()));
}

TEST(FindGrants, IsGrantedAgreesWithFindGrants) {
  // "k" mixes local, exact and wildcard grants with a deny bound to one origin, and "d" is both
  // allowed and denied for local pages. "K" and "absent" have no entry in either table.
  GrantTable table;
  table.allowed["k"] = {local_grant({"main"}), remote_grant("https://panel.example.com", {"main", "view-*"}),
                        remote_grant("https://*.example.com", {"main"})};
  table.denied["k"] = {remote_grant("https://panel.example.com", {"private-*"})};
  table.allowed["d"] = {local_grant({"*"})};
  table.denied["d"] = {local_grant({"*"})};
  const CallOrigin origins[] = {
      CallOrigin::local(),
      CallOrigin::remote(*url::parse("https://panel.example.com/x")),
      CallOrigin::remote(*url::parse("https://a.b.example.com/")),
      CallOrigin::remote(*url::parse("https://example.com/")),
      CallOrigin{CallOrigin::Kind::Remote, std::nullopt},
  };
  // Four keys, four labels and five origins make 80 comparisons. They show that the two functions
  // agree, not that the answer is right; the tests above check that for find_grants.
  for (std::string_view key : {"k", "K", "d", "absent"})
    for (std::string_view label : {"main", "view-1", "private-1", "other"})
      for (std::size_t i = 0; i < std::size(origins); ++i)
        EXPECT_EQ(is_granted(table, key, label, label, origins[i]),
                  find_grants(table, key, label, label, origins[i]).has_value())
            << key << " in " << label << ", origin #" << i;
}

TEST(Texts, FixedForms) {
  // The texts are compared as a whole. The first two carry the key as the caller sent it,
  // including "plugin:window|", the last just the plugin's name.
  EXPECT_EQ(refused_text("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(command_not_found_text("fenu_devtools"), "Command fenu_devtools not found");
  EXPECT_EQ(plugin_not_found_text("tray"), "plugin tray not found");
}

}  // namespace
}  // namespace dorvo::frame::test
