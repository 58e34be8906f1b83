// One GTK window with its WebKit web view: creation from a NativeWindowSpec,
// the window operations, the page transport of its web view and the
// reports of its events to the core.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/backend.h"
#include "glib_ptr.h"

namespace dorvo::frame::gtk {

// What every window shares: the web context, the fallback icon, the relay
// script and the core to report to.
struct WindowDeps {
  WebKitWebContext* context = nullptr;
  WindowIcon default_icon;  // for a spec without an icon
  std::string_view relay_script;
  BackendHost* host = nullptr;
  // Called from the window's destroy handler, after Destroyed was reported.
  std::function<void(WindowId)> on_destroyed;
};

class NativeWindow {
 public:
  static std::unique_ptr<NativeWindow> create(const WindowDeps& deps, WindowId id, const NativeWindowSpec& spec);
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;
  // Disconnects every handler first: a window torn down with the backend
  // reports nothing.
  ~NativeWindow();

  void show();
  void hide();
  void close();  // destroys the window; Destroyed is reported from inside
  void focus();
  void maximize();
  void unmaximize();
  void set_fullscreen(bool on);
  void set_decorations(bool on);
  void resize(LogicalSize size);
  void center();
  WindowState state() const;

  void navigate(std::string_view url);
  void load_html(std::string_view html, std::string_view address);
  void clear_browsing_data(CompletionFn done);
  // The address of the document the web view shows (not of a load still in
  // progress): calls are judged by the page that made them.
  std::optional<std::string> current_url() const;
  void eval(std::string_view script);
  void with_native_web_view(NativeWebViewFn fn) { fn(view_.get()); }
  void set_builtin_error_page(bool on) { builtin_error_page_ = on; }

 private:
  NativeWindow(const WindowDeps& deps, WindowId id);
  void build(const NativeWindowSpec& spec);
  void connect_signals();

  // Signal handlers.
  static gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static gboolean on_load_failed_with_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                                 GTlsCertificateFlags errors, gpointer self);
  static void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  void report(const WindowEvent& event) { host_->on_window_event(id_, event); }
  int scale() const;

  WindowId id_;
  BackendHost* host_;
  std::function<void(WindowId)> on_destroyed_;
  GRef<WebKitUserContentManager> content_;
  GRef<WebKitWebView> view_;
  GRef<GtkWindow> window_;
  bool destroyed_ = false;
  // Replies check this before answering: a window that is gone drops them.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  bool builtin_error_page_ = true;
  // Navigation bookkeeping, from load-changed STARTED to FINISHED.
  std::optional<WebErrorStatus> failure_;
  GTlsCertificateFlags tls_errors_ = GTlsCertificateFlags(0);
  std::string committed_uri_;
  // A size asked for with resize() that no configure event has confirmed
  // yet: GTK only queues it, so centring now would centre the old size.
  // center() then waits for the first configure event with a new size (the
  // size asked for, or what the minimum size or the window manager made of
  // it) and centres at that moment.
  std::optional<std::pair<int, int>> requested_size_;
  std::pair<int, int> size_before_request_{0, 0};
  bool center_when_resized_ = false;
  void center_now();

  bool fullscreen_ = false;
  bool minimized_ = false;
  PhysicalSize last_size_;
  std::optional<PhysicalPosition> last_position_;
};

}  // namespace dorvo::frame::gtk
