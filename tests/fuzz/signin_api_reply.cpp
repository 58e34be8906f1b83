// The sign-in API's reply reader. Input: the body of a 2xx reply. Oracle:
// a body is read as a value exactly when it is one JSON value (a NUL byte
// or anything after the value is refused), and the value is the one a
// plain JSON parse gives.
#include <string>

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "fuzz_support.h"
#include "json_text.h"

namespace {

using dorvo::fuzz::expect;
using dorvo::fuzz::shown;
using Json = nlohmann::json;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = dorvo::fuzz::as_text(data, size);
  const auto read = dorvo::signin::read_json_body(body);
  const bool one_value = dorvo::fuzz::is_one_json_value(body);
  const bool has_nul = body.find('\0') != std::string_view::npos;
  expect(read.has_value() == one_value, has_nul ? "api-reply-trailing-bytes" : "api-reply-not-json", [&] {
    return shown(body) + (read ? " is read as " + read->dump(-1, ' ', false, Json::error_handler_t::replace)
                               : std::string(" is refused"));
  });
  if (read && one_value) {
    const Json plain = Json::parse(body, nullptr, false);
    expect(plain == *read, "api-reply-value", [&] { return shown(body) + " is read as another value"; });
  }
  return 0;
}
