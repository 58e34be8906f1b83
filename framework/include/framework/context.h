// Everything the framework needs to know about an application before it
// runs: configuration, embedded assets, the default icon, package identity
// and the permission authority. Built once, read-only afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl.h"

namespace dorvo::frame {

class App;

// The application's embedded files, served to web views under the app's
// own origin. Keys are paths with a leading "/".
class AssetSource {
 public:
  struct CspHashes {
    std::vector<std::string> scripts;
    std::vector<std::string> styles;
  };
  virtual ~AssetSource() = default;
  virtual void setup(App&) {}
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  virtual std::vector<std::string> list() const = 0;
  virtual CspHashes csp_hashes(std::string_view page_path) const = 0;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
  static std::expected<SemVer, std::string> parse(std::string_view text);
  std::string to_string() const;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The framework's configuration record. Only what an application may set is
// here; everything else is the framework's fixed behaviour. The framework
// does not act on global_page_api, csp, freeze_prototype or
// webview_install_mode: they are kept as the application set them (the
// page API is always on window, and no content policy is added).
struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;              // folder of the embedded assets
  std::vector<std::string> icons;         // for installers; not read at run time
  bool global_page_api = true;
  std::optional<std::string> csp;
  bool freeze_prototype = false;
  std::optional<std::string> publisher;
  std::string webview_install_mode = "downloadBootstrapper";
};

struct WindowIcon {
  const std::uint8_t* rgba = nullptr;  // straight alpha, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Authority {
  PermissionCatalogue catalogue;
  GrantTable grants;
  // Command and global scopes: none of this framework's built-in
  // applications use them; kept as a place for them.
  std::map<std::string, std::string> command_scopes;
  std::map<std::string, std::string> global_scopes;
};

struct AppContext {
  Config config;
  std::unique_ptr<AssetSource> assets;
  WindowIcon default_icon;
  PackageInfo package;
  Authority authority;
  // Scripts the framework runs in the top frame of every page before the
  // window's own init scripts. An application puts frame::page_api_script()
  // here; the framework fills in the process's invoke key when it injects it.
  std::vector<std::string> page_scripts;
};

}  // namespace dorvo::frame
