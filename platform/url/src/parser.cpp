// The basic URL parser's state machine, without a state override. It walks
// UTF-8 bytes rather than code points: every code point the machine reacts to
// is ASCII, and non-ASCII ones are only ever copied or percent-encoded byte
// by byte. Buffers that the URL Standard fills code point by code point are kept
// as ranges of the input, and path segments are written straight into the
// URL's path, so a parse allocates only for the URL's own strings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "chars.h"
#include "host.h"
#include "platform/text.h"
#include "platform/url.h"

namespace dorvo::url {

namespace {

constexpr std::string_view MISSING_SCHEME = "missing scheme, and no usable base URL";
constexpr std::string_view MISSING_HOST = "missing host";
constexpr std::string_view INVALID_PORT = "invalid port";
constexpr std::string_view INVALID_BASE = "invalid base URL: ";

// Lies outside the range of a byte, so `at` can return it beside the values 0 to 255.
constexpr int END = -1;  // the EOF code point

std::unexpected<ParseError> fail(std::string_view reason) { return std::unexpected(ParseError{std::string(reason)}); }

// Takes both "C:" and "C|"; finish_segment rewrites the second form into the first.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && detail::is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// The letter must be a segment of its own: "C:" and "C:/x" qualify, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// `b` must already be lower-case, as only `a` is folded.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (detail::ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || iequals(s, "%2e"); }

// Encoded dots have to be matched as well, because the path encode set leaves "%" alone and "%2E"
// reaches this test as it was written.
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// C0 control or space.
bool is_trimmed(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Valid UTF-8 without tab or newline: input the parser can take as it is.
// One pass, as every parse starts with it.
bool is_clean_input(std::string_view s) {
  constexpr std::uint64_t ONES = 0x0101010101010101;
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080;
  std::size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time, none of them below 0x0E (so no tab, LF
    // or CR), is the common case.
    if (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // The subtraction sets the top bit of a byte below 0x0E: 0x09 - 0x0E gives 0xFB, while 0x2F
      // - 0x0E gives 0x21. A hit does not prove a tab or newline, since 0x01 causes one too; the
      // byte-wise test below decides.
      if ((word & HIGH_BITS) == 0 && ((word - ONES * 0x0E) & ~word & HIGH_BITS) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      if (is_tab_or_newline(s[i])) return false;
      ++i;
      continue;
    }
    const platform::DecodedCodePoint cp = platform::decode_utf8(s, i);
    if (!cp.well_formed) return false;
    i += cp.length;
  }
  return true;
}

}  // namespace

// Good for one parse: run moves the result out of url_, and the flags are not reset. The input and
// the base are borrowed and must stay alive until run returns.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  std::expected<Url, ParseError> run();

 private:
  // Scheme and NoScheme choose the route. Authority, Host and, after a colon, Port read the
  // authority of a URL that is not a file URL; File, FileSlash and FileHost do the work for file
  // URLs. The routes meet again at PathStart or Path.
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  // Takes a signed index to match the pointer, which can stand at -1 between two steps. An index
  // outside the input gives END, so looking ahead needs no check of its own.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size()) ? static_cast<unsigned char>(in_[i]) : END;
  }
  // Has a meaning only once the scheme type has been set or copied from the base; until then the
  // URL counts as not special.
  bool special() const { return url_.scheme_type_ != Url::SchemeType::Other; }
  bool is_segment_end(char c) const { return c == '/' || c == '?' || c == '#' || (c == '\\' && special()); }
  // The same code points end the authority.
  bool is_authority_end(char c) const { return is_segment_end(c); }
  bool is_file() const { return url_.scheme_type_ == Url::SchemeType::File; }

  void set_scheme_type();
  void copy_authority_from_base();
  void shorten_path();
  std::expected<void, ParseError> set_host(std::string_view input);
  void append_userinfo(std::size_t from, std::size_t to);
  void finish_segment(int c);

  std::string_view in_;
  const Url* base_;
  Url url_;

  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  // The URL Standard's buffer for the authority, host and file host states is
  // the input from here to the pointer.
  std::size_t buffer_start_ = 0;
  // Shared by Authority and FileHost. A parse enters at most one of the two, so the flag is not
  // reset.
  bool buffer_started_ = false;
  // Where the open path segment's "/" is in url_.path_, if one is open.
  std::size_t segment_start_ = 0;
  // FileHost can hand a segment over already open, and Path then adds to it and does not write
  // another "/".
  bool in_segment_ = false;
  // Wider than a port, to hold the saturated value 65536.
  std::uint32_t port_ = 0;
  bool port_digits_seen_ = false;
};

// Plain comparison is enough because run lower-cases the scheme as it collects it. This must run
// before special() or is_file() is asked about a scheme read from the input.
void Parser::set_scheme_type() {
  using T = Url::SchemeType;
  const std::string& s = url_.scheme_;
  T type = T::Other;
  if (s == "http") type = T::Http;
  else if (s == "https") type = T::Https;
  else if (s == "ws") type = T::Ws;
  else if (s == "wss") type = T::Wss;
  else if (s == "ftp") type = T::Ftp;
  else if (s == "file") type = T::File;
  url_.scheme_type_ = type;
}

// Needs a base, which both callers, Relative and RelativeSlash, are sure to have. The host kind
// goes along with the host, as it describes that value.
void Parser::copy_authority_from_base() {
  url_.username_ = base_->username_;
  url_.password_ = base_->password_;
  url_.host_ = base_->host_;
  url_.host_kind_ = base_->host_kind_;
  url_.port_ = base_->port_;
}

// Cuts the last segment together with its "/": "/a/b" becomes "/a", and "/a" becomes "". An empty
// path stays empty.
void Parser::shorten_path() {
  std::string& path = url_.path_;
  // A file URL keeps a lone drive letter: "file:///C:/.." stays at "C:".
  if (is_file() && path.size() == 3 && is_normalized_windows_drive_letter(std::string_view(path).substr(1))) return;
  const auto slash = path.rfind('/');
  if (slash != std::string::npos) path.resize(slash);
}

// On failure url_ keeps its earlier host and the caller returns the error, so a half-built URL
// does not get out.
std::expected<void, ParseError> Parser::set_host(std::string_view input) {
  auto host = detail::parse_host(input, !special());
  if (!host) return std::unexpected(std::move(host.error()));
  url_.host_kind_ = host->kind;
  url_.host_ = std::move(host->serialized);
  return {};
}

// Encodes the input from `from` up to `to` into the user name and, after the first ":", into the
// password. It is called at each "@" with the part since the one before, so no byte is encoded
// twice: "a@b:c@h" gives the user name "a%40b" and the password "c".
void Parser::append_userinfo(std::size_t from, std::size_t to) {
  std::string* target = password_token_seen_ ? &url_.password_ : &url_.username_;
  // An earlier "@" belongs to the user information.
  if (at_sign_seen_) target->append("%40");
  for (std::size_t i = from; i < to; ++i) {
    const auto c = static_cast<unsigned char>(in_[i]);
    // Later colons are data, and the userinfo set turns them into "%3A".
    if (c == ':' && !password_token_seen_) {
      password_token_seen_ = true;
      target = &url_.password_;
      continue;
    }
    detail::encode_byte(*target, c, EncodeSet::Userinfo);
  }
}

// Closes the open path segment at `c`, one of "/", "\" (special), "?", "#"
// or the end.
void Parser::finish_segment(int c) {
  std::string& path = url_.path_;
  // The segment is read back in encoded form, without its "/". It is a view into `path`, so it
  // must not be used after a resize below.
  const std::string_view segment = std::string_view(path).substr(segment_start_ + 1);
  const bool slash = c == '/' || (special() && c == '\\');
  in_segment_ = false;
  // Two cuts are made: "/a/b/.." first loses its own segment, giving "/a/b", and then the one
  // before, giving "/a". If a slash follows, the next segment brings its own "/"; if not, one is
  // added here, so the result is "/a/".
  if (is_double_dot_segment(segment)) {
    path.resize(segment_start_);
    shorten_path();
    if (!slash) path.push_back('/');
  } else if (is_single_dot_segment(segment)) {
    path.resize(segment_start_);
    if (!slash) path.push_back('/');
  } else if (is_file() && segment_start_ == 0 && is_windows_drive_letter(segment)) {
    // The second character of the letter is two past the segment's "/", so "/C|" becomes "/C:".
    // This applies to the first segment alone.
    path[segment_start_ + 2] = ':';
  }
}

// Each pass handles the byte at p, and ++p follows. A state that wants the next state to see the
// same byte steps back with --p first, and a state that takes a whole run leaves p on the last
// byte it has dealt with. The end test comes after the switch, so the state current at the end
// still sees END; that is how the last path segment or a port gets closed.
std::expected<Url, ParseError> Parser::run() {
  State state = State::SchemeStart;
  const auto n = static_cast<std::ptrdiff_t>(in_.size());
  std::ptrdiff_t p = 0;

  for (;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (c != END && detail::is_ascii_alpha(static_cast<unsigned char>(c))) {
          url_.scheme_.push_back(detail::ascii_lower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (c != END &&
            (detail::is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
          url_.scheme_.push_back(detail::ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          set_scheme_type();
          // Tested first because file is a special scheme too, and it needs its own states
          // whatever the base is.
          if (is_file()) {
            state = State::File;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            // Takes the slash too, so PathOrAuthority starts at the character after it.
            ++p;
          } else {
            url_.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over without one.
          url_.scheme_.clear();
          state = State::NoScheme;
          // The loop's ++p brings this to 0, the first byte.
          p = -1;
        }
        break;

      case State::NoScheme:
        // An opaque path cannot be resolved against, so a fragment is all that can be put on such
        // a base: "#x" on "mailto:a" gives "mailto:a#x".
        if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return fail(MISSING_SCHEME);
        if (base_->opaque_path_ && c == '#') {
          url_.scheme_ = base_->scheme_;
          url_.scheme_type_ = base_->scheme_type_;
          url_.path_ = base_->path_;
          url_.opaque_path_ = true;
          url_.query_ = base_->query_;
          // Makes the fragment present but empty, which differs from having none: a lone "#" still
          // counts. Queries are started the same way.
          url_.fragment_.emplace();
          state = State::Fragment;
        } else if (base_->scheme_type_ != Url::SchemeType::File) {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        // base_ is not null here: NoScheme has refused a missing base, and Scheme takes the route
        // through SpecialRelativeOrAuthority only when there is one.
        url_.scheme_ = base_->scheme_;
        url_.scheme_type_ = base_->scheme_type_;
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // The base is copied first and cut back as the input requires. At END nothing is cut, so
          // an empty input gives the base without its fragment.
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::Fragment;
          } else if (c != END) {
            // A relative path replaces the base's query and last segment: "c" on "/a/b?q" gives
            // "/a/c".
            url_.query_.reset();
            shorten_path();
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        // Two slashes start a new authority. After a single one the base's authority stays but its
        // path is not copied, so "/x" replaces the whole path.
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_authority_from_base();
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority: {
        if (!buffer_started_) {
          buffer_start_ = static_cast<std::size_t>(p);
          buffer_started_ = true;
        }
        // Every other code point only joins the buffer: skip to the next one
        // that matters.
        auto q = static_cast<std::size_t>(p);
        while (q < in_.size() && in_[q] != '@' && !is_authority_end(in_[q])) ++q;
        p = static_cast<std::ptrdiff_t>(q);
        if (at(p) == '@') {
          append_userinfo(buffer_start_, q);
          at_sign_seen_ = true;
          // The host may start here; a later "@" moves the start on.
          buffer_start_ = q + 1;
        } else {
          if (at_sign_seen_ && buffer_start_ == q) return fail(MISSING_HOST);
          // Back to the start of the host; the host state takes it from there.
          p = static_cast<std::ptrdiff_t>(buffer_start_) - 1;
          state = State::Host;
        }
        break;
      }

      case State::Host: {
        // Entered exactly at the first byte of the host.
        const auto host_start = buffer_start_;
        auto q = static_cast<std::size_t>(p);
        // A colon inside brackets belongs to an IPv6 address, so in "[::1]:80" the scan stops at
        // the colon after "]".
        for (; q < in_.size() && !is_authority_end(in_[q]); ++q) {
          const char ch = in_[q];
          if (ch == ':' && !inside_brackets_) break;
          if (ch == '[') inside_brackets_ = true;
          if (ch == ']') inside_brackets_ = false;
        }
        p = static_cast<std::ptrdiff_t>(q);
        const auto host = in_.substr(host_start, q - host_start);
        if (at(p) == ':') {
          if (host.empty()) return fail(MISSING_HOST);
          if (auto set = set_host(host); !set) return std::unexpected(std::move(set.error()));
          state = State::Port;
        } else {
          // Steps back so that PathStart sees the byte that ended the host.
          --p;
          if (special() && host.empty()) return fail(MISSING_HOST);
          if (auto set = set_host(host); !set) return std::unexpected(std::move(set.error()));
          state = State::PathStart;
        }
        break;
      }

      case State::Port:
        if (c != END && detail::is_ascii_digit(static_cast<unsigned char>(c))) {
          // Saturates: anything past 65535 fails below.
          port_ = std::min<std::uint32_t>(port_ * 10 + static_cast<std::uint32_t>(c - '0'), 65536);
          port_digits_seen_ = true;
        } else if (c == END || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (port_digits_seen_) {
            if (port_ > 65535) return fail(INVALID_PORT);
            const auto port = static_cast<std::uint16_t>(port_);
            if (url_.default_port() == port) {
              url_.port_.reset();
            } else {
              url_.port_ = port;
            }
          }
          state = State::PathStart;
          --p;
        } else {
          return fail(INVALID_PORT);
        }
        break;

      case State::File:
        // Set here as well because NoScheme also leads to this state, with an input that names no
        // scheme.
        url_.scheme_ = "file";
        url_.scheme_type_ = Url::SchemeType::File;
        // A file URL has a host from the start; it is empty until the base or FileHost supplies
        // another.
        url_.host_.emplace();
        url_.host_kind_ = HostKind::Empty;
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme_type_ == Url::SchemeType::File) {
          url_.host_ = base_->host_;
          url_.host_kind_ = base_->host_kind_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment_.emplace();
            state = State::Fragment;
          } else if (c != END) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(in_.substr(static_cast<std::size_t>(p)))) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme_type_ == Url::SchemeType::File) {
            url_.host_ = base_->host_;
            url_.host_kind_ = base_->host_kind_;
            const std::string_view base_path = base_->path_;
            std::string_view first;  // the base's first path segment
            if (!base_path.empty()) {
              // Starts at 1 to pass the leading "/". For "/C:/a" it finds 3, so the segment is the
              // two characters from index 1.
              const auto end = base_path.find('/', 1);
              first = base_path.substr(1, end == std::string_view::npos ? end : end - 1);
            }
            if (!starts_with_windows_drive_letter(in_.substr(static_cast<std::size_t>(p))) &&
                is_normalized_windows_drive_letter(first)) {
              url_.path_.push_back('/');
              url_.path_.append(first);
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (!buffer_started_) {
          buffer_start_ = static_cast<std::size_t>(p);
          buffer_started_ = true;
        }
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          const auto buffer = in_.substr(buffer_start_, static_cast<std::size_t>(p) - buffer_start_);
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x" is a path that starts with a drive letter; the
            // letter opens the first segment.
            segment_start_ = url_.path_.size();
            url_.path_.push_back('/');
            url_.path_.append(buffer);
            in_segment_ = true;
            state = State::Path;
          } else if (buffer.empty()) {
            url_.host_.emplace();
            url_.host_kind_ = HostKind::Empty;
            state = State::PathStart;
          } else {
            if (auto set = set_host(buffer); !set) return std::unexpected(std::move(set.error()));
            if (url_.host_ == "localhost") {
              url_.host_.emplace();
              url_.host_kind_ = HostKind::Empty;
            }
            state = State::PathStart;
          }
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url_.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state = State::Fragment;
        } else if (c != END) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        // The separator before this segment has already been passed, so "/" is written here and
        // not copied from the input. That is why a "\" in a special URL comes out as "/".
        if (!in_segment_) {
          segment_start_ = url_.path_.size();
          url_.path_.push_back('/');
          in_segment_ = true;
        }
        // The rest of the segment in one piece; the URL Standard's per-code-point
        // steps are the same for all of it.
        auto end = static_cast<std::size_t>(p);
        while (end < in_.size() && !is_segment_end(in_[end])) ++end;
        detail::encode_bytes(url_.path_, in_.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p)),
                             EncodeSet::Path);
        p = static_cast<std::ptrdiff_t>(end);
        // After a separator the state stays Path and the next pass opens a new segment, even at
        // END; this is how "/a/" keeps its last slash.
        const int t = at(p);
        finish_segment(t);
        if (t == '?') {
          url_.query_.emplace();
          state = State::Query;
        } else if (t == '#') {
          url_.fragment_.emplace();
          state = State::Fragment;
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          url_.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment_.emplace();
          state = State::Fragment;
        } else if (c != END) {
          auto end = static_cast<std::size_t>(p);
          while (end < in_.size() && in_[end] != '?' && in_[end] != '#') ++end;
          // Not empty, since the byte at p is neither "?" nor "#"; the call to back() below relies
          // on it.
          std::string_view run = in_.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p));
          // A space right before "?" or "#" is encoded so that it survives
          // a reparse; other spaces stay.
          const bool encode_last_space = run.back() == ' ' && end < in_.size();
          // The C0 control set leaves spaces alone, so the last one is taken off the run and
          // written by hand: "a  ?q" gives the path "a %20".
          if (encode_last_space) run.remove_suffix(1);
          detail::encode_bytes(url_.path_, run, EncodeSet::C0Control);
          if (encode_last_space) url_.path_.append("%20");
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::Query:
        if (c == '#') {
          url_.fragment_.emplace();
          state = State::Fragment;
        } else if (c != END) {
          // Only "#" ends a query; a further "?" is data and is copied.
          const auto hash = in_.find('#', static_cast<std::size_t>(p));
          const auto end = hash == std::string_view::npos ? in_.size() : hash;
          detail::encode_bytes(*url_.query_, in_.substr(static_cast<std::size_t>(p), end - static_cast<std::size_t>(p)),
                               special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          p = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::Fragment:
        if (c != END) {
          // Nothing ends a fragment, so the rest of the input goes in at once, and a further "#"
          // stays as it is.
          detail::encode_bytes(*url_.fragment_, in_.substr(static_cast<std::size_t>(p)), EncodeSet::Fragment);
          p = n - 1;
        }
        break;
    }
    if (p >= n) break;
  }
  // url_ is a member, so a plain return would copy it.
  return std::move(url_);
}

// The result holds its own strings, so neither the input nor the base has to outlive the call.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  // A default-constructed Url has no scheme and is no URL at all; it cannot
  // serve as a base.
  if (base != nullptr && base->scheme().empty()) base = nullptr;
  while (!input.empty() && is_trimmed(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_trimmed(input.back())) input.remove_suffix(1);

  // Most inputs are clean and are parsed in place; the others are decoded
  // (invalid UTF-8 becomes U+FFFD) before tabs and newlines go, as the
  // URL Standard decodes before it strips.
  std::string cleaned;
  if (!is_clean_input(input)) {
    cleaned.reserve(input.size());
    // If tabs went first, the bytes around one could join up: E2 09 82 AC would become the valid
    // sequence E2 82 AC.
    platform::append_well_formed_utf8(cleaned, input);
    std::erase_if(cleaned, is_tab_or_newline);
    // `input` now points into `cleaned`, which lives until run has returned.
    input = cleaned;
  }
  return Parser(input, base).run();
}

std::expected<Url, ParseError> parse(std::string_view input, std::string_view base) {
  // An empty `base` does not mean "no base": it fails to parse, and the call fails with it even
  // when `input` is absolute.
  auto base_url = parse(base, nullptr);
  if (!base_url) return std::unexpected(ParseError{std::string(INVALID_BASE) + base_url.error().reason});
  return parse(input, &*base_url);
}

}  // namespace dorvo::url
