// The Standard's constructor string parser: splits "https://*.example.com"
// into the members of a URLPatternInit, still as pattern strings.
#pragma once

#include <expected>
#include <string_view>

#include "platform/urlpattern.h"

namespace dorvo::urlpattern::detail {

std::expected<PatternInit, CompileError> parse_constructor_string(std::string_view input);

}  // namespace dorvo::urlpattern::detail
