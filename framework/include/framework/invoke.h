// One page command call as a handler sees it: the name, the body, the
// calling window, the application, and a one-shot reply. Copyable, so that
// an asynchronous command can carry it into its task (start that task with
// spawn(call, task) of runtime.h). Its App and Window are handles: a task
// that holds the call does not keep the application alive.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "framework/window.h"

namespace dorvo::frame {

// A JSON object, or raw bytes.
using InvokeBody = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

namespace detail {
struct ReplyState;

// Long string members of the call's args object, read as views into the
// page message rather than copied into the body: an installer chunk is a
// megabyte of base64 that the command only decodes. `owner` keeps the
// message alive. The body with them merged in is made only for body().
using LongStringMembers = std::vector<std::pair<std::string, std::string_view>>;
struct LongStrings {
  std::shared_ptr<const void> owner;
  LongStringMembers members;
  std::once_flag merged_once;
  InvokeBody merged;

  const std::string_view* find(std::string_view key) const {
    for (const auto& [name, text] : members)
      if (name == key) return &text;
    return nullptr;
  }
};
}  // namespace detail

// The one answer of a call. Any thread. The first answer wins and later
// ones are ignored; an answer for a page or window that is gone is dropped.
class Reply {
 public:
  explicit Reply(std::shared_ptr<detail::ReplyState> state);
  void resolve(nlohmann::json value) const;
  void reject(std::string text) const;
  void answer(PageReply reply) const;
  bool answered() const;

 private:
  std::shared_ptr<detail::ReplyState> state_;
};

// The answer to a call whose command threw, synchronously or from its task:
// "command failed: " and the exception's what() ("unknown error" for an
// exception that is not a std::exception).
std::string command_failed_text(std::exception_ptr error);

// ---- argument decoding ----
//
// Texts (the command fails with the first one that applies):
//   "invalid args `KEY` for command `CMD`: REASON"
// REASON for a missing required key: "command CMD missing required key KEY".
// REASON for a value of the wrong type names what came and what was wanted:
//   "invalid type: string \"fast\", expected f32"
//   "invalid type: integer `5`, expected a string"
//   "invalid type: floating point `1.5`, expected u64"
//   "invalid type: boolean `true`, expected f64"
//   "invalid type: null, expected a string"
//   "invalid type: map, expected u64"  /  "invalid type: sequence, ..."
//   "invalid value: integer `-1`, expected u64"
// (an integer beyond 64 bits reads as floating point and is refused as such)
// Wanted names: "a string", "f32", "f64", "u64", "any value".
// A raw-bytes body fails at the first key read:
//   "invalid args `KEY` for command `CMD`: the call's body is raw bytes, not a JSON object"
//
// Types: std::string; float (any JSON number, rounded to single precision;
// beyond its range it becomes an infinity); double (any JSON number);
// std::uint64_t (a non-negative JSON integer; a number written with a
// fraction or exponent that is integral, like 2.0, is refused as floating
// point); nlohmann::json (any value, null included); std::optional<T> of
// these, where a missing key and null both mean not given.
std::string args_error_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
inline constexpr std::string_view BYTES_BODY_REASON = "the call's body is raw bytes, not a JSON object";

template <class T>
struct ArgDecoder;  // decode(const nlohmann::json&) -> std::expected<T, reason>

template <>
struct ArgDecoder<std::string> {
  static std::expected<std::string, std::string> decode(const nlohmann::json& value);
};
// A view into the call's message or body: valid as long as the Invoke (or
// a copy of it) lives. Long strings are read this way without a copy.
template <>
struct ArgDecoder<std::string_view> {
  static std::expected<std::string_view, std::string> decode(const nlohmann::json& value);
};
template <>
struct ArgDecoder<float> {
  static std::expected<float, std::string> decode(const nlohmann::json& value);
};
template <>
struct ArgDecoder<double> {
  static std::expected<double, std::string> decode(const nlohmann::json& value);
};
template <>
struct ArgDecoder<std::uint64_t> {
  static std::expected<std::uint64_t, std::string> decode(const nlohmann::json& value);
};
template <>
struct ArgDecoder<nlohmann::json> {
  static std::expected<nlohmann::json, std::string> decode(const nlohmann::json& value) { return value; }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

class Invoke {
 public:
  struct Parts {
    std::string key;      // the whole command key as the page sent it
    std::string command;  // the name the handler answers to
    InvokeBody body;
    Window window;
    App app;
    Reply reply;
    // The address of the calling document, as the web view reported it when
    // the call was accepted (none when it had none yet).
    std::optional<std::string> page_address = std::nullopt;
    // Members of the args object left out of `body`; null when none.
    std::shared_ptr<detail::LongStrings> long_strings = nullptr;
  };
  explicit Invoke(Parts parts);

  // The app command's name, or a plugin command's name after the "|".
  const std::string& name() const { return parts_->command; }
  const std::string& key() const { return parts_->key; }
  // The whole body, long strings included (they are copied in on the first
  // call); arg() reads them without a copy.
  const InvokeBody& body() const { return parts_->long_strings ? merged_body() : parts_->body; }
  const Window& window() const { return parts_->window; }
  // One web view per window: the labels are the same.
  const std::string& webview_label() const { return parts_->window.label(); }
  const App& app() const { return parts_->app; }
  const Reply& reply() const { return parts_->reply; }
  // The page the call came from: the address its permission was checked
  // against. Unlike window().current_url(), a later navigation of the window
  // does not change it, so a task that checks the caller later still judges
  // the page that made the call.
  const std::optional<std::string>& page_address() const { return parts_->page_address; }
  void resolve(nlohmann::json value) const { parts_->reply.resolve(std::move(value)); }
  void reject(std::string text) const { parts_->reply.reject(std::move(text)); }

  template <class T>
  std::shared_ptr<T> state() const {
    return parts_->app.template state<T>();
  }

  // The argument `key` of the body, decoded as T; the error is the whole
  // reply text.
  template <class T>
  std::expected<T, std::string> arg(std::string_view key) const {
    if (parts_->long_strings) {
      if (const std::string_view* text = parts_->long_strings->find(key)) {
        using Value = typename Unwrapped<T>::type;
        if constexpr (std::is_same_v<Value, std::string_view> || std::is_same_v<Value, std::string>) {
          return T{Value(*text)};
        } else {
          nlohmann::json value = std::string(*text);  // decoded as if it were in the body
          return decode_arg<T>(key, &value);
        }
      }
    }
    auto found = lookup(key);
    if (!found) return std::unexpected(std::move(found.error()));
    return decode_arg<T>(key, *found);
  }

 private:
  template <class T>
  struct Unwrapped {
    using type = T;
  };
  template <class T>
  struct Unwrapped<std::optional<T>> {
    using type = T;
  };

  template <class T>
  std::expected<T, std::string> decode_arg(std::string_view key, const nlohmann::json* value) const {
    if constexpr (IsOptional<T>::value) {
      if (value == nullptr || value->is_null()) return T{};
      auto decoded = ArgDecoder<typename T::value_type>::decode(*value);
      if (!decoded) return std::unexpected(args_error_text(key, name(), decoded.error()));
      return T{std::move(*decoded)};
    } else {
      if (value == nullptr) return std::unexpected(args_error_text(key, name(), missing_key_reason(name(), key)));
      auto decoded = ArgDecoder<T>::decode(*value);
      if (!decoded) return std::unexpected(args_error_text(key, name(), decoded.error()));
      return std::move(*decoded);
    }
  }

  // The value under `key` (nullptr when absent), or the bytes-body error.
  std::expected<const nlohmann::json*, std::string> lookup(std::string_view key) const;
  const InvokeBody& merged_body() const;

  std::shared_ptr<const Parts> parts_;
};

}  // namespace dorvo::frame
