#include "store/record.h"

#include <array>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "api/json_input.h"
#include "platform/text.h"

namespace dorvo::signin {
namespace {

constexpr char NO_VAULT_IN_CONTEXT[] = "no credential store";
constexpr char NAME_NOT_TEXT[] = "the credential names are not UTF-8 text";
constexpr char USER_TOO_LONG[] = "the credential user name is longer than 513 characters";
constexpr char TARGET_TOO_LONG[] = "the credential target name is longer than 32767 characters";
constexpr char TEXT_NOT_UTF8[] = "the record text is not UTF-8 text";
constexpr char TEXT_TOO_LONG[] = "the record text is longer than the credential store takes (2560 bytes)";

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

template <class IsChar>
bool follows_rule(std::string_view text, std::size_t min, std::size_t max, IsChar is_char) {
  if (text.size() < min || text.size() > max) return false;
  for (unsigned char c : text) {
    if (!is_char(c)) return false;
  }
  return true;
}

bool fields_follow_rules(std::string_view user_id, std::string_view refresh_token) {
  return follows_rule(user_id, USER_ID_MIN_BYTES, USER_ID_MAX_BYTES, is_user_id_char) &&
         follows_rule(refresh_token, REFRESH_TOKEN_MIN_BYTES, REFRESH_TOKEN_MAX_BYTES, is_refresh_token_char);
}

using Json = nlohmann::json;

// SAX reader of the stored text. A plain parse into a map would keep one of
// two repeated members silently; here a repeated known member, a fraction or
// an exponent, an out-of-range integer or a wrong type stops the parse.
class RecordReader final : public nlohmann::json_sax<Json> {
 public:
  std::optional<SharedRecord> result() const {
    if (form_ == Form::Array && (position_ < 3 || position_ > 4)) return std::nullopt;
    if (!v_ || !user_id_ || !refresh_token_) return std::nullopt;
    return SharedRecord{*v_, *user_id_, *refresh_token_, updated_at_.value_or(0)};
  }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t n) override {
    if (!begin_value()) return false;
    return slot_ < 0 || integer(n >= 0, n >= 0 ? static_cast<std::uint64_t>(n) : 0, n);
  }
  bool number_unsigned(number_unsigned_t n) override {
    if (!begin_value()) return false;
    return slot_ < 0 || integer(true, n, 0);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& s) override {
    if (!begin_value()) return false;
    if (slot_ < 0) return true;
    if (slot_ == USER_ID) user_id_ = std::move(s);
    else if (slot_ == REFRESH_TOKEN) refresh_token_ = std::move(s);
    else return false;
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return start(Form::Object); }
  bool key(string_t& name) override {
    if (depth_ != 1) return true;  // inside a member that is skipped
    slot_ = SKIPPED;
    for (int i = 0; i < static_cast<int>(NAMES.size()); ++i) {
      if (name == NAMES[i]) {
        if (seen_[i]) return false;
        seen_[i] = true;
        slot_ = i;
      }
    }
    return true;
  }
  bool end_object() override { return end(); }
  bool start_array(std::size_t) override { return start(Form::Array); }
  bool end_array() override { return end(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Form { None, Object, Array };
  enum Slot : int { SKIPPED = -1, V = 0, USER_ID = 1, REFRESH_TOKEN = 2, UPDATED_AT = 3 };
  static constexpr std::array<std::string_view, 4> NAMES = {"v", "user_id", "refresh_token", "updated_at"};

  // Called for every value; false for a value at the top level (the text
  // must be an object or an array) and for a fifth array element. Values
  // deeper down belong to a skipped member and leave slot_ alone.
  bool begin_value() {
    if (depth_ == 0) return false;
    if (depth_ > 1) {
      nested_ = true;
      return true;
    }
    nested_ = false;
    if (form_ == Form::Array) {
      if (position_ >= NAMES.size()) return false;
      slot_ = static_cast<int>(position_++);
    }
    return true;
  }
  bool scalar() { return begin_value() && (nested_ || slot_ < 0); }

  bool integer(bool non_negative, std::uint64_t magnitude, std::int64_t negative) {
    if (nested_) return true;
    if (slot_ == V) {
      if (!non_negative || magnitude > 255) return false;
      v_ = static_cast<std::uint8_t>(magnitude);
      return true;
    }
    if (slot_ == UPDATED_AT) {
      if (non_negative) {
        if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return false;
        }
        updated_at_ = static_cast<std::int64_t>(magnitude);
      } else {
        updated_at_ = negative;
      }
      return true;
    }
    return false;  // a number where a string belongs
  }

  bool start(Form form) {
    if (depth_ == 0) {
      form_ = form;
    } else {
      if (!begin_value()) return false;
      if (!nested_ && slot_ >= 0) return false;  // a container where a field belongs
    }
    ++depth_;
    return true;
  }
  bool end() {
    --depth_;
    return true;
  }

  Form form_ = Form::None;
  int depth_ = 0;
  bool nested_ = false;
  int slot_ = SKIPPED;
  std::size_t position_ = 0;
  std::array<bool, 4> seen_{};
  std::optional<std::uint8_t> v_;
  std::optional<std::string> user_id_;
  std::optional<std::string> refresh_token_;
  std::optional<std::int64_t> updated_at_;
};

std::expected<VaultEntry, VaultError> entry_of(const SigninContext& ctx) {
  return vault_entry(ctx.vault, ctx.service, ctx.user);
}

}  // namespace

bool is_refresh_token_char(unsigned char c) {
  switch (c) {
    case '+':
    case '-':
    case '.':
    case '/':
    case '=':
    case '_':
    case '~': return true;
    default: return is_ascii_alnum(c);
  }
}

bool is_user_id_char(unsigned char c) { return c == '_' || c == '-' || is_ascii_alnum(c); }

std::int64_t now_millis() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::optional<SharedRecord> make_shared_record(std::string_view user_id, std::string_view refresh_token) {
  if (!fields_follow_rules(user_id, refresh_token)) return std::nullopt;
  return SharedRecord{SHARED_RECORD_VERSION, std::string(user_id), std::string(refresh_token), now_millis()};
}

std::string encode_shared_record(const SharedRecord& record) {
  // ordered_json keeps the members in the order the peers expect.
  const nlohmann::ordered_json json = {{"v", record.v},
                                       {"user_id", record.user_id},
                                       {"refresh_token", record.refresh_token},
                                       {"updated_at", record.updated_at}};
  try {
    return json.dump();
  } catch (const nlohmann::json::exception&) {
    return {};  // a text that is not UTF-8; the field rules keep records from it
  }
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  // The JSON reader would skip a byte-order mark; the stored text never has one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (!may_be_json_text(text)) return std::nullopt;
  RecordReader reader;
  if (!Json::sax_parse(text, &reader)) return std::nullopt;
  auto record = reader.result();
  if (!record || record->v != SHARED_RECORD_VERSION) return std::nullopt;
  if (!fields_follow_rules(record->user_id, record->refresh_token)) return std::nullopt;
  return record;
}

VaultEntry::VaultEntry(std::shared_ptr<platform::Vault> vault, std::string service, std::string user)
    : vault_(std::move(vault)), service_(std::move(service)), user_(std::move(user)), target_(user_ + "." + service_) {}

std::expected<std::optional<std::string>, VaultError> VaultEntry::get_secret() const {
  return vault_->read(service_, user_);
}

std::expected<void, VaultError> VaultEntry::set_secret(std::string_view secret) const {
  return vault_->write(service_, user_, target_, secret);
}

std::expected<bool, VaultError> VaultEntry::delete_secret() const { return vault_->remove(service_, user_); }

std::expected<VaultEntry, VaultError> vault_entry(std::shared_ptr<platform::Vault> vault, std::string_view service,
                                                  std::string_view user) {
  if (!vault) return std::unexpected(VaultError{NO_VAULT_IN_CONTEXT});
  const auto service_units = platform::utf16_length(service);
  const auto user_units = platform::utf16_length(user);
  if (!service_units || !user_units) return std::unexpected(VaultError{NAME_NOT_TEXT});
  if (*user_units > VAULT_USER_MAX_UNITS) return std::unexpected(VaultError{USER_TOO_LONG});
  if (*user_units + 1 + *service_units > VAULT_TARGET_MAX_UNITS) {
    return std::unexpected(VaultError{TARGET_TOO_LONG});
  }
  return VaultEntry(std::move(vault), std::string(service), std::string(user));
}

std::expected<void, VaultError> store_shared_record(const SigninContext& ctx, std::string_view text) {
  auto entry = entry_of(ctx);
  if (!entry) return std::unexpected(std::move(entry.error()));
  const auto units = platform::utf16_length(text);
  if (!units) return std::unexpected(VaultError{TEXT_NOT_UTF8});
  if (*units * 2 > RECORD_TEXT_MAX_UTF16_BYTES) return std::unexpected(VaultError{TEXT_TOO_LONG});
  return entry->set_secret(text);
}

std::expected<std::optional<SharedRecord>, VaultError> load_shared_record(const SigninContext& ctx) {
  auto entry = entry_of(ctx);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto secret = entry->get_secret();
  if (!secret) return std::unexpected(std::move(secret.error()));
  if (!*secret) return std::optional<SharedRecord>();
  return parse_shared_record(**secret);
}

std::expected<void, VaultError> delete_shared_record(const SigninContext& ctx) {
  auto entry = entry_of(ctx);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto removed = entry->delete_secret();
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

}  // namespace dorvo::signin
