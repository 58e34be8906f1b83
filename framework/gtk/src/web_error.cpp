/*
 * Turns a failed load into one framework status by two separate routes: from a GError plus the
 * certificate flags, or from the HTTP status of a reply that did arrive. On the error route the
 * domain picks the table, because a code has a meaning only inside its domain. Codes that a table
 * does not list end in its default, so a new library code still yields a status. The functions
 * keep no state, so they can be called in any order.
 */
#include "web_error.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace dorvo::frame::gtk {

namespace {

// Several flags can be set at once, so the order of the tests decides: BAD_IDENTITY together with
// EXPIRED is reported as the wrong name. Flags that match no test, and flags of 0, end as
// CertificateIsInvalid.
WebErrorStatus from_certificate_flags(GTlsCertificateFlags flags) {
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) return WebErrorStatus::CertificateCommonNameIsIncorrect;
  if (flags & (G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_NOT_ACTIVATED)) return WebErrorStatus::CertificateExpired;
  if (flags & G_TLS_CERTIFICATE_REVOKED) return WebErrorStatus::CertificateRevoked;
  return WebErrorStatus::CertificateIsInvalid;
}

WebErrorStatus from_io_error(int code) {
  switch (code) {
    case G_IO_ERROR_CONNECTION_REFUSED: return WebErrorStatus::CannotConnect;
    case G_IO_ERROR_TIMED_OUT: return WebErrorStatus::Timeout;
    case G_IO_ERROR_CANCELLED: return WebErrorStatus::OperationCanceled;
    case G_IO_ERROR_HOST_NOT_FOUND: return WebErrorStatus::HostNameNotResolved;
    case G_IO_ERROR_HOST_UNREACHABLE: return WebErrorStatus::ServerUnreachable;
    // NOLINTNEXTLINE(bugprone-branch-clone): one status for two codes, each listed.
    case G_IO_ERROR_NETWORK_UNREACHABLE: return WebErrorStatus::Disconnected;
    case G_IO_ERROR_NOT_CONNECTED: return WebErrorStatus::Disconnected;
    // GLib gives both names the same value, so a case label for BROKEN_PIPE would be a duplicate
    // and not compile.
    case G_IO_ERROR_CONNECTION_CLOSED:
      return WebErrorStatus::ConnectionReset;  // also BROKEN_PIPE
    // The server closed the connection before a whole reply arrived.
    case G_IO_ERROR_PARTIAL_INPUT: return WebErrorStatus::ErrorHttpInvalidServerResponse;
    case G_IO_ERROR_PROXY_FAILED:
    case G_IO_ERROR_PROXY_NOT_ALLOWED: return WebErrorStatus::CannotConnect;
    case G_IO_ERROR_PROXY_AUTH_FAILED:
    case G_IO_ERROR_PROXY_NEED_AUTH: return WebErrorStatus::ValidProxyAuthenticationRequired;
    default: return WebErrorStatus::Unknown;
  }
}

WebErrorStatus from_soup_error(int code) {
  switch (code) {
    case SOUP_SESSION_ERROR_PARSING:
    case SOUP_SESSION_ERROR_ENCODING:
    case SOUP_SESSION_ERROR_MESSAGE_ALREADY_IN_QUEUE: return WebErrorStatus::ErrorHttpInvalidServerResponse;
    case SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS:
    case SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION:
    case SOUP_SESSION_ERROR_REDIRECT_BAD_URI: return WebErrorStatus::RedirectFailed;
    default: return WebErrorStatus::UnexpectedError;
  }
}

WebErrorStatus from_webkit_network_error(int code) {
  switch (code) {
    case WEBKIT_NETWORK_ERROR_CANCELLED: return WebErrorStatus::OperationCanceled;
    case WEBKIT_NETWORK_ERROR_TRANSPORT: return WebErrorStatus::ConnectionAborted;
    case WEBKIT_NETWORK_ERROR_FAILED: return WebErrorStatus::UnexpectedError;
    default: return WebErrorStatus::Unknown;
  }
}

}  // namespace

// Nonzero flags win over the domain: a G_IO_ERROR that comes with EXPIRED gives
// CertificateExpired. Domains are quarks registered at run time, hence a chain of ifs and not a
// switch.
WebErrorStatus web_error_status(const GError& error, GTlsCertificateFlags tls_errors) {
  if (error.domain == G_TLS_ERROR || tls_errors != 0) return from_certificate_flags(tls_errors);
  if (error.domain == G_IO_ERROR) return from_io_error(error.code);
  if (error.domain == G_RESOLVER_ERROR) return WebErrorStatus::HostNameNotResolved;
  if (error.domain == SOUP_SESSION_ERROR) return from_soup_error(error.code);
  if (error.domain == WEBKIT_NETWORK_ERROR) return from_webkit_network_error(error.code);
  // A load replaced by a download or stopped by a policy decision: the
  // navigation was given up, not failed.
  if (error.domain == WEBKIT_POLICY_ERROR && error.code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
    return WebErrorStatus::OperationCanceled;
  return WebErrorStatus::Unknown;
}

// Unknown still means a failure here, unlike nullopt: 404 gives Unknown, while 302 and 500 give
// nullopt.
std::optional<WebErrorStatus> http_status_failure(unsigned status_code) {
  if (status_code < 400 || status_code > 499) return std::nullopt;
  // The two the Windows web view has statuses of its own for.
  if (status_code == 401) return WebErrorStatus::ValidAuthenticationCredentialsRequired;
  if (status_code == 407) return WebErrorStatus::ValidProxyAuthenticationRequired;
  return WebErrorStatus::Unknown;
}

}  // namespace dorvo::frame::gtk
