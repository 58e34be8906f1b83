// The capability "panel-access" and its resolution into the grant table.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "config/panel_url.h"
#include "config/permissions.h"
#include "dorvo/settings.h"
#include "platform/url.h"
#include "platform/urlpattern.h"

namespace dorvo::config {
namespace {

constexpr std::string_view PLUGIN_KEY_PREFIX = "plugin:";

// An application command is called by its plain name; a plugin command as
// "plugin:NAME|command".
std::string command_key(const frame::ExpandedCommand& command) {
  if (command.plugin.empty()) return command.command;
  return std::string(PLUGIN_KEY_PREFIX) + command.plugin + "|" + command.command;
}

// A permission of a capability is either "manifest:set" (split at the last
// colon) or the identifier of a permission of the application's manifest.
std::expected<frame::ExpandedSet, std::string> expand_permission(const frame::PermissionCatalogue& catalogue,
                                                                 std::string_view permission) {
  if (auto colon = permission.rfind(':'); colon != std::string_view::npos) {
    if (auto set = catalogue.expand(permission.substr(0, colon), permission.substr(colon + 1))) return *set;
    return std::unexpected("permission set \"" + std::string(permission) + "\" does not resolve");
  }
  const frame::CommandPermission* found = catalogue.permission(APP_MANIFEST_KEY, permission);
  if (!found) return std::unexpected("permission \"" + std::string(permission) + "\" is not in the catalogue");
  frame::ExpandedSet set;
  for (const std::string& c : found->commands_allow) set.allowed.push_back({"", c});
  for (const std::string& c : found->commands_deny) set.denied.push_back({"", c});
  return set;
}

// The grants that every command of one capability gets: one per origin,
// each with its own copy of the compiled label globs. A remote pattern is
// compiled once and shared by all of them.
std::expected<std::vector<frame::CommandGrant>, std::string> capability_grants(const Capability& capability) {
  std::vector<urlpattern::LabelGlob> windows;
  for (const std::string& label : capability.windows) {
    auto glob = urlpattern::LabelGlob::compile(label);
    if (!glob) return std::unexpected("window label pattern \"" + label + "\": " + glob.error().reason);
    windows.push_back(std::move(*glob));
  }
  std::vector<frame::CommandGrant> grants;
  if (capability.local) grants.push_back({frame::PageOrigin{}, windows, {}, std::nullopt});
  for (const std::string& text : capability.remote) {
    auto pattern = urlpattern::compile_origin_pattern(text);
    if (!pattern) return std::unexpected("remote origin pattern \"" + text + "\": " + pattern.error().reason);
    frame::PageOrigin origin{frame::PageOrigin::Kind::Remote, text,
                             std::make_shared<const urlpattern::UrlPattern>(std::move(*pattern))};
    grants.push_back({std::move(origin), windows, {}, std::nullopt});
  }
  return grants;
}

void add_grants(std::map<std::string, std::vector<frame::CommandGrant>, std::less<>>& table,
                const std::vector<frame::ExpandedCommand>& commands, const std::vector<frame::CommandGrant>& grants) {
  for (const frame::ExpandedCommand& command : commands) {
    auto& list = table[command_key(command)];
    list.insert(list.end(), grants.begin(), grants.end());
  }
}

}  // namespace

std::expected<Capability, std::string> panel_access() {
  auto panel = url::parse(default_panel_url());
  if (!panel || !panel->host())
    return std::unexpected("the built-in panel address " + std::string(default_panel_url()) + " does not parse" +
                           (panel ? std::string() : ": " + panel.error().reason));
  Capability capability{
      .identifier = "panel-access",
      .local = true,
      .remote = {"https://" + *panel->host(), std::string("https://") + settings::SECOND_PANEL_HOST,
                 std::string("https://*.") + settings::PLATFORM_DOMAIN},
      .windows = {"main", "dorvo-battle-*", "private-*"},
      .permissions = {std::string(CORE_MANIFEST_KEY) + ":default"},
  };
  for (std::string_view command : app_commands()) capability.permissions.push_back(allow_identifier(command));
  return capability;
}

std::expected<frame::GrantTable, std::string> resolve_grants(const frame::PermissionCatalogue& catalogue,
                                                             std::span<const Capability> capabilities) {
  frame::GrantTable table;
  // With the application's own manifest present, application commands are
  // checked like plugin commands instead of passing unchecked.
  table.checks_app_commands = catalogue.manifest(APP_MANIFEST_KEY) != nullptr;
  for (const Capability& capability : capabilities) {
    auto grants = capability_grants(capability);
    if (!grants) return std::unexpected("capability " + capability.identifier + ": " + grants.error());
    for (const std::string& permission : capability.permissions) {
      auto set = expand_permission(catalogue, permission);
      if (!set) return std::unexpected("capability " + capability.identifier + ": " + set.error());
      add_grants(table.allowed, set->allowed, *grants);
      add_grants(table.denied, set->denied, *grants);
    }
  }
  return table;
}

}  // namespace dorvo::config
