// The start-address check. Input: the first argument of the command line.
// Oracles: the start address is the argument as written or the built-in
// panel address; an accepted argument parses as https on the panel host,
// and so does its serialisation, which the check accepts too.
#include <array>
#include <string>

#include "dorvo/settings.h"
#include "fuzz_support.h"
#include "platform/url.h"
#include "shell/start.h"

namespace {

using dorvo::fuzz::expect;
using dorvo::fuzz::shown;
namespace url = dorvo::url;

const std::string& default_panel_url() {
  static const std::string text =
      std::string("https://") + dorvo::settings::PANEL_HOST + "/app/cold-chain?standalone=1&sv=1.0.0.2";
  return text;
}

std::string choose(std::string_view argument) {
  const std::array<std::string, 3> args = {"dorvo-cold-chain", std::string(argument), "--ignored"};
  return dorvo::shell::choose_start_address(args, default_panel_url());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view argument = dorvo::fuzz::as_text(data, size);
  const std::string start = choose(argument);
  expect(start == argument || start == default_panel_url(), "start-address-form",
         [&] { return shown(argument) + " gives " + shown(start); });
  if (start != argument) return 0;

  static const auto panel_host = url::parse(default_panel_url())->host();
  const auto accepted = url::parse(start);
  expect(accepted && accepted->scheme() == "https" && accepted->host() == panel_host &&
             accepted->origin().starts_with("https://" + *panel_host),
         "start-address-host", [&] {
           return shown(argument) + " is accepted but reads as " + (accepted ? shown(accepted->href()) : "nothing");
         });
  const std::string href = accepted->href();
  expect(choose(href) == href, "start-address-serialisation",
         [&] { return shown(argument) + " is accepted, its serialisation " + shown(href) + " is not"; });
  return 0;
}
