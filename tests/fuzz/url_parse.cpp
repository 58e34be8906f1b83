// The URL parser. Input: the address, then optionally a line feed and a
// base address. Oracles: a parsed URL's serialisation parses again to the
// same serialisation (the URL Standard's idempotence), href is the
// concatenation of the components the getters give, a special URL's origin
// and host read as the Standard says, and the same holds for the address
// parsed against the given base and a few fixed ones.
#include <array>
#include <string>

#include "fuzz_support.h"
#include "platform/url.h"

namespace {

using dorvo::fuzz::expect;
using dorvo::fuzz::shown;
namespace url = dorvo::url;

// Bases of every shape the parser treats differently: special with
// credentials and port, file with a drive letter, a non-special host, an
// opaque path, and a path that begins with an empty segment.
const std::array<url::Url, 5>& fixed_bases() {
  static const std::array<url::Url, 5> bases = [] {
    auto must = [](std::string_view text) { return *url::parse(text); };
    return std::array<url::Url, 5>{must("https://user:pw@panel.dorvo.app:8443/app/cold-chain?standalone=1#top"),
                                   must("file:///C:/a/b"), must("sc://h%C3%A9/p/q?x"),
                                   must("mailto:someone@example.com"), must("web+x:/.//p/q")};
  }();
  return bases;
}

// The URL Standard's URL serializer, from the getters.
std::string concatenated(const url::Url& u) {
  std::string out = u.scheme() + ":";
  if (u.host()) {
    out += "//";
    if (!u.username().empty() || !u.password().empty()) {
      out += u.username();
      if (!u.password().empty()) out += ":" + u.password();
      out += "@";
    }
    out += *u.host();
    if (u.port()) out += ":" + std::to_string(*u.port());
  } else if (!u.has_opaque_path() && u.path().starts_with("//")) {
    out += "/.";
  }
  out += u.path();
  if (u.query()) out += "?" + *u.query();
  std::string without_fragment = out;
  if (u.fragment()) out += "#" + *u.fragment();
  expect(u.href_without_fragment() == without_fragment, "url-href-without-fragment", [&] {
    return "href_without_fragment " + shown(u.href_without_fragment()) + " != " + shown(without_fragment);
  });
  return out;
}

bool same_components(const url::Url& a, const url::Url& b) {
  return a.scheme() == b.scheme() && a.username() == b.username() && a.password() == b.password() &&
         a.host() == b.host() && a.port() == b.port() && a.path() == b.path() &&
         a.has_opaque_path() == b.has_opaque_path() && a.query() == b.query() && a.fragment() == b.fragment() &&
         a.origin() == b.origin();
}

void check(const url::Url& u, std::string_view input, const url::Url* base) {
  const std::string href = u.href();
  const auto context = [&] {
    return "input " + shown(input) + (base ? " base " + shown(base->href()) : std::string()) + " href " + shown(href);
  };
  expect(href == concatenated(u), "url-href-concatenation",
         [&] { return context() + " components give " + shown(concatenated(u)); });
  const auto again = url::parse(href);
  expect(again.has_value(), "url-idempotence", [&] { return context() + ": the serialisation does not parse"; });
  expect(again->href() == href, "url-idempotence",
         [&] { return context() + ": parsing it again gives " + shown(again->href()); });
  expect(same_components(*again, u), "url-idempotence",
         [&] { return context() + ": parsing it again gives other components"; });
  // Special URLs other than file always have a host; their origin is the
  // scheme, the host and a port other than the default, and the host reads
  // back as itself in any special URL.
  if (u.is_special() && u.scheme() != "file") {
    expect(u.host().has_value() && !u.host()->empty(), "url-special-host",
           [&] { return context() + ": special URL without a host"; });
    const std::string origin = u.scheme() + "://" + *u.host() + (u.port() ? ":" + std::to_string(*u.port()) : "");
    expect(u.origin() == origin, "url-origin", [&] { return context() + ": origin " + shown(u.origin()); });
    const auto host_again = url::parse("wss://" + *u.host() + "/");
    expect(host_again && host_again->host() == u.host(), "url-host-idempotence", [&] {
      return context() + ": the host in another special URL reads as " +
             (host_again ? shown(host_again->host().value_or("")) : std::string("failure"));
    });
  }
  // Relative to itself, the serialisation is the same URL.
  const auto relative = url::parse(href, &u);
  expect(relative && relative->href() == href, "url-self-relative", [&] {
    return context() + ": parsed against itself gives " + (relative ? shown(relative->href()) : "failure");
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = dorvo::fuzz::split_at_newline(dorvo::fuzz::as_text(data, size));
  const std::string_view input = parts.has_second ? parts.first : dorvo::fuzz::as_text(data, size);
  if (auto u = url::parse(input)) check(*u, input, nullptr);
  if (parts.has_second) {
    if (auto base = url::parse(parts.second)) {
      check(*base, parts.second, nullptr);
      if (auto u = url::parse(input, &*base)) check(*u, input, &*base);
    }
  }
  for (const url::Url& base : fixed_bases()) {
    if (auto u = url::parse(input, &base)) check(*u, input, &base);
  }
  return 0;
}
