// next_path, the same-site path the hand-off page opens after signing in.
// Input: an address. Oracles: the result begins with exactly one "/", and
// resolved against the panel origin with the URL parser it stays on that
// origin (a browser reads the same text the same way), also when the
// result is handed over percent-encoded and decoded again.
#include <string>

#include "api/handoff.h"
#include "fuzz_support.h"
#include "platform/url.h"

namespace {

using dorvo::fuzz::expect;
using dorvo::fuzz::shown;
namespace url = dorvo::url;

const url::Url& panel() {
  static const url::Url base = *url::parse("https://panel.dorvo.app/");
  return base;
}

// The class of a result that leaves the origin: the known one is a path
// whose first two characters, once the URL parser has dropped ASCII tab,
// line feed and carriage return, are slashes of either kind.
std::string_view leaving_class(std::string_view path) {
  std::string kept;
  for (const char c : path)
    if (c != '\t' && c != '\n' && c != '\r') kept += c;
  const auto slash = [](char c) { return c == '/' || c == '\\'; };
  if (kept.size() >= 2 && slash(kept[0]) && slash(kept[1])) return "next-path-slash-backslash-tab-newline";
  return "next-path-other-origin";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view address = dorvo::fuzz::as_text(data, size);
  const std::string path = dorvo::signin::next_path(address);
  expect(path.starts_with('/') && !path.starts_with("//"), "next-path-form",
         [&] { return shown(address) + " gives " + shown(path); });

  const auto resolved = url::parse(path, &panel());
  expect(resolved && resolved->origin() == panel().origin(), leaving_class(path), [&] {
    return shown(address) + " gives " + shown(path) + ", which resolves to " +
           (resolved ? shown(resolved->href()) : std::string("nothing"));
  });

  // The hand-off address carries the path percent-encoded; every byte is
  // encoded but the unreserved ones, so decoding gives the same text back.
  const std::string handoff = dorvo::signin::handoff_url("t", path, "https://panel.dorvo.app");
  const auto parsed = url::parse(handoff);
  expect(parsed && parsed->query() &&
             parsed->query()->ends_with("&next=" + dorvo::signin::percent_encode_component(path)),
         "next-path-handoff", [&] { return shown(address) + " makes the hand-off address " + shown(handoff); });
  return 0;
}
