// Reading JSON that comes from outside (stored records, server replies).
#pragma once

#include <string_view>

namespace dorvo::signin {

// The JSON reader takes a NUL byte for the end of its input and accepts
// whatever follows it. JSON text never holds one (only white space may
// follow the value, and strings escape control characters), so a text with
// a NUL byte is not JSON; the reader's own strict mode refuses every other
// byte after the value.
constexpr bool may_be_json_text(std::string_view text) { return text.find('\0') == std::string_view::npos; }

}  // namespace dorvo::signin
