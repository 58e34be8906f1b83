// The credential store: small secrets kept by the operating system, one per
// service and user name. The Secret Service (libsecret) on Linux; an
// in-memory store for tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dorvo::platform {

// A failure of the store, with the store's own human-readable text.
struct VaultError {
  std::string message;
};

// One secret per (service, user). The public calls check what every backend
// relies on (names and secrets are UTF-8 text) and hand over to the *_impl
// hooks; a backend never sees, and never returns, anything else.
class Vault {
 public:
  virtual ~Vault() = default;

  // The secret, or none when no entry exists. A stored secret that is not
  // valid UTF-8 is an error, not an absent entry.
  std::expected<std::optional<std::string>, VaultError> read(std::string_view service, std::string_view user);
  // Creates the entry or replaces the one there. The label is what a person
  // sees in the keyring manager.
  std::expected<void, VaultError> write(std::string_view service, std::string_view user, std::string_view label,
                                        std::string_view secret);
  // True when an entry was there; removing a missing entry is no error.
  std::expected<bool, VaultError> remove(std::string_view service, std::string_view user);

 protected:
  virtual std::expected<std::optional<std::string>, VaultError> read_impl(const std::string& service,
                                                                          const std::string& user) = 0;
  virtual std::expected<void, VaultError> write_impl(const std::string& service, const std::string& user,
                                                     const std::string& label, const std::string& secret) = 0;
  virtual std::expected<bool, VaultError> remove_impl(const std::string& service, const std::string& user) = 0;
};

// Secrets in a map, for tests. fail_with() makes the chosen operations fail
// with the given text until clear_failure(); store_raw() puts bytes in that
// write() would refuse, to test how readers treat a foreign entry.
class MemoryVault final : public Vault {
 public:
  struct Entry {
    std::string label;
    std::string secret;
  };
  enum class Op : unsigned { Read = 1, Write = 2, Remove = 4, All = 7 };

  void fail_with(std::string message, Op ops = Op::All);
  void clear_failure();
  void store_raw(std::string_view service, std::string_view user, std::string secret);
  std::optional<Entry> entry(std::string_view service, std::string_view user) const;
  // How many read, write and remove calls reached the store.
  std::size_t calls() const;

 protected:
  std::expected<std::optional<std::string>, VaultError> read_impl(const std::string& service,
                                                                  const std::string& user) override;
  std::expected<void, VaultError> write_impl(const std::string& service, const std::string& user,
                                             const std::string& label, const std::string& secret) override;
  std::expected<bool, VaultError> remove_impl(const std::string& service, const std::string& user) override;

 private:
  using Key = std::pair<std::string, std::string>;
  std::optional<VaultError> failure_locked(Op op) const;

  mutable std::mutex mutex_;
  std::map<Key, Entry> entries_;
  std::optional<std::string> failure_;
  unsigned failing_ops_ = 0;
  std::size_t calls_ = 0;
};

// The freedesktop Secret Service through libsecret. One item per service and
// user in the default collection, found by the attributes "service" and
// "username" (see README.md for the exact shape, which the maker's other
// applications share). A store replaces every matching item; a read of
// several takes the newest and removes the others. Never prompts and never
// waits without bound: with no session bus every call fails at once, a
// locked keyring is an error, and each call gives up after `timeout`.
class SecretServiceVault final : public Vault {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{5000};

  // `schema_name` names the schema of the items it stores (the caller's,
  // shared by every application that shares the entries).
  explicit SecretServiceVault(std::string schema_name, std::chrono::milliseconds timeout = DEFAULT_TIMEOUT)
      : schema_name_(std::move(schema_name)), timeout_(timeout) {}

 protected:
  std::expected<std::optional<std::string>, VaultError> read_impl(const std::string& service,
                                                                  const std::string& user) override;
  std::expected<void, VaultError> write_impl(const std::string& service, const std::string& user,
                                             const std::string& label, const std::string& secret) override;
  std::expected<bool, VaultError> remove_impl(const std::string& service, const std::string& user) override;

 private:
  std::string schema_name_;
  std::chrono::milliseconds timeout_;
};

// Attribute names of the Secret Service items.
inline constexpr char SECRET_ATTRIBUTE_SERVICE[] = "service";
inline constexpr char SECRET_ATTRIBUTE_USER[] = "username";
// One more than the highest count among the matching items when stored: it
// orders two items modified in the same second.
inline constexpr char SECRET_ATTRIBUTE_WRITE_COUNT[] = "write_count";

// The operating system's credential store; `schema_name` as for
// SecretServiceVault.
std::shared_ptr<Vault> system_vault(std::string schema_name);

}  // namespace dorvo::platform
