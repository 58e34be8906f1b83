/*
 * Keeps secrets in a map keyed by service and user, and can be told to fail. The read, write and
 * remove hooks share one sequence under the mutex: count the call, check for an injected failure,
 * then touch the map. The remaining methods let a test set up or inspect that state without being
 * counted.
 */
#include "platform/vault.h"

namespace dorvo::platform {

void MemoryVault::fail_with(std::string message, Op ops) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
  failing_ops_ = static_cast<unsigned>(ops);
}

void MemoryVault::clear_failure() {
  std::lock_guard lock(mutex_);
  // The operation mask may stay, as failure_locked() ignores it while no message is set.
  failure_.reset();
}

void MemoryVault::store_raw(std::string_view service, std::string_view user, std::string secret) {
  std::lock_guard lock(mutex_);
  // Replaces any existing entry, leaves the label empty and ignores an injected failure.
  entries_[Key(service, user)] = Entry{"", std::move(secret)};
}

std::optional<MemoryVault::Entry> MemoryVault::entry(std::string_view service, std::string_view user) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(Key(service, user));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryVault::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// The caller must already hold mutex_, which is not recursive. Op values are bits: a mask of 7
// fails a Write (2), a mask of 1 does not.
std::optional<VaultError> MemoryVault::failure_locked(Op op) const {
  if (failure_ && (failing_ops_ & static_cast<unsigned>(op)) != 0) return VaultError{*failure_};
  return std::nullopt;
}

std::expected<std::optional<std::string>, VaultError> MemoryVault::read_impl(const std::string& service,
                                                                             const std::string& user) {
  std::lock_guard lock(mutex_);
  // Counted before the failure check, so failed calls show up in calls() too.
  ++calls_;
  if (auto f = failure_locked(Op::Read)) return std::unexpected(std::move(*f));
  auto it = entries_.find(Key(service, user));
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second.secret);
}

std::expected<void, VaultError> MemoryVault::write_impl(const std::string& service, const std::string& user,
                                                        const std::string& label, const std::string& secret) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (auto f = failure_locked(Op::Write)) return std::unexpected(std::move(*f));
  entries_[Key(service, user)] = Entry{label, secret};
  return {};
}

std::expected<bool, VaultError> MemoryVault::remove_impl(const std::string& service, const std::string& user) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (auto f = failure_locked(Op::Remove)) return std::unexpected(std::move(*f));
  return entries_.erase(Key(service, user)) > 0;
}

}  // namespace dorvo::platform
