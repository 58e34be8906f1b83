// WHATWG URL parsing (https://url.spec.whatwg.org/), the way browsers do it.
// Hosts go through ICU's UTS #46 processing with the Standard's flags.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvo::url {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

// Why a parse failed. Only success or failure is observable to callers;
// the reason is for messages.
struct ParseError {
  std::string reason;
};

class Url {
 public:
  // The getters return what the URL Standard's API of the same name returns,
  // without the decorations (no ":" after the scheme, no "?" or "#").
  const std::string& scheme() const { return scheme_; }         // "https"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialized host ("example.com", "[::1]", "10.0.0.1"); nullopt when
  // the URL has no host (e.g. "mailto:x"). An empty host is "".
  const std::optional<std::string>& host() const { return host_; }
  HostKind host_kind() const { return host_kind_; }             // meaningful only when host() has a value
  std::optional<std::uint16_t> port() const { return port_; }   // nullopt when default or absent
  std::string path() const;                                     // serialized path ("/a/b", or the opaque path)
  bool has_opaque_path() const { return opaque_path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  bool is_special() const;
  // The serialized origin: "https://example.com:8443", or "null" for an
  // opaque origin.
  std::string origin() const;
  // The whole URL, serialized ("href").
  std::string href() const;
  // href without the fragment (the "exclude fragment" serialization).
  std::string href_without_fragment() const;

  friend class Parser;

 private:
  enum class SchemeType : std::uint8_t { Other, Http, Https, Ws, Wss, Ftp, File };

  std::string scheme_;
  SchemeType scheme_type_ = SchemeType::Other;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  HostKind host_kind_ = HostKind::Empty;
  std::optional<std::uint16_t> port_;
  // The path as it is serialized: "/a/b" for a list of segments ("" for an
  // empty list), or the opaque path itself. One string instead of a vector
  // of segments: shortening is a cut at the last "/", and no segment costs
  // an allocation of its own.
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;

  std::optional<std::uint16_t> default_port() const;
  void serialize(std::string& out, bool exclude_fragment) const;
};

// The basic URL parser with no state override: parses `input` against an
// optional `base`. Never throws, never hangs: bad input gives ParseError.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// Convenience: parse(input, base) where base is itself parsed first.
std::expected<Url, ParseError> parse(std::string_view input, std::string_view base);

// Domain to ASCII (UTS #46 via ICU, non-transitional, CheckHyphens=false,
// CheckBidi=true, CheckJoiners=true, UseSTD3ASCIIRules=false,
// VerifyDnsLength=false), followed by the forbidden domain code point check.
// An all-ASCII domain is only lower-cased, whatever UTS #46 would say of it
// (the URL Standard's rule for web compatibility). With be_strict, UTS #46 runs
// with CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength set, on every
// input, and nothing else is checked. `domain` is UTF-8; invalid UTF-8 fails.
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain, bool be_strict = false);

// Percent-encode sets of the URL Standard, for callers (the URL pattern matcher
// canonicalizes components with them). Appends `utf8` to `out`, each byte of
// a code point in `set` as "%XX"; FormUrlencoded writes a space as "+".
// Invalid UTF-8 is encoded as the U+FFFD a decoder would have read.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };
void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set);

}  // namespace dorvo::url
