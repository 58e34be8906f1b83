/*
 * Exposes the embedded page script as text and puts the invoke key into a script wherever the
 * placeholder stands.
 */
#include "framework/page_api.h"

#include <cstddef>

extern const unsigned char DORVO_PAGE_API_JS[];
extern const std::size_t DORVO_PAGE_API_JS_size;

namespace dorvo::frame {

std::string_view page_api_script() {
  return {reinterpret_cast<const char*>(DORVO_PAGE_API_JS), DORVO_PAGE_API_JS_size};
}

std::string fill_invoke_key(std::string_view script, std::string_view key) {
  std::string out;
  out.reserve(script.size() + key.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = script.find(INVOKE_KEY_PLACEHOLDER, pos);
    if (hit == std::string_view::npos) break;
    out.append(script.substr(pos, hit - pos));
    out.append(key);
    // The search resumes after the placeholder in the source, so inserted key text is never
    // scanned again.
    pos = hit + INVOKE_KEY_PLACEHOLDER.size();
  }
  out.append(script.substr(pos));
  return out;
}

}  // namespace dorvo::frame
