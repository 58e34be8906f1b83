// The shared record: the signed-in user and a refresh token, kept as
// compact JSON in one credential-store entry that all of the maker's desktop
// applications on the machine read and write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/context.h"
#include "platform/vault.h"

namespace dorvo::signin {

using platform::VaultError;

inline constexpr std::uint8_t SHARED_RECORD_VERSION = 1;
inline constexpr std::size_t USER_ID_MIN_BYTES = 1;
inline constexpr std::size_t USER_ID_MAX_BYTES = 64;
inline constexpr std::size_t REFRESH_TOKEN_MIN_BYTES = 16;
inline constexpr std::size_t REFRESH_TOKEN_MAX_BYTES = 4096;
// The entry holds at most this many bytes of UTF-16 text: the limit of the
// Windows peers' credential blob, kept here so that every peer can read
// whatever any of them stores.
inline constexpr std::size_t RECORD_TEXT_MAX_UTF16_BYTES = 2560;
// Longest names the Windows credential store takes, in UTF-16 code units.
inline constexpr std::size_t VAULT_USER_MAX_UNITS = 513;
inline constexpr std::size_t VAULT_TARGET_MAX_UNITS = 32767;

struct SharedRecord {
  std::uint8_t v = SHARED_RECORD_VERSION;
  std::string user_id;
  std::string refresh_token;
  std::int64_t updated_at = 0;  // ms since the Unix epoch; nobody reads it back

  friend bool operator==(const SharedRecord&, const SharedRecord&) = default;
};

// One byte of a refresh token: ASCII letter or digit, or one of + - . / = _ ~
bool is_refresh_token_char(unsigned char c);
// One byte of a user id: ASCII letter or digit, "_" or "-".
bool is_user_id_char(unsigned char c);

// Wall-clock time in whole ms since the Unix epoch; 0 for a clock before 1970.
std::int64_t now_millis();

// A record of version 1 made now, or none when the user id or the refresh
// token breaks its rule.
std::optional<SharedRecord> make_shared_record(std::string_view user_id, std::string_view refresh_token);

// {"v":1,"user_id":"…","refresh_token":"…","updated_at":…} with no spaces;
// empty if the JSON writer fails.
std::string encode_shared_record(const SharedRecord& record);

// The reading rules applied to a stored text: object or array form, exact
// member names, no repeated member, integers only and in range, then the
// version and the field rules. None for anything that breaks them.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

// Handle on the credential-store entry of one service and user name; holds
// no secret and touches the store only when asked.
class VaultEntry {
 public:
  const std::string& service() const { return service_; }
  const std::string& user() const { return user_; }
  // What a person sees in the keyring: the user name, ".", the service name.
  const std::string& target() const { return target_; }

  std::expected<std::optional<std::string>, VaultError> get_secret() const;
  std::expected<void, VaultError> set_secret(std::string_view secret) const;
  // True when there was an entry to delete.
  std::expected<bool, VaultError> delete_secret() const;

 private:
  friend std::expected<VaultEntry, VaultError> vault_entry(std::shared_ptr<platform::Vault>, std::string_view,
                                                           std::string_view);
  VaultEntry(std::shared_ptr<platform::Vault> vault, std::string service, std::string user);

  std::shared_ptr<platform::Vault> vault_;
  std::string service_;
  std::string user_;
  std::string target_;
};

// Refuses names the Windows peers' store could not hold, so that an entry
// made here can be shared with them.
std::expected<VaultEntry, VaultError> vault_entry(std::shared_ptr<platform::Vault> vault, std::string_view service,
                                                  std::string_view user);

// Writes the record text as the entry's secret, replacing the one there; a
// text over RECORD_TEXT_MAX_UTF16_BYTES is refused before anything is written.
std::expected<void, VaultError> store_shared_record(const SigninContext& ctx, std::string_view text);
// None when there is no entry or when its text breaks the reading rules (the
// entry is left as it is); an error when the store fails.
std::expected<std::optional<SharedRecord>, VaultError> load_shared_record(const SigninContext& ctx);
// A missing entry counts as deleted.
std::expected<void, VaultError> delete_shared_record(const SigninContext& ctx);

}  // namespace dorvo::signin
