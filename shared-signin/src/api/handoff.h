// The hand-off address: a page of the platform server that turns a one-time
// ticket into a signed-in browser session and then opens a same-site path.
#pragma once

#include <string>
#include <string_view>

namespace dorvo::signin {

inline constexpr char HANDOFF_PATH[] = "/api/sso/session?ticket=";
inline constexpr char HANDOFF_NEXT[] = "&next=";

// api_base + "/api/sso/session?ticket=" + encoded ticket + "&next=" +
// encoded next path. api_base is an https origin without a trailing slash.
std::string handoff_url(std::string_view ticket, std::string_view next, std::string_view api_base);

// Every byte except ASCII letters, digits and "-._~" as "%XX" (upper-case
// hexadecimal), one triple per byte of a multi-byte character.
std::string percent_encode_component(std::string_view text);

// The same-site path of an address (path, query and fragment, as the URL
// parser gives them), always with exactly one leading "/":
// "https://h/a/b?x=1" gives "/a/b?x=1", "https://h" gives "/". One that a
// browser would still read as another host ("/\h", "/<TAB>/h") gives "/".
std::string next_path(std::string_view address);

}  // namespace dorvo::signin
