// Argument decoding by key, with the reasons documented in invoke.h.
#include <charconv>
#include <cmath>
#include <limits>
#include "platform/text.h"

#include "framework/invoke.h"

namespace dorvo::frame {

namespace {

constexpr std::string_view WANT_STRING = "a string";
constexpr std::string_view WANT_F32 = "f32";
constexpr std::string_view WANT_F64 = "f64";
constexpr std::string_view WANT_U64 = "u64";

std::string float_text(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc{} ? end : buf);
  // Keep floating point recognisable as such: 2 reads "2.0".
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// What came, as the reasons name it.
std::string unexpected_text(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::string:
      return platform::cat("string ", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case T::number_integer:
    case T::number_unsigned: return platform::cat("integer `", value.dump(), "`");
    case T::number_float: return platform::cat("floating point `", float_text(value.get<double>()), "`");
    case T::boolean: return platform::cat("boolean `", value.get<bool>(), "`");
    case T::null: return "null";
    case T::object: return "map";
    case T::array: return "sequence";
    default: return "bytes";
  }
}

std::string invalid_type(const nlohmann::json& value, std::string_view wanted) {
  return platform::cat("invalid type: ", unexpected_text(value), ", expected ", wanted);
}

}  // namespace

std::string args_error_text(std::string_view key, std::string_view command, std::string_view reason) {
  return platform::cat("invalid args `", key, "` for command `", command, "`: ", reason);
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return platform::cat("command ", command, " missing required key ", key);
}

std::expected<std::string, std::string> ArgDecoder<std::string>::decode(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, WANT_STRING));
  return value.get<std::string>();
}

std::expected<std::string_view, std::string> ArgDecoder<std::string_view>::decode(const nlohmann::json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, WANT_STRING));
  return std::string_view(value.get_ref<const std::string&>());
}

std::expected<float, std::string> ArgDecoder<float>::decode(const nlohmann::json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, WANT_F32));
  double d = value.get<double>();
  // Out of float's range the conversion is undefined; saturate to infinity.
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (d < std::numeric_limits<float>::lowest()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

std::expected<double, std::string> ArgDecoder<double>::decode(const nlohmann::json& value) {
  if (!value.is_number()) return std::unexpected(invalid_type(value, WANT_F64));
  return value.get<double>();
}

std::expected<std::uint64_t, std::string> ArgDecoder<std::uint64_t>::decode(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // nlohmann keeps non-negative integers as unsigned, so this is negative.
    return std::unexpected(platform::cat("invalid value: integer `", value.dump(), "`, expected ", WANT_U64));
  }
  return std::unexpected(invalid_type(value, WANT_U64));
}

std::expected<const nlohmann::json*, std::string> Invoke::lookup(std::string_view key) const {
  const auto* json = std::get_if<nlohmann::json>(&parts_->body);
  if (json == nullptr) return std::unexpected(args_error_text(key, name(), BYTES_BODY_REASON));
  if (!json->is_object()) return nullptr;
  auto it = json->find(key);
  return it == json->end() ? nullptr : &*it;
}

const InvokeBody& Invoke::merged_body() const {
  auto& long_strings = *parts_->long_strings;
  // Copies may be used from several threads: merged once, into a body of
  // its own, so that arg() never reads one that is being changed.
  std::call_once(long_strings.merged_once, [&] {
    nlohmann::json merged = std::get<nlohmann::json>(parts_->body);
    for (const auto& [key, text] : long_strings.members) merged[key] = std::string(text);
    long_strings.merged = std::move(merged);
  });
  return long_strings.merged;
}

}  // namespace dorvo::frame
