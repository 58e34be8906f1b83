/*
 * Turns the host part of a URL into its serialized form and tells which kind of host it is.
 * parse_host tries the forms in a fixed order: a bracketed IPv6 address, then an opaque host, then
 * a domain. A domain is percent-decoded, converted to ASCII and checked for forbidden code points,
 * and the result is then tested for being an IPv4 address, so that test sees the mapped,
 * lower-cased text. The number and address parsers report failure as an empty optional, which
 * parse_host turns into a ParseError. The two ICU handles are the only state that outlives a call.
 */
#include "host.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "chars.h"
#include "platform/text.h"

namespace dorvo::url {
namespace {

constexpr std::string_view INVALID_DOMAIN = "invalid domain";
constexpr std::string_view EMPTY_DOMAIN = "empty domain";
constexpr std::string_view FORBIDDEN_DOMAIN_CODE_POINT = "forbidden code point in domain";
constexpr std::string_view FORBIDDEN_HOST_CODE_POINT = "forbidden code point in host";
constexpr std::string_view INVALID_IPV4 = "invalid IPv4 address";
constexpr std::string_view INVALID_IPV6 = "invalid IPv6 address";
constexpr std::string_view IDNA_UNAVAILABLE = "IDNA data unavailable";

std::unexpected<ParseError> fail(std::string_view reason) { return std::unexpected(ParseError{std::string(reason)}); }

// "%" is left to the domain check: an opaque host keeps its percent-escapes as written, while
// parse_host decodes a domain first, so a "%" still in it is a literal one.
constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IDNA -------------------------------------------------------------------

constexpr std::uint32_t UTS46_OPTIONS = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE;

// ICU always checks hyphens and DNS lengths; with CheckHyphens and
// VerifyDnsLength false those findings are not errors.
constexpr std::uint32_t RELAXED_IGNORED_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                                 UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                                 UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Returns null on failure. The caller keeps that null for the life of the process, so a failed
// open is not tried again and each later conversion reports an error.
const UIDNA* open_uts46(std::uint32_t options) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(options, &status);
  return U_SUCCESS(status) ? idna : nullptr;
}

// Opened once and never closed: a UTS #46 object is immutable once open and
// ICU allows conversions on it from several threads at once, and leaking it
// keeps it usable from other static destructors at exit.
const UIDNA* uts46(bool strict) {
  // Static initialization runs once even when threads race here, and the first call opens both
  // objects, whichever it asks for.
  static const UIDNA* const relaxed = open_uts46(UTS46_OPTIONS);
  static const UIDNA* const strict_rules = open_uts46(UTS46_OPTIONS | UIDNA_USE_STD3_RULES);
  return strict ? strict_rules : relaxed;
}

// ICU reports through two channels: `status` tells whether the call itself worked, `info.errors`
// what UTS #46 found wrong with the name. A bad name can come with a successful `status`, so both
// are read.
std::expected<std::string, ParseError> uts46_to_ascii(std::string_view domain, bool strict) {
  const UIDNA* idna = uts46(strict);
  if (idna == nullptr) return fail(IDNA_UNAVAILABLE);
  // Keeps the int32_t casts below exact, as the first buffer is twice the input plus 16 bytes.
  if (domain.size() > INT32_MAX / 8) return fail(INVALID_DOMAIN);
  std::string out(domain.size() * 2 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const auto in_len = static_cast<std::int32_t>(domain.size());
  std::int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), in_len, out.data(),
                                            static_cast<std::int32_t>(out.size()), &info, &status);
  // On overflow ICU returns the length it needs, so the second call gets a buffer of that size.
  // `status` must be reset first, since ICU functions do nothing when it already holds a failure.
  // An exact fit leaves no room for a NUL, which ICU reports as a warning and not as a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(len), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    len = uidna_nameToASCII_UTF8(idna, domain.data(), in_len, out.data(), len, &info, &status);
  }
  if (U_FAILURE(status)) return fail(INVALID_DOMAIN);
  std::uint32_t errors = info.errors;
  if (!strict) errors &= ~RELAXED_IGNORED_ERRORS;
  if (errors != 0) return fail(INVALID_DOMAIN);
  // Without this the unused tail of the buffer would stay in the result as NUL bytes.
  out.resize(static_cast<std::size_t>(len));
  return out;
}

// ---- IPv4 -------------------------------------------------------------------

// Values this large fail every range check; saturating keeps long digit
// strings from overflowing.
constexpr std::uint64_t IPV4_NUMBER_CAP = std::uint64_t{1} << 40;

// The IPv4 number parser; the validation-error flag is not needed.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is no number, which makes "1..2" fail.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // The prefix picks the radix: "0x1F" is 31 and "017" is 15, while a lone "0" stays decimal. A
  // bare "0x" leaves no digits and counts as 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit = 0;
    if (radix == 16 && detail::is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(detail::hex_value(c));
    } else if (radix == 10 && detail::is_ascii_digit(c)) {  // NOLINT(bugprone-branch-clone): one branch a radix
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = std::min(value * radix + digit, IPV4_NUMBER_CAP);
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  const auto dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty() && std::ranges::all_of(last, [](char c) { return detail::is_ascii_digit(c); })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Takes one to four parts, the last of which fills all the bytes the others leave. In "1.256" the
// 256 covers the low three bytes, so the sum is (1 << 24) + 256, or 1.0.1.0.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // Five slots: a trailing empty part is dropped before the count matters.
  std::array<std::string_view, 5> parts;
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    if (count == parts.size()) return std::nullopt;
    const auto dot = input.find('.', start);
    parts[count++] = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Keeping at least one part keeps `count - 1` below in range.
  if (parts[count - 1].empty() && count > 1) --count;
  if (count > 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < count; ++i) {
    const auto n = parse_ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // With four parts the last must be under 2^8, with three under 2^16, with one under 2^32, so the
  // sum below fits in 32 bits.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// ---- IPv6 -------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// Parses the text between the brackets. `compress` is the index right after the zero piece that
// stands for "::", and the pieces read after it are moved to the end once the input is used up.
// For "1::2" the loop leaves 1 at index 0 and 2 at index 2, with `compress` at 2; the last step
// moves the 2 to index 7.
std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  // A leading colon is valid only as part of "::". Both colons are taken here; inside the loop,
  // the first one has already been taken after the piece before it.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    // Guards the array writes below: a ninth piece fails here.
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && detail::is_ascii_hex_digit(static_cast<unsigned char>(at(p)))) {
      value = value * 0x10 + static_cast<unsigned>(detail::hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !detail::is_ascii_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && detail::is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A digit after a leading zero is refused: "0" is accepted, "01" is not.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Works from the last piece back, so that a piece still to be moved is not overwritten; the
    // swaps leave zeros behind in the gap.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// The first longest run of two or more zero pieces, if any.
std::optional<std::size_t> compressed_piece_index(const Ipv6& address) {
  std::optional<std::size_t> longest_index;
  std::size_t longest_size = 1;
  std::optional<std::size_t> found_index;
  std::size_t found_size = 0;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (address[i] != 0) {
      // The strict comparison keeps the first of two equal runs, and the starting size of 1 rules
      // out a single zero: 1:0:0:2:0:0:3:4 gives index 1.
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index.reset();
      found_size = 0;
    } else {
      if (!found_index) found_index = i;
      ++found_size;
    }
  }
  // A run that reaches the last piece is not closed inside the loop, so it is compared here.
  if (found_size > longest_size) return found_index;
  return longest_index;
}

std::string serialize_ipv6(const Ipv6& address) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "[";
  const auto compress = compressed_piece_index(address);
  bool ignore0 = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    // The piece before a run has already written its ":", so one more makes "::"; at index 0
    // nothing comes before it and both are needed. 1,0,0,0,0,0,0,2 gives "[1::2]".
    if (compress == i) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(HEX[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- Domains ----------------------------------------------------------------

std::expected<std::string, ParseError> domain_to_ascii_relaxed(std::string_view domain) {
  // ASCII input is taken lower-cased whatever UTS #46 would say of it (e.g.
  // "xn--a" with bad Punycode), as browsers do; only other input goes
  // through ICU.
  std::string result(domain.size(), '\0');
  bool ascii = true;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    if (static_cast<unsigned char>(domain[i]) >= 0x80) {
      ascii = false;
      break;
    }
    result[i] = detail::ascii_lower(domain[i]);
  }
  // One non-ASCII byte sends the whole domain through ICU, and the partly filled result is
  // replaced.
  if (!ascii) {
    auto converted = uts46_to_ascii(domain, false);
    if (!converted) return converted;
    result = std::move(*converted);
  }
  // Tested after the conversion, because a domain can map to nothing: UTS #46 drops U+00AD. The
  // next check waits for the same reason, as U+FF0F maps to "/".
  if (result.empty()) return fail(EMPTY_DOMAIN);
  if (std::ranges::any_of(result,
                          [](char c) { return is_forbidden_domain_code_point(static_cast<unsigned char>(c)); })) {
    return fail(FORBIDDEN_DOMAIN_CODE_POINT);
  }
  return result;
}

// A "%" without two hex digits after it is copied as it is: "%41" becomes "A", "%4" stays "%4". In
// a host, the forbidden code point check then refuses it.
void percent_decode_append(std::string& out, std::string_view in) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '%' && i + 2 < in.size() && detail::is_ascii_hex_digit(static_cast<unsigned char>(in[i + 1])) &&
        detail::is_ascii_hex_digit(static_cast<unsigned char>(in[i + 2]))) {
      out.push_back(static_cast<char>(detail::hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                      detail::hex_value(static_cast<unsigned char>(in[i + 2]))));
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

}  // namespace

namespace detail {

// The bracket test has to come first, since the opaque branch would refuse "[" and ":". An empty
// input is accepted for an opaque host and fails as an empty domain otherwise.
std::expected<Host, ParseError> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail(INVALID_IPV6);
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(INVALID_IPV6);
    return Host{HostKind::Ipv6, serialize_ipv6(*address)};
  }
  if (is_opaque) {
    if (std::ranges::any_of(input,
                            [](char c) { return is_forbidden_host_code_point(static_cast<unsigned char>(c)); })) {
      return fail(FORBIDDEN_HOST_CODE_POINT);
    }
    Host host{input.empty() ? HostKind::Empty : HostKind::Opaque, {}};
    host.serialized.reserve(input.size());
    // The C0 control set does not hold "%", so escapes already in the input are not encoded twice.
    encode_bytes(host.serialized, input, EncodeSet::C0Control);
    return host;
  }
  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded.reserve(input.size());
    percent_decode_append(decoded, input);
    domain = decoded;
    // Bytes that do not decode would become U+FFFD, which IDNA refuses.
    if (!platform::is_valid_utf8(domain)) return fail(INVALID_DOMAIN);
  }
  auto ascii = domain_to_ascii_relaxed(domain);
  if (!ascii) return std::unexpected(std::move(ascii.error()));
  if (ends_in_a_number(*ascii)) {
    const auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return fail(INVALID_IPV4);
    return Host{HostKind::Ipv4, serialize_ipv4(*ipv4)};
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

}  // namespace detail

std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain, bool be_strict) {
  if (!platform::is_valid_utf8(domain)) return fail(INVALID_DOMAIN);
  if (be_strict) return uts46_to_ascii(domain, true);
  return domain_to_ascii_relaxed(domain);
}

}  // namespace dorvo::url
