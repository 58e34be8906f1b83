// The host parser: domains (through IDNA), IPv4, IPv6 and opaque hosts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/url.h"

namespace dorvo::url::detail {

struct Host {
  HostKind kind = HostKind::Empty;
  std::string serialized;
};

// `input` is the host as written (percent-encoded, valid UTF-8); `is_opaque`
// is true for URLs that are not special.
std::expected<Host, ParseError> parse_host(std::string_view input, bool is_opaque);

}  // namespace dorvo::url::detail
