// URL patterns (https://urlpattern.spec.whatwg.org/) for the subset that
// origin checks need, and the label glob used for window labels.
//
// Supported in every component: fixed text, "\"-escaped characters and the
// "*" full wildcard. Named groups (":id"), regexp groups ("(...)"), group
// braces ("{...}") and modifiers after a group ("*?", "**", "*+") are
// refused with a CompileError whose reason starts with
// UNSUPPORTED_SYNTAX, never matched with a guessed meaning.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url.h"

namespace dorvo::urlpattern {

// Leads the reason of a CompileError for syntax outside the supported
// subset (the Standard may accept it; we do not).
inline constexpr std::string_view UNSUPPORTED_SYNTAX = "unsupported pattern syntax";

struct CompileError {
  std::string reason;
};

// A glob over a whole label: "*" matches any run of characters (the empty
// run included), every other character matches itself exactly (case
// counts), and "/" and "\" count as the same character.
class LabelGlob {
 public:
  static std::expected<LabelGlob, CompileError> compile(std::string_view pattern);
  // Linear in the label for a given pattern: no backtracking over stars.
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  // The text split at its stars, "\" already turned into "/". A default
  // LabelGlob is the glob "", which matches only the empty label.
  std::vector<std::string> pieces_{std::string()};
};

enum class Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };

// The members of a URLPatternInit dictionary. nullopt means "not given".
struct PatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash, base_url;
};

// Cheap to copy: copies share one immutable compiled pattern. A
// default-constructed UrlPattern matches nothing.
class UrlPattern {
 public:
  // The constructor-string form ("https://*.example.com"), optionally with
  // a base URL. Syntax outside the supported subset is a CompileError.
  static std::expected<UrlPattern, CompileError> compile(std::string_view constructor_string,
                                                         std::optional<std::string_view> base_url = std::nullopt);
  static std::expected<UrlPattern, CompileError> compile(const PatternInit& init);

  bool test(const url::Url& input) const;
  // Parses `input` (against `base_url` if given) and tests it; false when it
  // does not parse.
  bool test(std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
  // The Standard's test() with a dictionary: each given member is
  // canonicalized as a URL component (missing ones are empty, or come from
  // its base_url); false when a member does not canonicalize.
  bool test(const PatternInit& input) const;

  // The component's normalized pattern string, as the Standard's getters
  // give it ("https", "*.example.com", "", "*", ...).
  const std::string& component(Component c) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// Compiles a remote-origin pattern of a permission grant: the constructor
// string, then an empty or missing search or hash becomes "*", and a
// missing, empty or "/" pathname becomes "*".
std::expected<UrlPattern, CompileError> compile_origin_pattern(std::string_view text);

}  // namespace dorvo::urlpattern
