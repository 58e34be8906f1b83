// The shared record's reader. Input: a stored text; split at the first
// line feed it is also a user id and a refresh token to make a record of.
// Oracles: the reader agrees with a model of the reading rules built on a
// plain JSON parse (exactly one JSON value, object or array form, exact
// names, no repeated member, integers in range, version 1, the field
// rules); an accepted record written back and read again is equal; a
// record made from any user id and token reads back equal.
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "json_text.h"
#include "store/record.h"

namespace {

using dorvo::fuzz::expect;
using dorvo::fuzz::shown;
using dorvo::signin::SharedRecord;
using Json = nlohmann::json;

bool follows(std::string_view text, std::size_t min, std::size_t max, bool (*is_char)(unsigned char)) {
  if (text.size() < min || text.size() > max) return false;
  for (const unsigned char c : text)
    if (!is_char(c)) return false;
  return true;
}

std::optional<std::uint8_t> version_of(const Json& v) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v.get<std::uint64_t>());
}

std::optional<std::int64_t> time_of(const Json& v) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<SharedRecord> model_read(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || !dorvo::fuzz::is_one_json_value(text)) return std::nullopt;
  // Repeated names among the four, at the top level only.
  bool repeated = false;
  std::set<std::string> seen;
  const Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      const auto& name = parsed.get_ref<const std::string&>();
      if ((name == "v" || name == "user_id" || name == "refresh_token" || name == "updated_at") &&
          !seen.insert(name).second)
        repeated = true;
    }
    return true;
  };
  const Json value = Json::parse(text, watch, false);
  if (value.is_discarded() || repeated) return std::nullopt;

  const Json *v = nullptr, *user = nullptr, *token = nullptr, *at = nullptr;
  if (value.is_object()) {
    auto member = [&](const char* name) -> const Json* {
      const auto it = value.find(name);
      return it == value.end() ? nullptr : &*it;
    };
    v = member("v");
    user = member("user_id");
    token = member("refresh_token");
    at = member("updated_at");
  } else if (value.is_array()) {
    if (value.size() < 3 || value.size() > 4) return std::nullopt;
    v = &value[0];
    user = &value[1];
    token = &value[2];
    if (value.size() == 4) at = &value[3];
  } else {
    return std::nullopt;
  }
  if (!v || !user || !token) return std::nullopt;
  const auto version = version_of(*v);
  const auto updated = at ? time_of(*at) : std::optional<std::int64_t>(0);
  if (!version || !user->is_string() || !token->is_string() || !updated) return std::nullopt;
  if (*version != 1) return std::nullopt;
  SharedRecord record{*version, user->get<std::string>(), token->get<std::string>(), *updated};
  if (!follows(record.user_id, 1, 64, dorvo::signin::is_user_id_char) ||
      !follows(record.refresh_token, 16, 4096, dorvo::signin::is_refresh_token_char))
    return std::nullopt;
  return record;
}

std::string describe(const std::optional<SharedRecord>& r) {
  if (!r) return "none";
  return "{v " + std::to_string(r->v) + ", user_id " + shown(r->user_id) + ", refresh_token " +
         shown(r->refresh_token) + ", updated_at " + std::to_string(r->updated_at) + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = dorvo::fuzz::as_text(data, size);
  const auto read = dorvo::signin::parse_shared_record(text);
  const auto model = model_read(text);
  const bool has_nul = text.find('\0') != std::string_view::npos;
  expect(read == model, has_nul ? "record-trailing-bytes" : "record-model",
         [&] { return shown(text) + " reads as " + describe(read) + ", the rules give " + describe(model); });

  if (read) {
    const std::string written = dorvo::signin::encode_shared_record(*read);
    const auto again = dorvo::signin::parse_shared_record(written);
    expect(again == read, "record-round-trip",
           [&] { return describe(read) + " is written as " + shown(written) + " and reads as " + describe(again); });
  }

  const auto parts = dorvo::fuzz::split_at_newline(text);
  if (parts.has_second) {
    if (const auto made = dorvo::signin::make_shared_record(parts.first, parts.second)) {
      const std::string written = dorvo::signin::encode_shared_record(*made);
      const auto again = dorvo::signin::parse_shared_record(written);
      expect(again == made, "record-round-trip",
             [&] { return describe(made) + " is written as " + shown(written) + " and reads as " + describe(again); });
    }
  }
  return 0;
}
