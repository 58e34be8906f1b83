// Data that the build makes from files of the tree (see config/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>

// dist-stub/index.html, brotli-compressed (dorvo_embed).
extern const unsigned char DORVO_STUB_INDEX_HTML_BR[];
extern const std::size_t DORVO_STUB_INDEX_HTML_BR_size;

namespace dorvo::config::embedded {

// The first image of desktop-icons/icon.ico as top-down RGBA (ico_rgba tool).
extern const std::uint8_t DEFAULT_ICON_RGBA[];
extern const std::uint32_t DEFAULT_ICON_WIDTH;
extern const std::uint32_t DEFAULT_ICON_HEIGHT;

}  // namespace dorvo::config::embedded
