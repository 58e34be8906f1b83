// UTF-8 checks and the replacing decoder the URL Standard's input needs.
#pragma once

#include <string>
#include <string_view>

namespace dorvo::url::detail {

bool is_valid_utf8(std::string_view s);

// True when `s` is valid UTF-8 without ASCII tab, LF or CR: input the
// parser can take as it is.
bool is_valid_utf8_without_tab_or_newline(std::string_view s);

// Appends `s` to `out` with each maximal ill-formed subsequence replaced by
// U+FFFD, as the Encoding Standard's UTF-8 decoder does.
void append_utf8_replacing_invalid(std::string& out, std::string_view s);

}  // namespace dorvo::url::detail
