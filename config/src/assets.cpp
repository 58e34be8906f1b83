/*
 * Serves the embedded page and the default window icon from constant data linked into the program.
 * Lookups scan a static table that pairs each key with a brotli stream, and a hit is decompressed
 * anew on each call, so no decoded bytes are kept between calls. An unknown key gives an empty
 * optional, while a stream that does not decode ends the process.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <memory>
#include <span>

#include "embedded.h"
#include "platform/fatal.h"

namespace dorvo::config {
namespace {

struct Entry {
  std::string_view key;
  std::span<const unsigned char> stream;  // brotli
};

std::span<const Entry> entries() {
  static const Entry TABLE[] = {
      {"/index.html", {DORVO_STUB_INDEX_HTML_BR, DORVO_STUB_INDEX_HTML_BR_size}},
  };
  return TABLE;
}

// The streams were made by the build, so one that does not decode is an
// internal fault, not a missing asset.
std::vector<std::uint8_t> decompress(std::string_view key, std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) platform::fatal("out of memory for the brotli decoder");
  std::vector<std::uint8_t> out;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    // With no output space offered, the decoder keeps what it produces in its own buffer, and
    // BrotliDecoderTakeOutput hands that over chunk by chunk.
    std::size_t available_out = 0;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
    std::size_t size = 0;
    const std::uint8_t* chunk = BrotliDecoderTakeOutput(decoder.get(), &size);
    out.insert(out.end(), chunk, chunk + size);
    // Success with input left over falls through to the fatal error, so trailing bytes are refused
    // too. A request for more input is also fatal, because the whole stream was supplied at the
    // start.
    if (result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0) return out;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
      platform::fatal("embedded asset " + std::string(key) + " is not a whole brotli stream");
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  for (const Entry& entry : entries())
    if (entry.key == key) return decompress(key, entry.stream);
  return std::nullopt;
}

std::vector<std::string> AssetTable::list() const {
  std::vector<std::string> keys;
  for (const Entry& entry : entries()) keys.emplace_back(entry.key);
  return keys;
}

AssetTable::CspHashes AssetTable::csp_hashes(std::string_view) const { return {}; }

frame::WindowIcon default_window_icon() {
  return {embedded::DEFAULT_ICON_RGBA, embedded::DEFAULT_ICON_WIDTH, embedded::DEFAULT_ICON_HEIGHT};
}

}  // namespace dorvo::config
