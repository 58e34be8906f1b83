#include "shell/signin_flags.h"

#include <algorithm>
#include <cstdio>

#include "api/context.h"
#include "store/record.h"
#include "store/sign_out.h"
#include "store/signin_folder.h"

namespace dorvo::shell {
namespace {

bool has_flag(std::span<const std::string> args, std::string_view flag) {
  return std::ranges::any_of(args, [&](const std::string& a) { return a == flag; });
}

void write_line(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::optional<int> run_signin_flags(std::span<const std::string> args, const signin::SigninSettings& settings) {
  bool signout = has_flag(args, FLAG_SIGNOUT);
  bool state = has_flag(args, FLAG_SIGNIN_STATE);
  if (!signout && !state) return std::nullopt;

  if (state) {
    auto ctx = signin::make_signin_context(settings, signin::shared_signin_dir());
    auto record = signin::load_shared_record(ctx);
    bool signed_in = record && record->has_value();
    write_line(stdout, std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out") + "\n");
    return 0;
  }

  auto ctx = signin::make_signin_context(settings, signin::shared_signin_dir());
  auto outcome = signin::sign_out_everywhere(ctx);
  if (outcome) {
    write_line(stdout,
               std::string("shared sign-in: signed out (") + (*outcome ? "record removed" : "no record") + ")\n");
    return 0;
  }
  write_line(stderr, "shared sign-in: sign-out failed (" + std::string(outcome.error().text()) + ")\n");
  return 2;
}

}  // namespace dorvo::shell
