// The page-message reader and argument decoding by key. Input: the text of
// one page message. Oracles:
// - the page API's fast form and the general parse agree: the same text
//   read through the general parse (a leading blank keeps it out of the
//   fast form) gives the same outcome, command and body, typed;
// - a text that is not one JSON value never becomes a call;
// - a keyed message whose only flaw is a lone surrogate escape is answered
//   like the same message with U+FFFD in its place;
// - bytes sent as base64 of the input arrive unchanged;
// - each argument decodes by key as the documented rules say.
#include <glib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/invoke.h"
#include "fuzz_support.h"
#include "page_message.h"

namespace {

using dorvo::fuzz::expect;
using dorvo::fuzz::shown;
namespace frame = dorvo::frame;
using frame::detail::ParsedMessage;
using Json = nlohmann::json;

constexpr std::string_view KEY = "00112233445566778899aabbccddeeff";

// A JSON value with its number types spelled out: 1, 1u and 1.0 differ.
std::string typed(const Json& value) {
  using T = Json::value_t;
  switch (value.type()) {
    case T::object: {
      std::string out = "{";
      for (const auto& [k, v] : value.items()) out += Json(k).dump() + ":" + typed(v) + ",";
      return out + "}";
    }
    case T::array: {
      std::string out = "[";
      for (const auto& v : value) out += typed(v) + ",";
      return out + "]";
    }
    case T::number_unsigned: return "u" + value.dump();
    case T::number_integer: return "i" + value.dump();
    case T::number_float: {
      // dump() rounds to 17 digits; the bits tell -0.0 and every value apart.
      const double d = value.get<double>();
      std::uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return "f" + std::to_string(bits);
    }
    default: return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

// The args object with the members that a reader left in the message (long
// strings, read in place) merged back in, where the reader does that.
template <class Message>
Json whole_args(const Message& m, const Json& body) {
  Json whole = body;
  if constexpr (requires { m.long_strings; }) {
    if (m.long_strings)
      for (const auto& [name, text] : m.long_strings->members) whole[name] = std::string(text);
  }
  return whole;
}

std::string outcome_text(const ParsedMessage& m) {
  if (!m) return m.error() ? "rejected " + shown(*m.error()) : std::string("no answer");
  std::string body;
  if (const auto* json = std::get_if<Json>(&m->body)) {
    body = typed(whole_args(*m, *json));
  } else {
    const auto& bytes = std::get<std::vector<std::uint8_t>>(m->body);
    body = "bytes " + shown(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return "call " + shown(m->cmd) + " " + body;
}

bool answered(const ParsedMessage& m) { return m || m.error().has_value(); }

// The text with every lone surrogate escape (\uD800 to \uDFFF not in a
// pair) written as \uFFFD; unchanged when it has none.
std::string without_lone_surrogates(std::string_view text) {
  auto unit_at = [&](std::size_t i) -> long {  // the code unit of "\uXXXX" at i, or -1
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    long v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const char c = text[k];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      ++i;
      continue;
    }
    const long unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = unit_at(i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 12;
      } else {
        out += "\\uFFFD";
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text.substr(i, 2));  // any other escape, kept as it is
      i += 2;
    }
  }
  return out;
}

// Whether the text is one JSON value: a NUL byte is no JSON wherever it
// stands (nlohmann's reader takes it for the end of the input).
bool is_one_json_value(std::string_view text) {
  return text.find('\0') == std::string_view::npos && Json::accept(text);
}

template <class T>
void check_arg(const frame::Invoke& invoke, const std::string& key, const Json* value) {
  const auto got = invoke.arg<T>(key);
  const auto optional = invoke.arg<std::optional<T>>(key);
  const std::string prefix = "invalid args `" + key + "` for command `" + invoke.name() + "`: ";
  bool fits = false;
  if (value != nullptr) {
    if constexpr (std::is_same_v<T, std::string>) fits = value->is_string();
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) fits = value->is_number();
    if constexpr (std::is_same_v<T, std::uint64_t>) fits = value->is_number_unsigned();
  }
  const auto where = [&] {
    return "key " + shown(key) + " of " + invoke.name() + " value " +
           (value ? value->dump(-1, ' ', false, Json::error_handler_t::replace) : "missing");
  };
  expect(got.has_value() == fits, "args-decoding",
         [&] { return where() + ": decoded " + (got ? "" : "not ") + "as " + typeid(T).name(); });
  if (!got) {
    expect(got.error().starts_with(prefix), "args-decoding",
           [&] { return where() + ": error text " + shown(got.error()); });
    if (value == nullptr)
      expect(got.error() == prefix + "command " + invoke.name() + " missing required key " + key, "args-decoding",
             [&] { return where() + ": error text " + shown(got.error()); });
  } else {
    if constexpr (std::is_same_v<T, std::string>) {
      expect(*got == value->get<std::string>(), "args-decoding", [&] { return where() + ": another text"; });
    } else if constexpr (std::is_same_v<T, float>) {
      const double d = value->get<double>();
      const float want = d > std::numeric_limits<float>::max()      ? std::numeric_limits<float>::infinity()
                         : d < std::numeric_limits<float>::lowest() ? -std::numeric_limits<float>::infinity()
                                                                    : static_cast<float>(d);
      expect(std::memcmp(&want, &*got, sizeof want) == 0, "args-decoding",
             [&] { return where() + ": f32 " + std::to_string(*got) + " for " + std::to_string(d); });
    } else if constexpr (std::is_same_v<T, double>) {
      const double want = value->get<double>();
      expect(std::memcmp(&want, &*got, sizeof want) == 0, "args-decoding", [&] { return where() + ": another f64"; });
    } else {
      expect(*got == value->get<std::uint64_t>(), "args-decoding", [&] { return where() + ": another u64"; });
    }
  }
  // Optional: missing and null are "not given"; anything else as required.
  const bool absent = value == nullptr || value->is_null();
  expect(optional.has_value() == (absent || fits), "args-decoding", [&] { return where() + ": optional decoding"; });
  if (optional && absent) expect(!optional->has_value(), "args-decoding", [&] { return where() + ": null given"; });
}

template <class Parts, class Message>
void hand_long_strings(Parts& parts, const Message& message) {
  if constexpr (requires { parts.long_strings = message.long_strings; }) parts.long_strings = message.long_strings;
}

void check_args(const frame::detail::PageMessage& message) {
  frame::Invoke::Parts parts{
      message.cmd,          message.cmd, message.body, frame::Window({}, 1, "main"), frame::App({}, nullptr),
      frame::Reply(nullptr)};
  hand_long_strings(parts, message);
  frame::Invoke invoke(std::move(parts));
  const auto* body = std::get_if<Json>(&message.body);
  const Json whole = body ? whole_args(message, *body) : Json();
  const Json* json = body ? &whole : nullptr;
  if (json == nullptr) {
    const auto got = invoke.arg<std::string>("data");
    expect(!got && got.error().ends_with(frame::BYTES_BODY_REASON), "args-decoding",
           [&] { return "a bytes body decoded as arguments"; });
    return;
  }
  std::vector<std::string> keys = {"text", "rate", "total", "width"};
  int n = 0;
  for (const auto& [k, v] : json->items()) {
    if (++n > 8) break;
    keys.push_back(k);
  }
  for (const std::string& key : keys) {
    const auto it = json->find(key);
    const Json* value = it == json->end() ? nullptr : &*it;
    check_arg<std::string>(invoke, key, value);
    check_arg<float>(invoke, key, value);
    check_arg<double>(invoke, key, value);
    check_arg<std::uint64_t>(invoke, key, value);
  }
}

void check_bytes_round_trip(std::string_view data) {
  const std::string_view sample = data.substr(0, 64);
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(sample.data()), sample.size());
  const std::string text = "{\"key\":\"" + std::string(KEY) + "\",\"cmd\":\"c\",\"bytes\":\"" + encoded + "\"}";
  g_free(encoded);
  for (const std::string& form : {text, " " + text}) {
    const auto m = frame::detail::parse_page_message(form, KEY);
    const auto* bytes = m ? std::get_if<std::vector<std::uint8_t>>(&m->body) : nullptr;
    expect(bytes && std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) == sample,
           "page-message-bytes", [&] { return shown(form) + " gives " + outcome_text(m); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = dorvo::fuzz::as_text(data, size);
  const bool has_nul = text.find('\0') != std::string_view::npos;
  const auto fast = frame::detail::parse_page_message(std::string(text), KEY);
  const auto general = frame::detail::parse_page_message(" " + std::string(text), KEY);
  const std::string fast_text = outcome_text(fast);
  expect(fast_text == outcome_text(general), has_nul ? "page-message-trailing-bytes" : "page-message-fast-path",
         [&] { return shown(text) + " gives " + fast_text + ", read in general " + outcome_text(general); });

  // Text that is not one JSON value never becomes a call (a keyed one may
  // be rejected with a reason, or get no answer).
  if (fast && !is_one_json_value(text)) {
    const std::string repaired = without_lone_surrogates(text);
    const bool only_surrogates = repaired != text && is_one_json_value(repaired);
    if (!only_surrogates)
      expect(false, has_nul ? "page-message-trailing-bytes" : "page-message-not-json",
             [&] { return shown(text) + " is not one JSON value, yet gives " + fast_text; });
  }
  if (!answered(fast)) {
    const std::string repaired = without_lone_surrogates(text);
    if (repaired != text) {
      const auto with_replacement = frame::detail::parse_page_message(repaired, KEY);
      expect(!answered(with_replacement), "page-message-lone-surrogate", [&] {
        return shown(text) + " gets no answer, but with U+FFFD for its lone surrogates it gives " +
               outcome_text(with_replacement);
      });
    }
  }
  if (fast) check_args(*fast);
  check_bytes_round_trip(text);
  return 0;
}
