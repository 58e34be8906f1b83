// The embedded stub page, the default window icon and the icon files.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "config/assets.h"

namespace dorvo::config {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_source_file(const std::string& relative) {
  std::ifstream in(std::string(DORVO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b.at(at)) << 24 | b.at(at + 1) << 16 | b.at(at + 2) << 8 | b.at(at + 3);
}

const Bytes PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool is_png(const Bytes& b, std::size_t at) {
  return b.size() >= at + 8 &&
         std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

struct IcoImage {
  std::uint32_t size;  // square side in pixels
  std::uint32_t bits;
  std::uint32_t offset;
  std::uint32_t length;
};

std::vector<IcoImage> ico_directory(const Bytes& ico) {
  std::vector<IcoImage> images;
  if (le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1) return images;
  for (std::uint32_t i = 0, n = le(ico, 4, 2); i < n; ++i) {
    const std::size_t e = 6 + 16 * i;
    const std::uint32_t w = ico.at(e) ? ico.at(e) : 256, h = ico.at(e + 1) ? ico.at(e + 1) : 256;
    EXPECT_EQ(w, h);
    images.push_back({w, le(ico, e + 6, 2), le(ico, e + 12, 4), le(ico, e + 8, 4)});
  }
  return images;
}

TEST(AssetTable, ServesTheStubPageByteForByte) {
  const Bytes page = read_source_file("dist-stub/index.html");
  ASSERT_FALSE(page.empty());
  auto served = AssetTable{}.get("/index.html");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(*served, page);
  // The page shows nothing: a comment and an html element with an empty body.
  const std::string text(page.begin(), page.end());
  EXPECT_TRUE(text.starts_with("<!DOCTYPE html>\n<!--\n"));
  EXPECT_TRUE(text.ends_with("-->\n<html><body></body></html>\n"));
  EXPECT_EQ(text.find("<script"), std::string::npos);
  EXPECT_EQ(text.find("<title"), std::string::npos);
}

TEST(AssetTable, AnswersNothingForAnyOtherKey) {
  const AssetTable table;
  for (const char* key : {"index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "/index.html?x", "//index.html",
                          "/", "", "/dist-stub/index.html", "/favicon.ico"}) {
    EXPECT_FALSE(table.get(key).has_value()) << '"' << key << '"';
  }
}

TEST(AssetTable, ListsTheOnePageAndHasNoCspHashes) {
  const AssetTable table;
  EXPECT_EQ(table.list(), std::vector<std::string>{"/index.html"});
  const auto hashes = table.csp_hashes("/index.html");
  EXPECT_TRUE(hashes.scripts.empty());
  EXPECT_TRUE(hashes.styles.empty());
}

TEST(Icons, IcoHoldsSevenSizesSmallOnesAsBitmapsTheLargestAsPng) {
  const Bytes ico = read_source_file("desktop-icons/icon.ico");
  const std::vector<IcoImage> images = ico_directory(ico);
  const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 128, 256};
  ASSERT_EQ(images.size(), std::size(sizes));
  for (std::size_t i = 0; i < images.size(); ++i) {
    const IcoImage& image = images[i];
    SCOPED_TRACE(image.size);
    EXPECT_EQ(image.size, sizes[i]);
    EXPECT_EQ(image.bits, 32u);
    ASSERT_LE(std::size_t(image.offset) + image.length, ico.size());
    if (image.size < 256) {
      EXPECT_EQ(le(ico, image.offset, 4), 40u) << "BITMAPINFOHEADER";
      EXPECT_EQ(le(ico, image.offset + 4, 4), image.size);
      EXPECT_EQ(le(ico, image.offset + 8, 4), 2 * image.size) << "colour rows plus mask rows";
      EXPECT_EQ(le(ico, image.offset + 14, 2), 32u);
      EXPECT_EQ(le(ico, image.offset + 16, 4), 0u) << "uncompressed";
      const std::uint32_t mask_row = (image.size + 31) / 32 * 4;
      EXPECT_EQ(image.length, 40 + image.size * image.size * 4 + mask_row * image.size);
    } else {
      ASSERT_TRUE(is_png(ico, image.offset));
      EXPECT_EQ(be32(ico, image.offset + 16), 256u);
      EXPECT_EQ(be32(ico, image.offset + 20), 256u);
    }
  }
}

// The default window icon is the .ico's first image: bottom-up BGRA made
// top-down RGBA.
TEST(Icons, DefaultWindowIconIsTheFirstIcoImage) {
  const Bytes ico = read_source_file("desktop-icons/icon.ico");
  const std::vector<IcoImage> images = ico_directory(ico);
  ASSERT_FALSE(images.empty());
  const std::size_t pixels = images[0].offset + 40;
  ASSERT_EQ(images[0].size, 16u);
  Bytes expected;
  for (int y = 15; y >= 0; --y)
    for (int x = 0; x < 16; ++x) {
      const std::size_t p = pixels + (std::size_t(y) * 16 + x) * 4;
      expected.insert(expected.end(), {ico.at(p + 2), ico.at(p + 1), ico.at(p), ico.at(p + 3)});
    }
  ASSERT_EQ(expected.size(), 1024u);

  const frame::WindowIcon icon = default_window_icon();
  ASSERT_EQ(icon.width, 16u);
  ASSERT_EQ(icon.height, 16u);
  ASSERT_NE(icon.rgba, nullptr);
  EXPECT_EQ(Bytes(icon.rgba, icon.rgba + 1024), expected);
}

TEST(Icons, EveryListedIconFileExistsWithItsSize) {
  const struct {
    const char* path;
    std::uint32_t size;
  } pngs[] = {{"desktop-icons/32x32.png", 32},
              {"desktop-icons/128x128.png", 128},
              {"desktop-icons/128x128@2x.png", 256},
              {"desktop-icons/icon.png", 512}};
  for (const auto& png : pngs) {
    SCOPED_TRACE(png.path);
    const Bytes file = read_source_file(png.path);
    ASSERT_TRUE(is_png(file, 0));
    EXPECT_EQ(be32(file, 16), png.size);
    EXPECT_EQ(be32(file, 20), png.size);
    EXPECT_EQ(file.at(24), 8) << "8 bits per channel";
    EXPECT_EQ(file.at(25), 6) << "RGBA";
  }
}

// The configuration names its folders relative to config/.
TEST(Icons, ConfigurationPathsNameTheFilesOfTheTree) {
  const ShellConfig config = build_app_context(AssetTable{}).config;
  EXPECT_EQ(config.icons, (std::vector<std::string>{"../desktop-icons/32x32.png", "../desktop-icons/128x128.png",
                                                    "../desktop-icons/128x128@2x.png", "../desktop-icons/icon.png",
                                                    "../desktop-icons/icon.ico"}));
  for (const std::string& icon : config.icons) EXPECT_FALSE(read_source_file("config/" + icon).empty()) << icon;
  EXPECT_EQ(config.frontend_dist, "../dist-stub");
  EXPECT_EQ(read_source_file("config/" + config.frontend_dist + "/index.html"),
            read_source_file("dist-stub/index.html"));
}

}  // namespace
}  // namespace dorvo::config
