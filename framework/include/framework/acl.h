// Permissions: which window and which page origin may call which command.
//
// The catalogue holds every permission a capability can grant; the grant
// table is the resolved form of the application's capabilities and is what
// the invoke pipeline checks on every call (find_grants).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url.h"
#include "platform/urlpattern.h"

namespace dorvo::frame {

// ---- catalogue -----------------------------------------------------------

struct CommandPermission {
  std::string identifier;                  // "allow-is-maximized"
  std::vector<std::string> commands_allow; // plain command names
  std::vector<std::string> commands_deny;
  std::optional<std::string> description;  // absent in every built-in permission
};

struct DefaultSet {
  std::string identifier = "default";
  std::string description;
  // A permission identifier of the same manifest, or "manifest-key:set-id".
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<DefaultSet> default_set;
  std::map<std::string, CommandPermission> permissions;  // by identifier, byte order
};

struct ExpandedCommand {
  std::string plugin;   // manifest key without "core:" ("window"); "" for the app's own
  std::string command;  // plain name
};

struct ExpandedSet {
  std::vector<ExpandedCommand> allowed;
  std::vector<ExpandedCommand> denied;
};

class PermissionCatalogue {
 public:
  // Inserting a key that is present already is a programming error.
  void insert(std::string key, PermissionManifest manifest);
  const PermissionManifest* manifest(std::string_view key) const;
  const CommandPermission* permission(std::string_view manifest_key, std::string_view identifier) const;
  const DefaultSet* default_set(std::string_view manifest_key) const;
  // Expands the named set of a manifest (references are followed in member
  // order). nullopt when a member names nothing.
  std::optional<ExpandedSet> expand(std::string_view manifest_key, std::string_view set_identifier = "default") const;
  const std::map<std::string, PermissionManifest, std::less<>>& manifests() const { return manifests_; }

 private:
  std::map<std::string, PermissionManifest, std::less<>> manifests_;
};

// ---- grant table ---------------------------------------------------------

struct PageOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string pattern_text;                                 // Remote only
  std::shared_ptr<const urlpattern::UrlPattern> pattern;   // Remote only
};

struct CommandGrant {
  PageOrigin origin;
  std::vector<urlpattern::LabelGlob> windows;
  std::vector<urlpattern::LabelGlob> webviews;
  std::optional<std::string> scope;  // absent in every built-in grant
};

// The calling side of one check: the page was served by the application
// itself, or it is a remote page at the given address.
struct CallOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<url::Url> url;  // Remote only

  static CallOrigin local() { return {}; }
  static CallOrigin remote(url::Url u) { return {Kind::Remote, std::move(u)}; }
};

struct GrantTable {
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  bool checks_app_commands = false;
};

// The grants of `key` in the allowed table that match the call, in table
// order; nullopt when the key is absent, denied, or no grant matches.
std::optional<std::vector<const CommandGrant*>> find_grants(const GrantTable& table, std::string_view key,
                                                            std::string_view window_label,
                                                            std::string_view webview_label, const CallOrigin& origin);

// Whether find_grants would give any grant for the call: the same check,
// without collecting the grants (the invoke pipeline's form).
bool is_granted(const GrantTable& table, std::string_view key, std::string_view window_label,
                std::string_view webview_label, const CallOrigin& origin);

// Fixed texts that reach pages as rejected calls.
std::string refused_text(std::string_view key);               // "Command K not allowed by ACL"
std::string command_not_found_text(std::string_view name);    // "Command N not found"
std::string plugin_not_found_text(std::string_view plugin);   // "plugin P not found"

}  // namespace dorvo::frame
