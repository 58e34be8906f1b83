#pragma once
// The page the main window shows instead of the web view's own error page when
// the platform server cannot be reached: right-to-left, Persian with an English
// line, retrying the start address every ten seconds. The template is embedded
// from scripts/offline.html.

#include <string>
#include <string_view>

namespace dorvo::shell {

// "&" first, then "<", ">" and the double quote; nothing else (the apostrophe stays).
std::string html_escape(std::string_view text);

// "کدِ خطا · error " followed by the status as a signed decimal number.
std::string offline_detail_line(int error_status);

// The whole page: the escaped title in <title> and <h1>, the escaped detail line
// of `error_status`, and `retry_address` as a script string literal (not HTML
// escaped, and unable to end the literal or the script element).
std::string offline_page_html(std::string_view title, std::string_view retry_address, int error_status);

}  // namespace dorvo::shell
