// The permission catalogue (the application's own manifest and the
// framework's ten core manifests) and the one capability, resolved into the
// grant table that the framework checks on every page call.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl.h"

namespace dorvo::config {

inline constexpr std::string_view APP_MANIFEST_KEY = "__app-acl__";
inline constexpr std::string_view CORE_MANIFEST_KEY = "core";

// The application's twenty page commands, in byte order. Each is its own
// command key in the grant table.
std::span<const std::string_view> app_commands();

// "allow-" / "deny-" + the command with every "_" made "-".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// "__app-acl__": an allow- and a deny- permission per application command,
// no default set.
frame::PermissionManifest app_manifest();

// "__app-acl__" followed by "core" and "core:app" ... "core:window".
frame::PermissionCatalogue permission_catalogue();

// A capability as written: who may call (local pages, remote URL patterns,
// window labels) and what (permission identifiers of the application's
// manifest, or "manifest:set" references). Only its resolved form is kept.
struct Capability {
  std::string identifier;
  bool local = false;
  std::vector<std::string> remote;   // URL pattern texts, in order
  std::vector<std::string> windows;  // window label globs, in order
  std::vector<std::string> permissions;
};

// The one capability of the application, "panel-access". Fails only when
// the built-in panel address does not parse.
std::expected<Capability, std::string> panel_access();

// Resolves capabilities against the catalogue. Every granted command gets
// one grant per origin (local first, then the remote patterns in order).
// Errors name the pattern or permission that could not be resolved.
std::expected<frame::GrantTable, std::string> resolve_grants(const frame::PermissionCatalogue& catalogue,
                                                             std::span<const Capability> capabilities);

}  // namespace dorvo::config
