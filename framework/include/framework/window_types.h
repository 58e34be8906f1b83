// The plain values of a window: what it is created with, what it reports,
// and what it can be asked. Shared by the framework's core and its backends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorvo::frame {

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

// On/off for the operations that switch a window feature.
enum class Toggle : bool { Off = false, On = true };

// Where a web view goes: an external web address, or a path of the app's own
// assets, which the backend serves through the app scheme
// ("index.html" opens "dorvo://localhost/index.html").
struct WindowAddress {
  enum class Kind { External, App };
  Kind kind = Kind::App;
  std::string value;

  static WindowAddress external(std::string url) { return {Kind::External, std::move(url)}; }
  static WindowAddress app(std::string path) { return {Kind::App, std::move(path)}; }
  friend bool operator==(const WindowAddress&, const WindowAddress&) = default;
};

struct WindowOptions {
  // Letters, digits, "-", "/", ":" and "_"; unique among the open windows.
  // The window's web view carries the same label.
  std::string label;
  WindowAddress address = WindowAddress::app("index.html");
  std::string title;
  LogicalSize inner_size{800, 600};  // the size when not maximized
  std::optional<LogicalSize> min_inner_size;
  bool maximized = false;
  bool visible = true;
  bool focused = true;  // take the focus on creation (window and web view)
  bool decorations = true;
  bool resizable = true;
  bool center = false;
  // Run in the top frame at document start, after the framework's page
  // scripts, in this order.
  std::vector<std::string> init_scripts;
};

struct WindowEvent {
  enum class Kind { Focused, Resized, Moved, CloseRequested, Destroyed };
  Kind kind = Kind::Focused;
  bool focused = false;       // Focused: true when gained, false when lost
  PhysicalSize size;          // Resized: the new inner size
  PhysicalPosition position;  // Moved: the new outer position
};

// Web error status numbers of completed navigations. The numbering is the
// one the Windows web view uses, so that applications see the same numbers
// on every platform; a backend maps its own errors onto it.
enum class WebErrorStatus : std::int32_t {
  Unknown = 0,
  CertificateCommonNameIsIncorrect = 1,
  CertificateExpired = 2,
  ClientCertificateContainsErrors = 3,
  CertificateRevoked = 4,
  CertificateIsInvalid = 5,
  ServerUnreachable = 6,
  Timeout = 7,
  ErrorHttpInvalidServerResponse = 8,
  ConnectionAborted = 9,
  ConnectionReset = 10,
  Disconnected = 11,
  CannotConnect = 12,
  HostNameNotResolved = 13,
  OperationCanceled = 14,
  RedirectFailed = 15,
  UnexpectedError = 16,
  ValidAuthenticationCredentialsRequired = 17,
  ValidProxyAuthenticationRequired = 18,
};

// One completed top-level navigation. On success the status is Unknown (0).
struct NavigationResult {
  bool success = false;
  WebErrorStatus status = WebErrorStatus::Unknown;
};

// A snapshot of what a window can be asked. Sizes and positions are in
// physical pixels.
struct WindowState {
  std::string title;
  PhysicalSize inner_size;
  PhysicalSize outer_size;
  PhysicalPosition inner_position;
  PhysicalPosition outer_position;
  double scale_factor = 1.0;
  bool fullscreen = false;
  bool maximized = false;
  bool minimized = false;
  bool focused = false;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool enabled = true;
};

}  // namespace dorvo::frame
