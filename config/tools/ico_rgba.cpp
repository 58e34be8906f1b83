// Build-time tool, two uses:
//
//   ico_rgba ICON.ico OUT.cpp
//     Writes the first image of an .ico file as a C++ array of straight-alpha
//     RGBA, rows top to bottom, so that the default window icon is the icon
//     file's own first image and is never drawn a second time. That image
//     must be a 32-bit uncompressed bitmap entry (bottom-up BGRA), as
//     icon.ico's smallest images are.
//
//   ico_rgba --png ICON.ico OUT_DIR SIZE...
//     Writes OUT_DIR/<SIZE>x<SIZE>.png for each SIZE, from the icon file's
//     image of that size: a bitmap entry's pixels as they are, a PNG entry's
//     bytes unchanged. A SIZE the file has no image of is an error, so that
//     a changed icon file cannot leave the installed icon theme short.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "ico_rgba: %s\n", message.c_str());
  std::exit(1);
}

std::uint32_t le(const Bytes& b, std::size_t at, int bytes) {
  if (at + bytes > b.size()) fail("file ends inside a header");
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

std::uint32_t be(const Bytes& b, std::size_t at) {
  if (at + 4 > b.size()) fail("file ends inside a PNG header");
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void put_be(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(v >> shift & 0xff);
}

constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// One image of the icon directory. The directory's own width byte is 0 for
// 256, so the size is taken from the image itself.
struct Entry {
  std::size_t offset = 0, length = 0;
  std::uint32_t size = 0;
  bool png = false;
};

std::vector<Entry> read_directory(const Bytes& ico) {
  if (le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1 || le(ico, 4, 2) == 0) fail("not an icon file");
  std::vector<Entry> entries;
  for (std::uint32_t i = 0, n = le(ico, 4, 2); i < n; ++i) {
    const std::size_t at = 6 + std::size_t(i) * 16;
    Entry e{.offset = le(ico, at + 12, 4), .length = le(ico, at + 8, 4)};
    if (e.offset + e.length > ico.size()) fail("file ends inside image " + std::to_string(i));
    e.png = e.length >= 24 && std::equal(std::begin(PNG_SIGNATURE), std::end(PNG_SIGNATURE),
                                         ico.begin() + static_cast<std::ptrdiff_t>(e.offset));
    if (e.png) {
      // IHDR is the first chunk: width and height at 16 and 20.
      const std::uint32_t width = be(ico, e.offset + 16), height = be(ico, e.offset + 20);
      if (width != height) fail("image " + std::to_string(i) + " is not square");
      e.size = width;
    } else {
      e.size = le(ico, e.offset + 4, 4);
    }
    entries.push_back(e);
  }
  return entries;
}

// A bitmap entry's pixels as straight-alpha RGBA, rows top to bottom.
Bytes bitmap_rgba(const Bytes& ico, const Entry& e) {
  // BITMAPINFOHEADER; the height counts the colour rows and the AND mask.
  const std::uint32_t header = le(ico, e.offset, 4);
  const auto width = static_cast<std::int32_t>(le(ico, e.offset + 4, 4));
  const auto height = static_cast<std::int32_t>(le(ico, e.offset + 8, 4)) / 2;
  const std::uint32_t bits = le(ico, e.offset + 14, 2);
  const std::uint32_t compression = le(ico, e.offset + 16, 4);
  if (header != 40 || width <= 0 || width > 256 || height != width || bits != 32 || compression != 0)
    fail("the " + std::to_string(e.size) + "-pixel image is not a 32-bit uncompressed bitmap");
  const std::size_t pixels = e.offset + header;
  if (pixels + std::size_t(width) * height * 4 > e.offset + e.length)
    fail("the " + std::to_string(e.size) + "-pixel image ends early");

  Bytes rgba;
  rgba.reserve(std::size_t(width) * height * 4);
  for (std::int32_t y = 0; y < height; ++y) {
    const std::size_t row = pixels + std::size_t(height - 1 - y) * width * 4;  // bottom-up
    for (std::int32_t x = 0; x < width; ++x) {
      const unsigned char* bgra = &ico[row + std::size_t(x) * 4];
      rgba.insert(rgba.end(), {bgra[2], bgra[1], bgra[0], bgra[3]});
    }
  }
  return rgba;
}

void put_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  put_be(out, data.size());
  const std::size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put_be(out, crc32(crc32(0, nullptr, 0), &out[type_at], out.size() - type_at));
}

// An 8-bit RGBA PNG of a square image, rows unfiltered.
Bytes encode_png(const Bytes& rgba, std::uint32_t size) {
  const std::size_t stride = std::size_t(size) * 4;
  Bytes raw;
  raw.reserve(rgba.size() + size);
  for (std::uint32_t y = 0; y < size; ++y) {
    raw.push_back(0);  // filter type None
    const auto row = rgba.begin() + static_cast<std::ptrdiff_t>(y * stride);
    raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(stride));
  }
  uLongf packed_size = compressBound(raw.size());
  Bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), raw.size(), Z_BEST_COMPRESSION) != Z_OK)
    fail("zlib could not compress an image");
  packed.resize(packed_size);

  Bytes out(std::begin(PNG_SIGNATURE), std::end(PNG_SIGNATURE));
  Bytes ihdr;
  put_be(ihdr, size);
  put_be(ihdr, size);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, standard filters, not interlaced
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return out;
}

void write_file(const std::string& path, const void* data, std::size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char*>(data), std::streamsize(size));
  if (!file.flush()) fail("cannot write " + path);
}

Bytes read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(std::string("cannot read ") + path);
  return Bytes{std::istreambuf_iterator<char>(in), {}};
}

void write_source(const Bytes& ico, const std::string& out_path) {
  const Entry first = read_directory(ico).front();
  if (first.png) fail("the first image is not a 32-bit uncompressed bitmap");
  const Bytes rgba = bitmap_rgba(ico, first);

  std::string out =
      "// Generated by config/tools/ico_rgba from desktop-icons/icon.ico. Do not edit.\n"
      "#include <cstdint>\n"
      "namespace dorvo::config::embedded {\n";
  out += "extern const std::uint32_t DEFAULT_ICON_WIDTH = " + std::to_string(first.size) + ";\n";
  out += "extern const std::uint32_t DEFAULT_ICON_HEIGHT = " + std::to_string(first.size) + ";\n";
  out += "extern const std::uint8_t DEFAULT_ICON_RGBA[] = {";
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    if (i % (std::size_t(first.size) * 4) == 0) out += "\n";
    out += std::to_string(rgba[i]) + ",";
  }
  out += "\n};\n}  // namespace dorvo::config::embedded\n";
  write_file(out_path, out.data(), out.size());
}

void write_pngs(const Bytes& ico, const std::string& out_dir, const std::vector<std::string>& sizes) {
  const std::vector<Entry> entries = read_directory(ico);
  for (const std::string& text : sizes) {
    const std::uint32_t size = std::strtoul(text.c_str(), nullptr, 10);
    auto found = std::ranges::find_if(entries, [&](const Entry& e) { return e.size == size; });
    if (size == 0 || found == entries.end()) fail("the icon file has no " + text + "-pixel image");
    const std::string path = out_dir + "/" + text + "x" + text + ".png";
    if (found->png) {
      write_file(path, &ico[found->offset], found->length);
    } else {
      const Bytes png = encode_png(bitmap_rgba(ico, *found), size);
      write_file(path, png.data(), png.size());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string_view(argv[1]) == "--png") {
    write_pngs(read_file(argv[2]), argv[3], std::vector<std::string>(argv + 4, argv + argc));
    return 0;
  }
  if (argc != 3) fail("usage: ico_rgba ICON.ico OUT.cpp | ico_rgba --png ICON.ico OUT_DIR SIZE...");
  write_source(read_file(argv[1]), argv[2]);
  return 0;
}
