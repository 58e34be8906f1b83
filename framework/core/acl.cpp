// Permission catalogue expansion and the check of one call.
#include "framework/acl.h"

#include <set>
#include "platform/text.h"

#include "platform/fatal.h"

namespace dorvo::frame {

namespace {

constexpr std::string_view CORE_PREFIX = "core:";
// The application's manifest must be inserted under exactly this key. Under another one, plugin_of
// would take the key for a plugin name, and the commands would no longer resolve to their plain
// names.
constexpr std::string_view APP_MANIFEST_KEY = "__app-acl__";

// The plugin a manifest's commands belong to: "core:window" -> "window";
// the app's own manifest -> "".
std::string plugin_of(std::string_view manifest_key) {
  // The bare key "core" lacks the colon, so it does not match here and comes back unchanged from
  // the last return.
  if (manifest_key.starts_with(CORE_PREFIX)) return std::string(manifest_key.substr(CORE_PREFIX.size()));
  if (manifest_key == APP_MANIFEST_KEY) return {};
  return std::string(manifest_key);
}

// Walks the references between sets depth first and appends the commands it finds to the caller's
// result. One object serves one expansion: a failure leaves both the result and visiting_ half
// filled, so neither may be used afterwards.
class Expander {
 public:
  explicit Expander(const PermissionCatalogue& catalogue) : catalogue_(catalogue) {}

  bool expand_set(std::string_view manifest_key, std::string_view set_identifier, ExpandedSet& out) {
    const PermissionManifest* manifest = catalogue_.manifest(manifest_key);
    if (manifest == nullptr) return false;
    if (manifest->default_set && manifest->default_set->identifier == set_identifier) {
      // A set that references itself, directly or not, names nothing.
      std::string visit_key = platform::cat(manifest_key, ":", set_identifier);
      // visiting_ holds the sets on the current path, so meeting one of them again means a cycle.
      // The whole expansion then fails instead of recursing without end.
      if (!visiting_.insert(visit_key).second) return false;
      for (const std::string& member : manifest->default_set->members) {
        if (!expand_member(manifest_key, member, out)) return false;
      }
      // Leaving the path frees the set to be reached again by another branch. That is not a cycle,
      // though its commands are then appended a second time.
      visiting_.erase(visit_key);
      return true;
    }
    // "manifest:permission-id" names one permission of another manifest.
    return add_permission(manifest_key, set_identifier, out);
  }

 private:
  // A member with a colon may lead to another set or to a single permission, and expand_set
  // decides which. A member without one is looked up as a permission of the current manifest only,
  // so it cannot name a set.
  bool expand_member(std::string_view manifest_key, std::string_view member, ExpandedSet& out) {
    auto colon = member.rfind(':');
    if (colon != std::string_view::npos) return expand_set(member.substr(0, colon), member.substr(colon + 1), out);
    return add_permission(manifest_key, member, out);
  }

  // Nothing is deduplicated here. An unknown manifest or identifier gives false, which travels up
  // and fails the whole expansion rather than skipping the entry.
  bool add_permission(std::string_view manifest_key, std::string_view identifier, ExpandedSet& out) {
    const CommandPermission* permission = catalogue_.permission(manifest_key, identifier);
    if (permission == nullptr) return false;
    std::string plugin = plugin_of(manifest_key);
    for (const std::string& command : permission->commands_allow) out.allowed.push_back({plugin, command});
    for (const std::string& command : permission->commands_deny) out.denied.push_back({plugin, command});
    return true;
  }

  // Held by reference, so the catalogue has to outlive the expander.
  const PermissionCatalogue& catalogue_;
  std::set<std::string, std::less<>> visiting_;
};

// Either label is enough, and a grant without any globs matches no window or webview.
bool label_matches(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label) {
  for (const auto& glob : grant.webviews)
    if (glob.matches(webview_label)) return true;
  for (const auto& glob : grant.windows)
    if (glob.matches(window_label)) return true;
  return false;
}

// A local grant covers local calls whatever their URL, and never a remote one. A remote grant
// needs both a call URL and a compiled pattern; if either is absent, the answer is no match.
bool origin_matches(const PageOrigin& grant_origin, const CallOrigin& call) {
  if (grant_origin.kind == PageOrigin::Kind::Local) return call.kind == CallOrigin::Kind::Local;
  if (call.kind != CallOrigin::Kind::Remote || !call.url || !grant_origin.pattern) return false;
  return grant_origin.pattern->test(*call.url);
}

bool grant_matches(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
                   const CallOrigin& origin) {
  return origin_matches(grant.origin, origin) && label_matches(grant, window_label, webview_label);
}

}  // namespace

// The message reads the key from the stored entry because the argument has already been handed
// over as an rvalue.
void PermissionCatalogue::insert(std::string key, PermissionManifest manifest) {
  auto [it, inserted] = manifests_.try_emplace(std::move(key), std::move(manifest));
  if (!inserted) platform::fatal(platform::cat("permission catalogue: manifest `", it->first, "` inserted twice"));
}

// The pointer refers into the catalogue and must not outlive it.
const PermissionManifest* PermissionCatalogue::manifest(std::string_view key) const {
  auto it = manifests_.find(key);
  return it == manifests_.end() ? nullptr : &it->second;
}

const CommandPermission* PermissionCatalogue::permission(std::string_view manifest_key,
                                                         std::string_view identifier) const {
  const PermissionManifest* m = manifest(manifest_key);
  if (m == nullptr) return nullptr;
  auto it = m->permissions.find(std::string(identifier));
  return it == m->permissions.end() ? nullptr : &it->second;
}

// Null covers two cases that the caller cannot tell apart: no such manifest, and a manifest
// without a default set.
const DefaultSet* PermissionCatalogue::default_set(std::string_view manifest_key) const {
  const PermissionManifest* m = manifest(manifest_key);
  return m == nullptr || !m->default_set ? nullptr : &*m->default_set;
}

// Collects into a local result, so a failure partway returns nullopt and never a partial set.
std::optional<ExpandedSet> PermissionCatalogue::expand(std::string_view manifest_key,
                                                       std::string_view set_identifier) const {
  ExpandedSet out;
  Expander expander(*this);
  if (!expander.expand_set(manifest_key, set_identifier, out)) return std::nullopt;
  return out;
}

namespace {

// The allowed grants of `key` when no deny matches the call; null when the
// key is absent from the allowed table or denied.
const std::vector<CommandGrant>* grants_not_denied(const GrantTable& table, std::string_view key,
                                                   std::string_view window_label, std::string_view webview_label,
                                                   const CallOrigin& origin) {
  // A matching deny refuses the call whatever the allowed table says.
  if (auto denied = table.denied.find(key); denied != table.denied.end()) {
    // A deny counts only if its origin and labels fit this call. Otherwise the search goes on to
    // the allowed table, whose grants are returned unfiltered for the caller to match.
    for (const CommandGrant& grant : denied->second)
      if (grant_matches(grant, window_label, webview_label, origin)) return nullptr;
  }
  auto allowed = table.allowed.find(key);
  return allowed == table.allowed.end() ? nullptr : &allowed->second;
}

}  // namespace

// Returns every matching grant, and nullopt instead of an empty list, so a returned vector has at
// least one element. The pointers refer into the table, which must stay alive and unchanged while
// they are used.
std::optional<std::vector<const CommandGrant*>> find_grants(const GrantTable& table, std::string_view key,
                                                            std::string_view window_label,
                                                            std::string_view webview_label, const CallOrigin& origin) {
  const auto* grants = grants_not_denied(table, key, window_label, webview_label, origin);
  if (grants == nullptr) return std::nullopt;
  std::vector<const CommandGrant*> kept;
  for (const CommandGrant& grant : *grants)
    if (grant_matches(grant, window_label, webview_label, origin)) kept.push_back(&grant);
  if (kept.empty()) return std::nullopt;
  return kept;
}

// Reaches the same verdict as find_grants but stops at the first match and builds no list. A
// change to the matching rule has to keep the two in agreement.
bool is_granted(const GrantTable& table, std::string_view key, std::string_view window_label,
                std::string_view webview_label, const CallOrigin& origin) {
  const auto* grants = grants_not_denied(table, key, window_label, webview_label, origin);
  if (grants == nullptr) return false;
  for (const CommandGrant& grant : *grants)
    if (grant_matches(grant, window_label, webview_label, origin)) return true;
  return false;
}

// The key is inserted as given, so a plugin command reads "Command plugin:window|close not allowed
// by ACL".
std::string refused_text(std::string_view key) { return platform::cat("Command ", key, " not allowed by ACL"); }

std::string command_not_found_text(std::string_view name) { return platform::cat("Command ", name, " not found"); }

std::string plugin_not_found_text(std::string_view plugin) { return platform::cat("plugin ", plugin, " not found"); }

}  // namespace dorvo::frame
