#include "page_message.h"

#include <array>
#include "text.h"

#include "invoke_key.h"

namespace dorvo::frame::detail {

namespace {

constexpr std::string_view MALFORMED_PREFIX = "malformed page message: ";

std::unexpected<std::optional<std::string>> malformed(std::string_view reason) {
  return std::unexpected(std::optional<std::string>(detail::cat(MALFORMED_PREFIX, reason)));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  static constexpr auto TABLE = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) t[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int>(i);
    return t;
  }();
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[j] = TABLE[static_cast<unsigned char>(c)];
      if (v[j] < 0) return std::nullopt;
    }
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

ParsedMessage parse_page_message(std::string_view text, std::string_view invoke_key) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return std::unexpected(std::nullopt);
  auto key = message.find("key");
  if (key == message.end() || !key->is_string() || !key_equals(key->get_ref<const std::string&>(), invoke_key))
    return std::unexpected(std::nullopt);

  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return malformed("\"cmd\" must be a string");
  PageMessage out;
  out.cmd = cmd->get<std::string>();

  auto args = message.find("args");
  auto bytes = message.find("bytes");
  if (args != message.end() && bytes != message.end()) return malformed("both \"args\" and \"bytes\"");
  if (bytes != message.end()) {
    if (!bytes->is_string()) return malformed("\"bytes\" must be a base64 string");
    auto decoded = decode_base64(bytes->get_ref<const std::string&>());
    if (!decoded) return malformed("\"bytes\" is not valid base64");
    out.body = std::move(*decoded);
  } else if (args == message.end()) {
    out.body = nlohmann::json::object();
  } else {
    if (!args->is_object()) return malformed("\"args\" must be an object");
    out.body = std::move(*args);
  }
  return out;
}

}  // namespace dorvo::frame::detail
