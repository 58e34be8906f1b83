// The Standard's canonicalization of component values: the encoding
// callbacks that turn the fixed text of a pattern into the form a parsed
// URL has, and the same steps for the members of an input dictionary.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "component.h"
#include "platform/urlpattern.h"

namespace dorvo::urlpattern::detail {

using Canonical = std::expected<std::string, CompileError>;

Canonical canonicalize_protocol(std::string_view value);
Canonical canonicalize_username(std::string_view value);
Canonical canonicalize_password(std::string_view value);
Canonical canonicalize_hostname(std::string_view value);
Canonical canonicalize_ipv6_hostname(std::string_view value);
// With a protocol, that scheme's default port canonicalizes to "".
Canonical canonicalize_port(std::string_view value, std::optional<std::string_view> protocol = std::nullopt);
Canonical canonicalize_pathname(std::string_view value);
Canonical canonicalize_opaque_pathname(std::string_view value);
Canonical canonicalize_search(std::string_view value);
Canonical canonicalize_hash(std::string_view value);

// The special schemes of the URL Standard and their default ports.
bool is_special_scheme(std::string_view scheme);
std::optional<std::string_view> default_port(std::string_view scheme);

// Whether a compiled protocol pattern matches any special scheme: then
// the pattern has an authority and hierarchical paths.
bool protocol_matches_special_scheme(const CompiledComponent& protocol);

}  // namespace dorvo::urlpattern::detail
