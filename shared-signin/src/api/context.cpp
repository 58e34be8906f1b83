#include "api/context.h"

#include <utility>

#include "api/api.h"
#include "platform/vault.h"

namespace dorvo::signin {
namespace {

// The vault's user name, the same in every application of the maker.
constexpr char VAULT_USER[] = "shared";

}  // namespace

VaultNames vault_names(const SigninSettings& settings) { return VaultNames{settings.vault_service, VAULT_USER}; }

SigninContext make_signin_context(const SigninSettings& settings, std::filesystem::path folder) {
  VaultNames names = vault_names(settings);
  SigninContext context;
  context.service = std::move(names.service);
  context.user = std::move(names.user);
  context.folder = std::move(folder);
  context.client = signin_http_client(signin_client_options(settings.trusted_ca_file));
  context.vault = platform::system_vault(VAULT_SCHEMA_NAME);
  context.api_base = settings.api_base;
  return context;
}

}  // namespace dorvo::signin
