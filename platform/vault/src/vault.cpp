#include "platform/vault.h"

#include "platform/text.h"

namespace dorvo::platform {
namespace {

constexpr char NAME_NOT_TEXT[] = "a credential name must be UTF-8 text without NUL characters";
constexpr char LABEL_NOT_TEXT[] = "a credential label must be UTF-8 text without NUL characters";
constexpr char SECRET_NOT_TEXT[] = "a secret must be UTF-8 text without NUL characters";
constexpr char STORED_NOT_TEXT[] = "the stored secret is not valid UTF-8 text";

// Names, labels and secrets cross into C strings and D-Bus strings, which
// hold neither NUL characters nor broken UTF-8.
bool is_c_text(std::string_view s) { return s.find('\0') == std::string_view::npos && is_valid_utf8(s); }

std::optional<VaultError> check_names(std::string_view service, std::string_view user) {
  if (!is_c_text(service) || !is_c_text(user)) return VaultError{NAME_NOT_TEXT};
  return std::nullopt;
}

}  // namespace

std::expected<std::optional<std::string>, VaultError> Vault::read(std::string_view service, std::string_view user) {
  if (auto bad = check_names(service, user)) return std::unexpected(std::move(*bad));
  auto secret = read_impl(std::string(service), std::string(user));
  if (secret && *secret && !is_valid_utf8(**secret)) {
    return std::unexpected(VaultError{STORED_NOT_TEXT});
  }
  return secret;
}

std::expected<void, VaultError> Vault::write(std::string_view service, std::string_view user, std::string_view label,
                                             std::string_view secret) {
  if (auto bad = check_names(service, user)) return std::unexpected(std::move(*bad));
  if (!is_c_text(label)) return std::unexpected(VaultError{LABEL_NOT_TEXT});
  if (!is_c_text(secret)) return std::unexpected(VaultError{SECRET_NOT_TEXT});
  return write_impl(std::string(service), std::string(user), std::string(label), std::string(secret));
}

std::expected<bool, VaultError> Vault::remove(std::string_view service, std::string_view user) {
  if (auto bad = check_names(service, user)) return std::unexpected(std::move(*bad));
  return remove_impl(std::string(service), std::string(user));
}

}  // namespace dorvo::platform
