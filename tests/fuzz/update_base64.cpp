// The base64 decoder of the installer chunks. Input: one chunk's text.
// Oracles: the decoder agrees byte for byte with the plain model of the
// rules (tests/support/base64_reference.h);
// on text of the alphabet alone with correct padding it agrees with
// GLib's g_base64_decode; base64 of the input made by GLib, also wrapped
// in line breaks, decodes back to the input. AddressSanitizer catches a
// write past the output.
#include <glib.h>

#include <optional>
#include <string>

#include "base64_reference.h"
#include "fuzz_support.h"
#include "shell/base64.h"

namespace {

using dorvo::fuzz::expect;
using dorvo::fuzz::shown;

// Only alphabet symbols, then at most two "=" that bring the length to a
// multiple of four, as an encoder writes it.
bool is_well_padded(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  std::size_t symbols = text.find('=');
  if (symbols == std::string_view::npos) symbols = text.size();
  if (text.size() - symbols > 2) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool symbol = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/';
    if (i < symbols ? !symbol : c != '=') return false;
  }
  return true;
}

std::string describe(const std::optional<std::string>& bytes) { return bytes ? shown(*bytes) : std::string("failure"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = dorvo::fuzz::as_text(data, size);
  const auto decoded = dorvo::shell::base64_decode(text);
  const auto model = dorvo::test::reference_base64_decode(text);
  expect(decoded == model, "base64-model",
         [&] { return shown(text) + " decodes to " + describe(decoded) + ", the model gives " + describe(model); });

  if (is_well_padded(text)) {
    gsize length = 0;
    guchar* glib = g_base64_decode(std::string(text).c_str(), &length);
    const std::string reference(reinterpret_cast<const char*>(glib), length);
    g_free(glib);
    expect(decoded == reference, "base64-glib",
           [&] { return shown(text) + " decodes to " + describe(decoded) + ", GLib gives " + shown(reference); });
  }

  gchar* encoded = g_base64_encode(data, size);
  std::string wrapped;
  for (std::size_t i = 0; encoded[i] != '\0'; ++i) {
    if (i > 0 && i % 76 == 0) wrapped += "\r\n";
    wrapped += encoded[i];
  }
  g_free(encoded);
  const auto back = dorvo::shell::base64_decode(wrapped);
  expect(back && *back == text, "base64-round-trip", [&] { return shown(wrapped) + " decodes to " + describe(back); });
  return 0;
}
