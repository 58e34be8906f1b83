#include "api/context.h"

#include <utility>

#include "dorvo/settings.h"
#include "api/api.h"
#include "platform/vault.h"

namespace dorvo::signin {
namespace {

// The vault's user name, the same in every application of the maker.
constexpr char VAULT_USER[] = "shared";

}  // namespace

VaultNames vault_names() { return VaultNames{settings::SIGNIN_VAULT_SERVICE, VAULT_USER}; }

SigninContext make_signin_context(std::filesystem::path folder) {
  VaultNames names = vault_names();
  SigninContext context;
  context.service = std::move(names.service);
  context.user = std::move(names.user);
  context.folder = std::move(folder);
  context.client = signin_http_client();
  context.vault = platform::system_vault();
  context.api_base = settings::SIGNIN_API_BASE;
  return context;
}

}  // namespace dorvo::signin
