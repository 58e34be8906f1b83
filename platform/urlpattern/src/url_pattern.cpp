/*
 * Compiles URL patterns into eight component matchers and tests URLs against them. Both compile()
 * overloads and compile_origin_pattern() end in the dictionary form of compile(), which runs
 * process_init() to merge in the base URL, fills the gaps with "*" and compiles protocol first,
 * because the path rules depend on it. Testing goes one of two ways: a parsed URL is compared part
 * by part, while a dictionary passes through process_init() again, this time with
 * canonicalization. Compile failures come back as CompileError; on the test side, bad input simply
 * does not match.
 */
#include <array>
#include <charconv>
#include <utility>

#include "canonicalize.h"
#include "component.h"
#include "constructor_string_parser.h"
#include "platform/text.h"
#include "platform/urlpattern.h"

namespace dorvo::urlpattern {

using detail::CompiledComponent;

// The compiled state behind a pattern, one matcher per Component. The enumerator's value is the
// array index, unchecked, so the values must stay within 0 to 7.
struct UrlPattern::Impl {
  std::array<CompiledComponent, 8> components;

  const CompiledComponent& operator[](Component c) const { return components[static_cast<std::size_t>(c)]; }
};

namespace {

// Whether a dictionary holds patterns (kept as written) or URL parts (to
// be canonicalized).
enum class InitType { Pattern, Url };

std::unexpected<CompileError> error(std::string reason) { return std::unexpected(CompileError{std::move(reason)}); }

// `s` with every byte that is not part of a well-formed sequence replaced by
// U+FFFD: one per byte, not one per maximal subpart as the URL parser
// replaces them.
std::string to_well_formed(std::string_view s) {
  // The reservation is a lower bound: an ill-formed byte grows to the three bytes of U+FFFD.
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const platform::DecodedCodePoint cp = platform::decode_utf8(s, pos);
    if (cp.well_formed) {
      out.append(s.substr(pos, cp.length));
    } else {
      // A decoder step may cover several bad bytes, so the replacement is repeated cp.length
      // times: a bad run of two bytes yields two U+FFFD.
      for (std::size_t i = 0; i < cp.length; ++i) out.append(platform::REPLACEMENT_CHARACTER_UTF8);
    }
    pos += cp.length;
  }
  return out;
}

// Cleans the members that are present and leaves absent ones absent. process_init() treats a
// missing member and an empty one differently, so turning one into the other would change what is
// inherited.
PatternInit well_formed(const PatternInit& init) {
  PatternInit out;
  const auto copy = [](const std::optional<std::string>& in, std::optional<std::string>& to) {
    if (in) to = to_well_formed(*in);
  };
  copy(init.protocol, out.protocol);
  copy(init.username, out.username);
  copy(init.password, out.password);
  copy(init.hostname, out.hostname);
  copy(init.port, out.port);
  copy(init.pathname, out.pathname);
  copy(init.search, out.search);
  copy(init.hash, out.hash);
  copy(init.base_url, out.base_url);
  return out;
}

// Text taken from a base URL is literal. In a pattern it has to be escaped, or a path such as
// "/a+b" would have its "+" read as a modifier; for a URL it is passed on as it is.
std::string process_base_url_string(std::string_view input, InitType type) {
  return type == InitType::Pattern ? detail::escape_pattern_string(input) : std::string(input);
}

// Decides whether process_init() leaves a pathname alone or joins it to the base directory. A
// pattern may also write its leading slash as "\/" or "{/", which count as absolute; in a URL
// those characters have no such meaning. Empty input is relative.
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url || input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

std::string strip_prefix(std::string_view value, char c) {
  return std::string(!value.empty() && value.front() == c ? value.substr(1) : value);
}

std::string strip_suffix(std::string_view value, char c) {
  return std::string(!value.empty() && value.back() == c ? value.substr(0, value.size() - 1) : value);
}

// The Standard's "process a URLPatternInit". For a pattern the members
// start out missing; for a URL they start out empty.
std::expected<PatternInit, CompileError> process_init(const PatternInit& init, InitType type) {
  PatternInit result;
  if (type == InitType::Url) {
    // With these defaults, test() can dereference the eight members without checking them, even
    // when the dictionary names none.
    result.protocol = result.username = result.password = result.hostname = result.port = result.pathname =
        result.search = result.hash = "";
  }

  std::optional<url::Url> base_url;
  if (init.base_url) {
    // Parsed without a base of its own, so a relative base URL is an error here.
    auto parsed = url::parse(*init.base_url);
    if (!parsed) return error("invalid base URL \"" + *init.base_url + "\"");
    base_url = std::move(*parsed);
    const url::Url& base = *base_url;
    // A component is inherited only when the dictionary gives nothing at
    // least as specific (user name and password never, for a pattern).
    const bool has_protocol = init.protocol.has_value();
    const bool has_hostname = init.hostname.has_value();
    const bool has_port = init.port.has_value();
    if (!has_protocol) result.protocol = process_base_url_string(base.scheme(), type);
    if (type != InitType::Pattern && !has_protocol && !has_hostname && !has_port && !init.username) {
      result.username = process_base_url_string(base.username(), type);
    }
    if (type != InitType::Pattern && !has_protocol && !has_hostname && !has_port && !init.username && !init.password) {
      result.password = process_base_url_string(base.password(), type);
    }
    if (!has_protocol && !has_hostname) {
      result.hostname = process_base_url_string(base.host().value_or(""), type);
    }
    if (!has_protocol && !has_hostname && !has_port) {
      // A base without a port gives "", not a missing member. In compile() a missing port would
      // become "*" and accept any port.
      result.port = base.port() ? std::to_string(*base.port()) : "";
    }
    if (!has_protocol && !has_hostname && !has_port && !init.pathname) {
      result.pathname = process_base_url_string(base.path(), type);
    }
    if (!has_protocol && !has_hostname && !has_port && !init.pathname && !init.search) {
      result.search = process_base_url_string(base.query().value_or(""), type);
    }
    if (!has_protocol && !has_hostname && !has_port && !init.pathname && !init.search && !init.hash) {
      result.hash = process_base_url_string(base.fragment().value_or(""), type);
    }
  }

  // Pattern text passes through untouched, since it may hold syntax that a canonicalizer would
  // reject or mangle. Its literal parts are handled later, by the encoding callbacks given to
  // compile_component().
  const auto canonical = [type](std::string value, auto canonicalize) -> std::expected<std::string, CompileError> {
    if (type == InitType::Pattern) return value;
    return canonicalize(value);
  };

  // From here on, the dictionary's own values overwrite what was inherited. The protocol comes
  // first because port and pathname are processed according to it.
  if (init.protocol) {
    auto value = canonical(strip_suffix(*init.protocol, ':'), detail::canonicalize_protocol);
    if (!value) return std::unexpected(value.error());
    result.protocol = std::move(*value);
  }
  if (init.username) {
    auto value = canonical(*init.username, detail::canonicalize_username);
    if (!value) return std::unexpected(value.error());
    result.username = std::move(*value);
  }
  if (init.password) {
    auto value = canonical(*init.password, detail::canonicalize_password);
    if (!value) return std::unexpected(value.error());
    result.password = std::move(*value);
  }
  if (init.hostname) {
    auto value = canonical(*init.hostname, detail::canonicalize_hostname);
    if (!value) return std::unexpected(value.error());
    result.hostname = std::move(*value);
  }
  // The settled protocol, whether given or inherited. It is "" when a pattern names none.
  const std::string protocol = result.protocol.value_or("");
  if (init.port) {
    auto value =
        canonical(*init.port, [&](std::string_view port) { return detail::canonicalize_port(port, protocol); });
    if (!value) return std::unexpected(value.error());
    result.port = std::move(*value);
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // A relative pathname resolves against the base URL's directory.
    if (base_url && !base_url->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      // The base path is escaped before the join, so only the caller's part can hold pattern
      // syntax. With base path "/a/b" and pathname "c", the last slash is at 2, the first three
      // characters "/a/" are kept, and the result is "/a/c".
      const std::string base_path = process_base_url_string(base_url->path(), type);
      if (const std::size_t slash = base_path.rfind('/'); slash != std::string::npos) {
        pathname = base_path.substr(0, slash + 1) + pathname;
      }
    }
    // An unknown protocol is treated as special, so the pathname gets the hierarchical rules
    // rather than the opaque ones.
    const bool special = protocol.empty() || detail::is_special_scheme(protocol);
    auto value =
        canonical(std::move(pathname), special ? detail::canonicalize_pathname : detail::canonicalize_opaque_pathname);
    if (!value) return std::unexpected(value.error());
    result.pathname = std::move(*value);
  }
  if (init.search) {
    auto value = canonical(strip_prefix(*init.search, '?'), detail::canonicalize_search);
    if (!value) return std::unexpected(value.error());
    result.search = std::move(*value);
  }
  if (init.hash) {
    auto value = canonical(strip_prefix(*init.hash, '#'), detail::canonicalize_hash);
    if (!value) return std::unexpected(value.error());
    result.hash = std::move(*value);
  }
  return result;
}

// Picks the hostname callback from the opening bracket, which a pattern may also write as "{[" or
// "\[". Fewer than two characters cannot be an address.
bool hostname_pattern_is_ipv6_address(std::string_view input) {
  if (input.size() < 2) return false;
  return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// Adds the component's name and its pattern text to the compile error, so that the caller can tell
// which of the eight parts was at fault.
std::expected<CompiledComponent, CompileError> compile_component(std::string_view name, std::string_view input,
                                                                 detail::EncodingCallback encode,
                                                                 const detail::PatternOptions& options) {
  auto component = CompiledComponent::compile(input, encode, options);
  if (!component) {
    return error(component.error().reason + " in the " + std::string(name) + " pattern \"" + std::string(input) + "\"");
  }
  return component;
}

// An encoding callback receives the value alone, while canonicalize_port can also take a protocol;
// this wrapper gives it the one-argument shape.
detail::Canonical canonicalize_port_alone(std::string_view value) { return detail::canonicalize_port(value); }

}  // namespace

// The other ways to compile end here. Input is made well formed first, then merged with its base
// URL, defaulted and compiled.
std::expected<UrlPattern, CompileError> UrlPattern::compile(const PatternInit& input) {
  using namespace detail;
  auto processed = process_init(well_formed(input), InitType::Pattern);
  if (!processed) return std::unexpected(processed.error());
  PatternInit& init = *processed;
  for (auto* member : {&init.protocol, &init.username, &init.password, &init.hostname, &init.port, &init.pathname,
                       &init.search, &init.hash}) {
    // Only a missing member becomes the wildcard. An empty string, such as the hash inherited from
    // a base without a fragment, stays empty.
    if (!*member) *member = "*";
  }
  // A URL does not carry its scheme's default port, so "https" with "443" must be stored as "" to
  // match. This runs after the wildcards are filled in, so both values are present.
  if (default_port(*init.protocol) == *init.port) init.port = "";

  auto impl = std::make_shared<Impl>();
  std::optional<CompileError> failure;
  // Compiles one component unless an earlier one failed; the first
  // failure is the one reported.
  const auto set = [&](Component c, std::string_view name, const std::string& value, EncodingCallback encode,
                       const PatternOptions& options) {
    if (failure) return;
    auto component = compile_component(name, value, encode, options);
    if (!component) {
      failure = std::move(component.error());
      return;
    }
    impl->components[static_cast<std::size_t>(c)] = std::move(*component);
  };

  set(Component::Protocol, "protocol", *init.protocol, canonicalize_protocol, DEFAULT_OPTIONS);
  set(Component::Username, "username", *init.username, canonicalize_username, DEFAULT_OPTIONS);
  set(Component::Password, "password", *init.password, canonicalize_password, DEFAULT_OPTIONS);
  set(Component::Hostname, "hostname", *init.hostname,
      hostname_pattern_is_ipv6_address(*init.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname,
      HOSTNAME_OPTIONS);
  set(Component::Port, "port", *init.port, canonicalize_port_alone, DEFAULT_OPTIONS);
  // Must come before the protocol matcher is consulted below: after a failure that slot still
  // holds a default-constructed component.
  if (failure) return std::unexpected(std::move(*failure));

  // A pattern whose protocol can be a special scheme has hierarchical paths.
  if (protocol_matches_special_scheme((*impl)[Component::Protocol])) {
    set(Component::Pathname, "pathname", *init.pathname, canonicalize_pathname, PATHNAME_OPTIONS);
  } else {
    set(Component::Pathname, "pathname", *init.pathname, canonicalize_opaque_pathname, DEFAULT_OPTIONS);
  }
  set(Component::Search, "search", *init.search, canonicalize_search, DEFAULT_OPTIONS);
  set(Component::Hash, "hash", *init.hash, canonicalize_hash, DEFAULT_OPTIONS);
  if (failure) return std::unexpected(std::move(*failure));

  // The result is assembled only once the eight components have compiled, so no partly filled Impl
  // leaves this function.
  UrlPattern pattern;
  pattern.impl_ = std::move(impl);
  return pattern;
}

// The string is made well formed before parsing. The base URL is added afterwards and cleaned by
// the dictionary overload. A string such as "/foo" yields no protocol and is refused unless a base
// is given.
std::expected<UrlPattern, CompileError> UrlPattern::compile(std::string_view constructor_string,
                                                            std::optional<std::string_view> base_url) {
  auto init = detail::parse_constructor_string(to_well_formed(constructor_string));
  if (!init) return std::unexpected(init.error());
  if (!base_url && !init->protocol) return error("a relative pattern needs a base URL");
  if (base_url) init->base_url = std::string(*base_url);
  return compile(*init);
}

std::expected<UrlPattern, CompileError> compile_origin_pattern(std::string_view text) {
  auto init = detail::parse_constructor_string(to_well_formed(text));
  if (!init) return std::unexpected(init.error());
  if (!init->protocol) return error("an origin pattern needs a scheme");
  // An origin stands for every page under it.
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  return UrlPattern::compile(*init);
}

// A pattern without compiled state matches nothing. The parts are compared as the URL gives them,
// with no canonicalization here.
bool UrlPattern::test(const url::Url& input) const {
  if (!impl_) return false;
  const Impl& p = *impl_;
  // Cheapest and most telling first; "*" components are not even looked at.
  if (!p[Component::Protocol].matches(input.scheme())) return false;
  if (const auto& port = p[Component::Port]; !port.matches_everything()) {
    char digits[8];
    // Stays empty when the URL has no port, the same text compile() stores for a default port.
    std::string_view value;
    if (input.port()) {
      const auto end = std::to_chars(digits, digits + sizeof digits, *input.port()).ptr;
      value = std::string_view(digits, end - digits);
    }
    if (!port.matches(value)) return false;
  }
  // An absent host is compared as "". Query and fragment are treated likewise, so a URL ending in
  // a bare "?" matches like one without a query.
  if (!p[Component::Hostname].matches(input.host() ? std::string_view(*input.host()) : std::string_view())) {
    return false;
  }
  if (!p[Component::Username].matches(input.username())) return false;
  if (!p[Component::Password].matches(input.password())) return false;
  if (const auto& pathname = p[Component::Pathname];
      !pathname.matches_everything() && !pathname.matches(input.path())) {
    return false;
  }
  if (!p[Component::Search].matches(input.query() ? std::string_view(*input.query()) : std::string_view())) {
    return false;
  }
  return p[Component::Hash].matches(input.fragment() ? std::string_view(*input.fragment()) : std::string_view());
}

// A base or input that does not parse counts as no match, so false does not tell a bad URL from a
// good one that differs.
bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
  std::optional<url::Url> base;
  if (base_url) {
    auto parsed = url::parse(*base_url);
    if (!parsed) return false;
    base = std::move(*parsed);
  }
  auto parsed = url::parse(input, base ? &*base : nullptr);
  return parsed && test(*parsed);
}

// Members the dictionary omits are tested as "" unless inherited from its base URL. A value that
// fails canonicalization gives false.
bool UrlPattern::test(const PatternInit& input) const {
  if (!impl_) return false;
  auto processed = process_init(well_formed(input), InitType::Url);
  if (!processed) return false;
  const Impl& p = *impl_;
  return p[Component::Protocol].matches(*processed->protocol) && p[Component::Username].matches(*processed->username) &&
         p[Component::Password].matches(*processed->password) && p[Component::Hostname].matches(*processed->hostname) &&
         p[Component::Port].matches(*processed->port) && p[Component::Pathname].matches(*processed->pathname) &&
         p[Component::Search].matches(*processed->search) && p[Component::Hash].matches(*processed->hash);
}

const std::string& UrlPattern::component(Component c) const {
  // Static because the function returns a reference, which must outlive the call.
  static const std::string NONE;
  return impl_ ? (*impl_)[c].pattern_string() : NONE;
}

}  // namespace dorvo::urlpattern
