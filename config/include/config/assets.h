// The embedded frontend (one blank stub page) and the default window icon,
// both fixed when the program is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/context.h"

namespace dorvo::config {

// The files of the frontend folder dist-stub, keyed by "/" + path and stored
// as brotli streams. Keys are matched exactly; there are no CSP hashes
// because the configuration sets no content security policy.
class AssetTable final : public frame::AssetSource {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  std::vector<std::string> list() const override;
  CspHashes csp_hashes(std::string_view page_path) const override;
};

// 16 x 16 straight-alpha RGBA, rows top to bottom: the first image of
// desktop-icons/icon.ico, converted at build time. Points at constant data.
frame::WindowIcon default_window_icon();

}  // namespace dorvo::config
