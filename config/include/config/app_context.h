// The application context: built-in configuration, package identity,
// embedded assets, default icon, permission authority and page scripts.
#pragma once

#include <source_location>
#include <string_view>

#include "config/assets.h"
#include "framework/context.h"

namespace dorvo::config {

using ShellConfig = frame::Config;
using PackageIdentity = frame::PackageInfo;
using AppContext = frame::AppContext;

inline constexpr std::string_view PRODUCT_NAME = "Dorvo-cold-chain";
inline constexpr std::string_view VERSION = "1.0.0";
inline constexpr std::string_view AUTHORS = "Dorvo";
inline constexpr std::string_view DESCRIPTION = "Dorvo desktop standalone \u2014 cold-chain";
inline constexpr std::string_view PACKAGE_NAME = "dorvo_cold_chain";
// Paths relative to the configuration's folder, config/.
inline constexpr std::string_view FRONTEND_DIST = "../dist-stub";
inline constexpr std::string_view ICONS[] = {
    "../desktop-icons/32x32.png", "../desktop-icons/128x128.png", "../desktop-icons/128x128@2x.png",
    "../desktop-icons/icon.png",  "../desktop-icons/icon.ico",
};

// Builds the whole context from built-in data. Every input is constant, so
// a failed step is an internal fault: it ends the process through
// platform::fatal with the step, its reason and `where` (the caller's place).
AppContext build_app_context(AssetTable assets, std::source_location where = std::source_location::current());

}  // namespace dorvo::config
