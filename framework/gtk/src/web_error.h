// Maps WebKitGTK's navigation errors onto the web error status numbers that
// the framework reports (the Windows web view's numbering).
#pragma once

#include <gio/gio.h>

#include "framework/window_types.h"

namespace dorvo::frame::gtk {

// `tls_errors` are the certificate flags of a load-failed-with-tls-errors
// that came before the failure (0 when none): GLib's TLS error alone does
// not say what was wrong with the certificate.
WebErrorStatus web_error_status(const GError& error, GTlsCertificateFlags tls_errors);

}  // namespace dorvo::frame::gtk
