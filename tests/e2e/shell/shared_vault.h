// The shared sign-in entry of the session's Secret Service, read and
// written with secret-tool (libsecret-tools) as another of the maker's
// applications would: by the attributes service and username alone, so the
// tests see exactly what the program stored, not what its own vault code
// reads back.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "dorvo/settings.h"

namespace dorvo::e2e::shell {

inline constexpr std::string_view VAULT_USER = "shared";

inline std::string vault_attributes() {
  return std::string("service '") + settings::SIGNIN_VAULT_SERVICE + "' username '" + std::string(VAULT_USER) + "'";
}

// How one secret-tool call ended (code -1: it could not be run) and what it
// printed.
struct VaultAnswer {
  int code = -1;
  std::string out;
};

inline VaultAnswer run_secret_tool(const std::string& command, std::optional<std::string_view> input = std::nullopt) {
  VaultAnswer answer;
  FILE* pipe = popen((command + (input ? " >/dev/null" : "")).c_str(), input ? "w" : "r");
  if (!pipe) return answer;
  if (input) {
    std::fwrite(input->data(), 1, input->size(), pipe);
  } else {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) answer.out.append(buffer, n);
  }
  int status = pclose(pipe);
  answer.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return answer;
}

// The secret of the entry; nullopt when there is none (or the Secret
// Service cannot be asked: the tests make sure it can, see vault_reachable).
inline std::optional<std::string> vault_secret() {
  VaultAnswer answer = run_secret_tool("secret-tool lookup " + vault_attributes() + " 2>/dev/null");
  if (answer.code != 0) return std::nullopt;
  return answer.out;
}

// Stores `text` as the entry's secret, as another application would.
inline bool store_vault_secret(std::string_view text) {
  return run_secret_tool("secret-tool store --label='shared.other-app' " + vault_attributes(), text).code == 0;
}

// Removes every matching entry; true also when there was none.
inline bool clear_vault() {
  run_secret_tool("secret-tool clear " + vault_attributes() + " 2>/dev/null");
  return !vault_secret().has_value();
}

// Whether the Secret Service answers at all: a store and a lookup of a
// probe entry of its own.
inline bool vault_reachable() {
  const std::string probe = "service 'dorvo-e2e-probe' username 'probe'";
  if (run_secret_tool("secret-tool store --label=probe " + probe, "probe").code != 0) return false;
  VaultAnswer read = run_secret_tool("secret-tool lookup " + probe + " 2>/dev/null");
  run_secret_tool("secret-tool clear " + probe + " 2>/dev/null");
  return read.code == 0 && read.out == "probe";
}

}  // namespace dorvo::e2e::shell
