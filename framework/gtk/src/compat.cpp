/*
 * Thin wrappers over WebKitGTK 4.1 calls that run a script, trust a certificate, fetch the data
 * manager and answer scheme requests, holding no state of their own.
 */
#include "compat.h"

#include "glib_ptr.h"

namespace dorvo::frame::gtk::compat {

void evaluate_script(WebKitWebView* view, std::string_view script) {
  // The explicit length lets the script be a view without a terminator. With no callback given,
  // neither a result nor a script error comes back.
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void allow_tls_certificate(WebKitWebContext* context, GTlsCertificate* certificate, const char* host) {
  // 6.0 moves this to WebKitNetworkSession; 4.1 keeps it on the context.
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
}

WebKitWebsiteDataManager* website_data_manager(WebKitWebView* view) {
  return webkit_web_view_get_website_data_manager(view);
}

void finish_scheme_request(WebKitURISchemeRequest* request, GBytes* body, const char* mime_type) {
  // The request keeps what it needs of the stream, so the handle drops only the reference made
  // here.
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(g_bytes_get_size(body)), mime_type);
}

void finish_scheme_request_not_found(WebKitURISchemeRequest* request) {
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new());
  // The length 0 matches the empty stream, so the 404 carries no body.
  auto response = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), 0));
  webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace dorvo::frame::gtk::compat
