// URL patterns. Input: a constructor string, then optionally a line feed
// and an address to test. Oracles: compiling never crashes or hangs (the
// fuzzer's time-out); a pattern made of a special URL's own components,
// escaped, compiles and matches that URL; a compiled pattern's normalised
// components, where they compile again, give the same components.
// The slowest compile-and-match pair seen is printed when the run ends.
#include <chrono>
#include <string>

#include "fuzz_support.h"
#include "platform/url.h"
#include "platform/urlpattern.h"

namespace {

using dorvo::fuzz::expect;
using dorvo::fuzz::shown;
namespace up = dorvo::urlpattern;
namespace url = dorvo::url;

// The Standard's "escape a pattern string".
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

up::PatternInit literal_init(const url::Url& u) {
  up::PatternInit init;
  init.protocol = escaped(u.scheme());
  init.username = escaped(u.username());
  init.password = escaped(u.password());
  init.hostname = escaped(u.host().value_or(""));
  init.port = u.port() ? std::to_string(*u.port()) : "";
  init.pathname = escaped(u.path());
  // The dictionary drops one leading "?" and "#" from these two, so a
  // query or fragment that begins with one keeps it.
  init.search = "?" + escaped(u.query().value_or(""));
  init.hash = "#" + escaped(u.fragment().value_or(""));
  return init;
}

up::PatternInit normalised_init(const up::UrlPattern& p) {
  using C = up::Component;
  // A dictionary drops one trailing ":" of the protocol and one leading
  // "?" and "#" of search and hash: each gets one to lose.
  up::PatternInit init;
  init.protocol = p.component(C::Protocol) + ":";
  init.username = p.component(C::Username);
  init.password = p.component(C::Password);
  init.hostname = p.component(C::Hostname);
  init.port = p.component(C::Port);
  init.pathname = p.component(C::Pathname);
  init.search = "?" + p.component(C::Search);
  init.hash = "#" + p.component(C::Hash);
  return init;
}

std::string components_text(const up::UrlPattern& p) {
  using C = up::Component;
  std::string out;
  for (C c : {C::Protocol, C::Username, C::Password, C::Hostname, C::Port, C::Pathname, C::Search, C::Hash})
    out += shown(p.component(c)) + " ";
  return out;
}

dorvo::fuzz::Slowest slowest("pattern compile and match");

void check_normalised(const up::UrlPattern& p, std::string_view pattern) {
  // The normal form need not compile again: it writes "{*}" or "(.*)" where
  // a plain "*" would read back differently (the subset refuses both on
  // purpose), and the Standard itself turns the hostname \[ into [,
  // which no longer counts as an IPv6 pattern and is no host.
  const auto again = up::UrlPattern::compile(normalised_init(p));
  if (!again) return;
  // The port is left out: the Standard empties a dictionary's default port
  // ("80" for http) but keeps the "80" that a constructor string such as
  // "http://*:80x" canonicalizes to, so the two forms differ there.
  auto without_port = [](const up::UrlPattern& pattern) {
    up::PatternInit init = normalised_init(pattern);
    init.port.reset();
    return init;
  };
  const auto a = without_port(p), b = without_port(*again);
  expect(a.protocol == b.protocol && a.username == b.username && a.password == b.password && a.hostname == b.hostname &&
             a.pathname == b.pathname && a.search == b.search && a.hash == b.hash,
         "urlpattern-normalised-roundtrip", [&] {
           return "pattern " + shown(pattern) + " normalised to " + components_text(p) + "then to " +
                  components_text(*again);
         });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = dorvo::fuzz::as_text(data, size);
  const auto parts = dorvo::fuzz::split_at_newline(text);
  const std::string_view pattern = parts.first;
  const std::string_view address = parts.second;
  const auto started = std::chrono::steady_clock::now();

  const auto input = parts.has_second ? url::parse(address) : std::unexpected(url::ParseError{});
  const url::Url* u = input ? &*input : nullptr;

  if (auto p = up::UrlPattern::compile(pattern)) {
    if (parts.has_second) (void)p->test(address);
    check_normalised(*p, pattern);
  }
  if (auto p = up::compile_origin_pattern(pattern)) {
    if (parts.has_second) (void)p->test(address);
    check_normalised(*p, pattern);
  }
  // The Standard canonicalizes a hostname pattern as the host of a special
  // URL, so a literal pattern must match only the URLs of special schemes
  // (an opaque host such as "a%FF" is no domain).
  if (u && u->is_special()) {
    const auto literal = up::UrlPattern::compile(literal_init(*u));
    expect(literal.has_value(), "urlpattern-literal-compiles", [&] {
      return "the escaped components of " + shown(u->href()) + " do not compile: " + literal.error().reason;
    });
    expect(literal->test(*u), "urlpattern-literal-matches", [&] {
      return "the escaped components of " + shown(u->href()) + " compile to " + components_text(*literal) +
             "which does not match it";
    });
  }

  const auto took = std::chrono::steady_clock::now() - started;
  slowest.note(took, pattern, address);
  return 0;
}
