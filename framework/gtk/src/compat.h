// The one place where WebKitGTK API versions differ. Everything else in the
// backend calls these instead of the version-specific functions.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

// Message handlers that answer with a reply are the page transport.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or later is required (script message handlers with reply)"
#endif

namespace dorvo::frame::gtk::compat {

// Runs `script` in the page's main world of the top frame; no result.
void evaluate_script(WebKitWebView* view, std::string_view script);

// Trusts `certificate` for `host` in every web view of `context` (the test
// build's loopback certificate); TLS errors stay errors everywhere else.
void allow_tls_certificate(WebKitWebContext* context, GTlsCertificate* certificate, const char* host);

WebKitWebsiteDataManager* website_data_manager(WebKitWebView* view);

// Answers an app-scheme request with a body, or with an empty 404.
void finish_scheme_request(WebKitURISchemeRequest* request, GBytes* body, const char* mime_type);
void finish_scheme_request_not_found(WebKitURISchemeRequest* request);

}  // namespace dorvo::frame::gtk::compat
