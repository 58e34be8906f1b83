// What every shared sign-in operation is given for one call, and the
// outcomes it can end in.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace dorvo::platform {
class HttpClient;  // platform/http
class Vault;       // platform/vault
}  // namespace dorvo::platform

namespace dorvo::signin {

// Failure of one exchange with the platform's sign-in API.
enum class ApiFailure : std::uint8_t { Refused = 0, Unavailable = 1, BadReply = 2 };

// Outcome of a failed shared sign-in operation; text() is what callers see.
class SigninError {
 public:
  enum class Kind { Busy, Refused, NoVault, Other };

  static SigninError busy() { return SigninError(Kind::Busy, "busy"); }
  static SigninError refused() { return SigninError(Kind::Refused, "refused"); }
  static SigninError no_vault() { return SigninError(Kind::NoVault, "no-vault"); }
  static SigninError bad_token() { return SigninError(Kind::Other, "bad-token"); }
  static SigninError bad_ticket() { return SigninError(Kind::Other, "bad-ticket"); }
  static SigninError unavailable() { return SigninError(Kind::Other, "unavailable"); }
  static SigninError bad_reply() { return SigninError(Kind::Other, "bad-reply"); }
  static SigninError from(ApiFailure f) {
    switch (f) {
      case ApiFailure::Refused: return refused();
      case ApiFailure::Unavailable: return unavailable();
      case ApiFailure::BadReply: break;
    }
    return bad_reply();
  }

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  friend bool operator==(const SigninError& a, const SigninError& b) { return a.text_ == b.text_; }

 private:
  SigninError(Kind k, std::string_view t) : kind_(k), text_(t) {}
  Kind kind_;
  std::string_view text_;  // always one of the fixed texts above
};

// What the application tells the sign-in library, once, at start-up.
struct SigninSettings {
  // Origin of the sign-in API: https, no trailing slash.
  std::string api_base;
  // Service name of the shared record in the credential store.
  std::string vault_service;
  // A PEM certificate file the HTTPS client trusts besides the system store
  // (test builds: that of the loopback servers). Empty: none.
  std::string trusted_ca_file;
};

// Schema name of the shared record's Secret Service items, the same in
// every application of the maker.
inline constexpr char VAULT_SCHEMA_NAME[] = "app.dorvo.SharedSignin";

struct VaultNames {
  std::string service;  // SigninSettings::vault_service
  std::string user;     // "shared"
};
VaultNames vault_names(const SigninSettings& settings);

// One per call; dropped at its end. Fields in the order of their use.
struct SigninContext {
  std::string service;
  std::string user;
  std::filesystem::path folder;
  std::chrono::milliseconds lock_wait{3000};
  std::shared_ptr<platform::HttpClient> client;
  // The credential store: the Secret Service in the program, an in-memory
  // store in unit tests.
  std::shared_ptr<platform::Vault> vault;
  // Origin of the sign-in API; SigninSettings::api_base unless a test
  // points it at a loopback server.
  std::string api_base;
};

// The context the program uses: vault_names(settings), the given folder, a
// lock wait of 3 s, the sign-in client (signin_client_options trusting
// settings.trusted_ca_file), the system credential store under
// VAULT_SCHEMA_NAME and settings.api_base.
SigninContext make_signin_context(const SigninSettings& settings, std::filesystem::path folder);

}  // namespace dorvo::signin
