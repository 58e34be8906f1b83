#include "config/app_context.h"

#include <memory>
#include <string>
#include <utility>

#include "config/permissions.h"
#include "dorvo/settings.h"
#include "framework/page_api.h"
#include "platform/fatal.h"

namespace dorvo::config {
namespace {

// A step can only fail through an internal fault, so the message names the
// step, its reason and the caller that asked for the build.
[[noreturn]] void step_failed(std::string_view step, std::string_view reason, const std::source_location& where) {
  platform::fatal("building the application context (called at " + std::string(where.file_name()) + ":" +
                  std::to_string(where.line()) + ") failed: " + std::string(step) + ": " + std::string(reason));
}

}  // namespace

AppContext build_app_context(AssetTable assets, std::source_location where) {
  ShellConfig config;
  config.product_name = PRODUCT_NAME;
  config.version = VERSION;
  config.identifier = settings::APP_IDENTIFIER;
  config.frontend_dist = FRONTEND_DIST;
  config.icons.assign(std::begin(ICONS), std::end(ICONS));
  // Everything else keeps the framework's defaults: no windows, the global
  // page API on, no content security policy, prototypes not frozen, no
  // publisher, the default web-view install mode.

  std::unique_ptr<frame::AssetSource> asset_source = std::make_unique<AssetTable>(std::move(assets));

  auto version = frame::SemVer::parse(VERSION);
  if (!version) step_failed("parse the version \"" + std::string(VERSION) + "\"", version.error(), where);
  PackageIdentity package{
      .name = config.product_name,
      .version = std::move(*version),
      .authors = std::string(AUTHORS),
      .description = std::string(DESCRIPTION),
      .package_name = std::string(PACKAGE_NAME),
  };

  frame::PermissionCatalogue catalogue = permission_catalogue();

  auto capability = panel_access();
  if (!capability) step_failed("make the capability panel-access", capability.error(), where);
  auto grants = resolve_grants(catalogue, std::span(&*capability, 1));
  if (!grants) step_failed("resolve the grant table", grants.error(), where);

  return AppContext{
      .config = std::move(config),
      .assets = std::move(asset_source),
      .default_icon = default_window_icon(),
      .package = std::move(package),
      .authority = {.catalogue = std::move(catalogue), .grants = std::move(*grants)},
      .page_scripts = {std::string(frame::page_api_script())},
  };
}

}  // namespace dorvo::config
