#include "offline_page.h"

#include <cstddef>

#include "init_script.h"
#include "platform/fatal.h"

extern const unsigned char DORVO_OFFLINE_HTML[];
extern const std::size_t DORVO_OFFLINE_HTML_size;

namespace dorvo::shell {
namespace {

constexpr std::string_view DETAIL_PREFIX = "کدِ خطا · error ";

std::string_view offline_template() {
  return {reinterpret_cast<const char*>(DORVO_OFFLINE_HTML), DORVO_OFFLINE_HTML_size};
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string offline_detail_line(int error_status) { return std::string(DETAIL_PREFIX) + std::to_string(error_status); }

std::string offline_page_html(std::string_view title, std::string_view retry_address, int error_status) {
  const std::string escaped_title = html_escape(title);
  const std::string escaped_detail = html_escape(offline_detail_line(error_status));
  const std::string retry_literal = quote_js_string(retry_address);

  // One pass over the template, so that a value holding "{{" is never taken
  // for a marker.
  const std::string_view page = offline_template();
  std::string out;
  out.reserve(page.size() + 2 * escaped_title.size() + escaped_detail.size() + retry_literal.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t open = page.find("{{", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = page.find("}}", open + 2);
    if (close == std::string_view::npos) platform::fatal("offline page template: unclosed marker");
    out.append(page.substr(at, open - at));
    const std::string_view name = page.substr(open + 2, close - open - 2);
    if (name == "title") {
      out += escaped_title;
    } else if (name == "detail") {
      out += escaped_detail;
    } else if (name == "retry_address") {
      out += retry_literal;
    } else {
      platform::fatal("offline page template: unknown marker");
    }
    at = close + 2;
  }
  out.append(page.substr(at));
  return out;
}

}  // namespace dorvo::shell
