// Url's accessors and serializers.
#include <string>

#include "chars.h"
#include "platform/text.h"
#include "platform/url.h"

namespace dorvo::url {

std::string Url::path() const { return path_; }

bool Url::is_special() const { return scheme_type_ != SchemeType::Other; }

std::optional<std::uint16_t> Url::default_port() const {
  switch (scheme_type_) {
    case SchemeType::Http:
    case SchemeType::Ws: return 80;
    case SchemeType::Https:
    case SchemeType::Wss: return 443;
    case SchemeType::Ftp: return 21;
    case SchemeType::File:
    case SchemeType::Other: break;
  }
  return std::nullopt;
}

void Url::serialize(std::string& out, bool exclude_fragment) const {
  out.reserve(scheme_.size() + username_.size() + password_.size() + (host_ ? host_->size() : 0) + path_.size() +
              (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0) + 16);
  out += scheme_;
  out.push_back(':');
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += *host_;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.starts_with("//")) {
    // Without "/." the first empty segment would read back as a host.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (!exclude_fragment && fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
}

std::string Url::href() const {
  std::string out;
  serialize(out, false);
  return out;
}

std::string Url::href_without_fragment() const {
  std::string out;
  serialize(out, true);
  return out;
}

std::string Url::origin() const {
  constexpr std::string_view OPAQUE_ORIGIN = "null";
  switch (scheme_type_) {
    case SchemeType::Http:
    case SchemeType::Https:
    case SchemeType::Ws:
    case SchemeType::Wss:
    case SchemeType::Ftp: {
      std::string out = scheme_ + "://" + host_.value_or(std::string());
      if (port_) out += ":" + std::to_string(*port_);
      return out;
    }
    case SchemeType::File:
      // The URL Standard leaves file origins to the implementation; opaque is
      // the safe choice.
      return std::string(OPAQUE_ORIGIN);
    case SchemeType::Other: break;
  }
  if (scheme_ == "blob") {
    // A blob URL made by a web page carries its creator's origin in its path.
    const auto inner = parse(path_);
    if (inner && (inner->scheme_type_ == SchemeType::Http || inner->scheme_type_ == SchemeType::Https)) {
      return inner->origin();
    }
  }
  return std::string(OPAQUE_ORIGIN);
}

void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set) {
  std::string replaced;
  if (!platform::is_valid_utf8(utf8)) {
    // Encode what a decoder would have read: U+FFFD for each bad sequence.
    platform::append_well_formed_utf8(replaced, utf8);
    utf8 = replaced;
  }
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (set == EncodeSet::FormUrlencoded && c == ' ') {
      out.push_back('+');
    } else {
      detail::encode_byte(out, c, set);
    }
  }
}

}  // namespace dorvo::url
