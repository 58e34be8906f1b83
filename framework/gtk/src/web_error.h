// Maps WebKitGTK's navigation errors onto the web error status numbers that
// the framework reports (the Windows web view's numbering).
#pragma once

#include <gio/gio.h>

#include <optional>

#include "framework/window_types.h"

namespace dorvo::frame::gtk {

// `tls_errors` are the certificate flags of a load-failed-with-tls-errors
// that came before the failure (0 when none): GLib's TLS error alone does
// not say what was wrong with the certificate.
WebErrorStatus web_error_status(const GError& error, GTlsCertificateFlags tls_errors);

// A main-frame load whose reply has this HTTP status is a failed
// navigation, as the Windows web view reports a 4xx reply: the status to
// report for it, or nullopt for a status that is no failure (5xx included,
// which the Windows web view documents nothing about).
std::optional<WebErrorStatus> http_status_failure(unsigned status_code);

}  // namespace dorvo::frame::gtk
