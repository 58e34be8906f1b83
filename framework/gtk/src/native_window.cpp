/*
 * Builds one GTK window around one WebKit view and turns toolkit signals into reports to the host.
 * Creation prepares the content manager and its scripts, makes the view and the window, connects
 * the signals and only then shows the window and loads the page. Page messages pass an origin
 * check against the last committed address before the host gets them with a sink for the reply.
 * Replies and load reports can come later than the window's end, so they check a shared alive flag
 * first. Destruction by GTK clears that flag, reports the end and hands the object to its owner
 * for release.
 */
#include "native_window.h"

#include <algorithm>
#include <cmath>

#include "address.h"
#include "compat.h"
#include "web_error.h"

namespace dorvo::frame::gtk {

namespace {

// The script world of the page transport: the handler and the relay script
// live there, so neither the page's own scripts nor any iframe can post to
// the handler. The page API reaches the relay through DOM events.
constexpr const char* RELAY_WORLD = "dorvo-ipc";

// X11 refuses sizes beyond 16 bits; GTK needs at least one pixel.
int to_pixels(double logical) { return static_cast<int>(std::clamp(std::lround(logical), 1L, 32767L)); }

// An 8-bit RGBA image has rows of width times 4 bytes, so 16 by 16 gives rows of 64 and 1024 bytes
// in all. g_bytes_new copies them, so the caller's pixels may go afterwards. An icon without
// pixels or with a zero side gives an empty handle.
GRef<GdkPixbuf> pixbuf_of(const WindowIcon& icon) {
  if (!icon.rgba || icon.width == 0 || icon.height == 0) return {};
  GBytesPtr bytes(g_bytes_new(icon.rgba, std::size_t(icon.width) * icon.height * 4));
  return GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                          static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                          static_cast<int>(icon.width * 4)));
}

// WebKit has no address before the first load and returns null then, which becomes an empty string
// here.
std::string uri_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

}  // namespace

// Stores only the id, the host and the callback; create() makes the native objects, so a window is
// usable only when it comes from there.
NativeWindow::NativeWindow(const WindowDeps& deps, WindowId id)
    : id_(id), host_(deps.host), on_destroyed_(deps.on_destroyed) {}

std::unique_ptr<NativeWindow> NativeWindow::create(const WindowDeps& deps, WindowId id, const NativeWindowSpec& spec) {
  std::unique_ptr<NativeWindow> window(new NativeWindow(deps, id));
  // The content manager gets its scripts before the view exists, so that they are in place for the
  // first document.
  window->content_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  UserScriptPtr relay(webkit_user_script_new_for_world(std::string(deps.relay_script).c_str(),
                                                       WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, RELAY_WORLD,
                                                       nullptr, nullptr));
  webkit_user_content_manager_add_script(window->content_.get(), relay.get());
  for (const auto& source : spec.options.init_scripts) {
    // Without a world name these scripts run in the page's own world, unlike the relay, and so
    // share its global objects.
    UserScriptPtr script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(window->content_.get(), script.get());
  }
  // Nothing is loaded until the end of build(), so no message can arrive between this registration
  // and the connecting of its signal.
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content_.get(),
                                                                         std::string(PAGE_MESSAGE_HANDLER).c_str(),
                                                                         RELAY_WORLD);

  // The context and the content manager can be given only at construction, hence g_object_new with
  // properties. The new widget's floating reference is sunk, so the handle stays the owner when
  // the window container takes the view too.
  window->view_ = GRef<WebKitWebView>::adopt_floating(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                                                   deps.context, "user-content-manager",
                                                                                   window->content_.get(), nullptr)));
  // GTK owns toplevels; this handle keeps the object alive until we let go.
  window->window_ = GRef<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  // The window's own icon comes first and the backend's default second. If the chosen one has no
  // usable pixels, no icon is set.
  if (auto icon = pixbuf_of(spec.icon.rgba ? spec.icon : deps.default_icon))
    gtk_window_set_icon(window->window_.get(), icon.get());
  window->build(spec);
  return window;
}

// Applies the options in an order that matters: size limits and placement before the window is
// shown, signals before anything can emit them, and the page load last.
void NativeWindow::build(const NativeWindowSpec& spec) {
  const WindowOptions& o = spec.options;
  GtkWindow* w = window_.get();
  gtk_window_set_title(w, o.title.c_str());
  gtk_window_set_default_size(w, to_pixels(o.inner_size.width), to_pixels(o.inner_size.height));
  // Without a minimum in the options no hint is set, and GTK's own minimum applies.
  if (o.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = to_pixels(o.min_inner_size->width);
    hints.min_height = to_pixels(o.min_inner_size->height);
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(w, o.resizable);
  gtk_window_set_decorated(w, o.decorations);
  if (o.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view_.get()));
  gtk_widget_show(GTK_WIDGET(view_.get()));
  // Connected before the window is shown and the page is loaded, so the first size, focus and load
  // events are reported too.
  connect_signals();
  if (o.maximized) gtk_window_maximize(w);
  // Keeps the window from taking the focus when it first appears, whether that is here or in a
  // later show().
  if (!o.focused) gtk_window_set_focus_on_map(w, FALSE);
  if (o.visible) {
    gtk_widget_show(GTK_WIDGET(w));
    if (o.focused) focus();
  }
  // The page loads even when the window stays hidden, so an app can show it once the content is
  // there.
  webkit_web_view_load_uri(view_.get(), spec.url.c_str());
}

void NativeWindow::connect_signals() {
  // The handler's name is the signal's detail, so messages to another handler would not arrive
  // here.
  std::string message_signal = "script-message-with-reply-received::" + std::string(PAGE_MESSAGE_HANDLER);
  // Each connection passes this object as a plain pointer, which is why the destructor has to
  // disconnect them all.
  g_signal_connect(content_.get(), message_signal.c_str(), G_CALLBACK(on_page_message), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_.get(), "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_.get(), "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), this);
  g_signal_connect(view_.get(), "notify::uri", G_CALLBACK(on_uri_changed), this);
  g_signal_connect(window_.get(), "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_.get(), "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_.get(), "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_.get(), "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_.get(), "destroy", G_CALLBACK(on_destroy), this);
}

NativeWindow::~NativeWindow() {
  *alive_ = false;
  // Disconnecting comes before the destroy call below. Otherwise that call would run on_destroy,
  // which would report to the host and call back into the owner while it is deleting this object.
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  // Skipped when GTK has destroyed the window already. The handle's own reference keeps the
  // pointer valid until the members are released.
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

// ---- window operations ----------------------------------------------------

void NativeWindow::show() { gtk_widget_show(GTK_WIDGET(window_.get())); }
void NativeWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_.get())); }
// Destroying directly emits no "delete-event", so the host gets Destroyed without a CloseRequested
// before it. on_destroy runs inside this call.
void NativeWindow::close() { gtk_widget_destroy(GTK_WIDGET(window_.get())); }

// Presenting shows and raises the window; the view then takes the keyboard focus, so that typing
// goes to the page.
void NativeWindow::focus() {
  gtk_window_present(window_.get());
  gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
}

void NativeWindow::maximize() { gtk_window_maximize(window_.get()); }
void NativeWindow::unmaximize() { gtk_window_unmaximize(window_.get()); }

void NativeWindow::set_fullscreen(bool on) {
  if (on) gtk_window_fullscreen(window_.get());
  else gtk_window_unfullscreen(window_.get());
}

void NativeWindow::set_decorations(bool on) { gtk_window_set_decorated(window_.get(), on); }

// GTK only asks for the new size, and the result comes later as a "configure-event". The size
// asked for is remembered until then, so that center() can wait for it.
void NativeWindow::resize(LogicalSize size) {
  // gtk_window_resize takes logical pixels, like LogicalSize.
  const int width = to_pixels(size.width), height = to_pixels(size.height);
  // Before the window is realized there is no GDK window and no current size, so nothing is
  // remembered and GTK uses the new size when it makes one.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  std::pair<int, int> now = gdk ? std::pair{gdk_window_get_width(gdk), gdk_window_get_height(gdk)} : std::pair{0, 0};
  gtk_window_resize(window_.get(), width, height);
  // Going from 800 by 600 to 1024 by 768 stores both sizes. An event that still says 800 by 600 is
  // then known to be only a move. When the size is already right there is no change to wait for.
  if (gdk && now != std::pair{width, height}) {
    requested_size_ = std::pair{width, height};
    size_before_request_ = now;
  }
}

void NativeWindow::center() {
  // Centring now would use the old frame size, so it is left to on_configure while a resize is
  // under way.
  if (requested_size_) {
    center_when_resized_ = true;
    return;
  }
  center_now();
}

void NativeWindow::center_now() {
  GtkWidget* widget = GTK_WIDGET(window_.get());
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || !gtk_widget_get_visible(widget)) {
    // Not on screen yet: GTK centres it when it maps.
    gtk_window_set_position(window_.get(), GTK_WIN_POS_CENTER);
    return;
  }
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
  // Without a monitor there is no area to centre in, and the window stays where it is.
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  // The frame includes the title bar and borders, so the window is centred as a whole. With a work
  // area from y 30 of 1920 by 1050 and a frame of 824 by 638, it moves to x 0 + 548 and y 30 +
  // 206. A frame wider than the area overhangs equally on both sides.
  gtk_window_move(window_.get(), area.x + (area.width - frame.width) / 2, area.y + (area.height - frame.height) / 2);
}

int NativeWindow::scale() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_.get())); }

// Reads the current values from GTK and GDK and converts logical to physical pixels: at scale 2, a
// width of 800 is reported as 1600.
WindowState NativeWindow::state() const {
  GtkWindow* w = window_.get();
  GtkWidget* widget = GTK_WIDGET(w);
  const int s = scale();
  // Negative sizes become 0 before the conversion to unsigned, where they would turn into huge
  // numbers. Positions are not limited, since a window may lie left of or above the origin.
  auto physical = [s](int v) { return static_cast<std::uint32_t>(std::max(v, 0) * s); };
  WindowState out;
  if (const char* title = gtk_window_get_title(w)) out.title = title;
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  out.inner_size = {physical(width), physical(height)};
  // Serves until the window is realized; with a GDK window the frame's real size replaces it. The
  // positions likewise keep their defaults until then.
  out.outer_size = out.inner_size;
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    out.outer_size = {physical(frame.width), physical(frame.height)};
    out.outer_position = {frame.x * s, frame.y * s};
    int x = 0, y = 0;
    // The origin is that of the content area, while the frame's corner above includes the
    // decorations.
    gdk_window_get_origin(gdk, &x, &y);
    out.inner_position = {x * s, y * s};
  }
  out.scale_factor = s;
  // This and the minimized flag come from the last "window-state-event", so right after a request
  // they may still hold the old value.
  out.fullscreen = fullscreen_;
  out.maximized = gtk_window_is_maximized(w);
  out.minimized = minimized_;
  out.focused = gtk_window_is_active(w);
  out.decorated = gtk_window_get_decorated(w);
  out.resizable = gtk_window_get_resizable(w);
  out.maximizable = out.resizable;  // GTK 3 has no separate switch
  out.minimizable = true;
  out.closable = gtk_window_get_deletable(w);
  out.visible = gtk_widget_get_visible(widget);
  out.enabled = gtk_widget_get_sensitive(widget);
  return out;
}

// ---- web view --------------------------------------------------------------

void NativeWindow::navigate(std::string_view url) { webkit_web_view_load_uri(view_.get(), std::string(url).c_str()); }

// The address serves both as the one shown for the page and as the base for its relative links.
// The copies give WebKit the terminated strings it needs.
void NativeWindow::load_html(std::string_view html, std::string_view address) {
  std::string uri(address);
  webkit_web_view_load_alternate_html(view_.get(), std::string(html).c_str(), uri.c_str(), uri.c_str());
}

void NativeWindow::clear_browsing_data(CompletionFn done) {
  // The C callback carries a single pointer, so the function moves to the heap and the callback
  // takes ownership back, which frees it after the call. The callback uses nothing of this window,
  // so it may arrive when the window is gone.
  auto* pending = new CompletionFn(std::move(done));
  // The time span 0 covers data of any age. The manager belongs to the web context, so other
  // windows on the same context lose their data too.
  webkit_website_data_manager_clear(
      compat::website_data_manager(view_.get()), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* manager, GAsyncResult* result, gpointer data) {
        std::unique_ptr<CompletionFn> done(static_cast<CompletionFn*>(data));
        GError* raw = nullptr;
        bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, &raw);
        GErrorPtr error(raw);
        if (ok) (*done)({});
        else (*done)(std::unexpected(std::string(error ? error->message : "clearing website data failed")));
      },
      pending);
}

// Has no value until a first page commits; an address that is still loading does not count.
std::optional<std::string> NativeWindow::current_url() const {
  if (committed_uri_.empty()) return std::nullopt;
  return committed_uri_;
}

void NativeWindow::eval(std::string_view script) { compat::evaluate_script(view_.get(), script); }

// ---- signal handlers -------------------------------------------------------

namespace {

// The relay's message as UTF-8, held as WebKit gives it: the bytes are read
// in place from here on.
std::optional<PageMessageText> message_text(JSCValue* message) {
  // A message that is not a string is turned down, not converted to one.
  if (!jsc_value_is_string(message)) return std::nullopt;
  GBytes* bytes = jsc_value_to_string_as_bytes(message);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  // An empty GBytes may give a null pointer, which the next statement replaces with an empty
  // string.
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return PageMessageText(std::string_view(data ? data : "", data ? size : 0),
                         std::shared_ptr<const void>(bytes, [](const void* b) {
                           // The shared owner holds the single reference from the conversion. It
                           // is released when the last holder of the text lets go.
                           g_bytes_unref(static_cast<GBytes*>(const_cast<void*>(b)));
                         }));
}

}  // namespace

// Checks where a message comes from, strips the address line and passes the rest to the host with
// a sink that may answer later. TRUE marks the message as handled in each case, including those
// that get no reply.
gboolean NativeWindow::on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                       gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  // The relay posts "<address of its document>\n<page message>". Anything
  // else, or a call from a document the web view no longer shows (its
  // message overtook a navigation), gets no answer at all.
  auto posted = message_text(message);
  if (!posted) return TRUE;
  std::string_view text = posted->text();
  // Only the first newline separates, so the page's own message may contain more of them.
  auto newline = text.find('\n');
  if (newline == std::string_view::npos || self->committed_uri_.empty() ||
      !same_origin(text.substr(0, newline), self->committed_uri_))
    return TRUE;

  // A late answer needs both parts: the reply object to send it and the script context to build
  // its value in. The signal lends them only for the duration of this handler, so each gets a
  // reference of its own.
  struct Pending {
    ScriptReplyRef reply;
    GRef<JSCContext> context;
  };
  // The core may drop the sink on a worker (a task that outlived the loop).
  MainThreadOwned<Pending> pending(Pending{ScriptReplyRef(reply),
                                           GRef<JSCContext>::retain(jsc_value_get_context(message))});
  ReplySink sink = [pending = std::move(pending), alive = std::weak_ptr<bool>(self->alive_)](PageReply answer) {
    // The lock fails once this object is freed, and the flag is false when GTK has destroyed the
    // window but the object still waits for release. In both cases the answer is dropped.
    auto live = alive.lock();
    if (!live || !*live) return;
    if (answer) {
      // The page API parses the text: one string crosses the worlds faster
      // than a structured value.
      std::string json = answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      auto value = GRef<JSCValue>::adopt(jsc_value_new_string(pending->context.get(), json.c_str()));
      webkit_script_message_reply_return_value(pending->reply.get(), value.get());
    } else {
      webkit_script_message_reply_return_error_message(pending->reply.get(), answer.error().c_str());
    }
  };
  // The text after the newline is passed as a view into the same bytes, with their owner beside
  // it, so a large message is not copied. "<address>\n{}" reaches the host as "{}".
  self->host_->on_page_message(self->id_, PageMessageText(text.substr(newline + 1), posted->owner()), std::move(sink));
  return TRUE;
}

// Follows one load through its stages: the start clears what the last load left, the commit takes
// the new address and looks at the HTTP status, and the finish turns what was noted into one
// report.
void NativeWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->failure_.reset();
      self->tls_errors_ = GTlsCertificateFlags(0);
      break;
    case WEBKIT_LOAD_REDIRECTED: break;
    case WEBKIT_LOAD_COMMITTED: {
      // Stored before the host is told, so that a listener asking for the current address gets the
      // new one.
      self->committed_uri_ = uri_of(view);
      // Before any message of the new document: WebKit delivers them after
      // the commit.
      self->host_->on_document_committed(self->id_);
      // An HTTP error reply commits like any page; the navigation still
      // counts as failed, so that the app's offline page can take over.
      WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
      WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
      // A failure noted earlier in the same load is more exact than the status code and is kept.
      if (response && !self->failure_)
        self->failure_ = http_status_failure(webkit_uri_response_get_status_code(response));
      break;
    }
    case WEBKIT_LOAD_FINISHED: {
      // The outcome is copied and the failure cleared here, so a load that starts before the
      // report goes out cannot change it. Success carries the status Unknown.
      NavigationResult result{!self->failure_.has_value(), self->failure_.value_or(WebErrorStatus::Unknown)};
      self->failure_.reset();
      // Reported from the loop, not from inside WebKit's FINISHED: a load
      // that a listener starts right here (the offline page) would be lost.
      struct Report {
        std::weak_ptr<bool> alive;
        NativeWindow* self;
        NavigationResult result;
      };
      // GLib calls the last function when the source ends, so the report is deleted whether or not
      // it was delivered.
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            auto* r = static_cast<Report*>(p);
            auto live = r->alive.lock();
            // The flag is tested before the plain pointer is used, since the window may have gone
            // between the finish and this call.
            if (live && *live) r->self->host_->on_navigation_completed(r->self->id_, r->result);
            return G_SOURCE_REMOVE;
          },
          new Report{self->alive_, self, result}, [](gpointer p) { delete static_cast<Report*>(p); });
      break;
    }
  }
}

gboolean NativeWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  // Uses the TLS flags noted by the handler below, so a certificate problem can be told from other
  // network errors.
  self->failure_ = web_error_status(*error, self->tls_errors_);
  // TRUE keeps WebKit's own error page away; the document shown before
  // stays until the app shows something else. With the page on, WebKit
  // shows it as a load of its own, which reports as a navigation of its own.
  return !self->builtin_error_page_;
}

gboolean NativeWindow::on_load_failed_with_tls_errors(WebKitWebView*, gchar*, GTlsCertificate*,
                                                      GTlsCertificateFlags errors, gpointer data) {
  // Noted for the status only; the load fails (load-failed follows).
  static_cast<NativeWindow*>(data)->tls_errors_ = errors;
  return FALSE;
}

void NativeWindow::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  // WebKit announces a new load's address before the load starts, and
  // same-document navigations (fragments, pushState) only this way. A new
  // origin is taken at commit only; within the origin, at once.
  std::string uri = uri_of(view);
  if (!self->committed_uri_.empty() && same_origin(uri, self->committed_uri_)) self->committed_uri_ = std::move(uri);
}

gboolean NativeWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<NativeWindow*>(data)->report({.kind = WindowEvent::Kind::Focused, .focused = true});
  // FALSE lets GTK's own focus handling run as well.
  return FALSE;
}

gboolean NativeWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<NativeWindow*>(data)->report({.kind = WindowEvent::Kind::Focused, .focused = false});
  return FALSE;
}

// GTK sends this event for moves and resizes alike, and also when nothing has changed. The last
// reported values are kept so that only real changes reach the host.
gboolean NativeWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  const int s = self->scale();
  // The event has logical pixels and the host gets physical ones, so a change of scale alone also
  // counts as a new size.
  PhysicalSize size{static_cast<std::uint32_t>(std::max(event->width, 0) * s),
                    static_cast<std::uint32_t>(std::max(event->height, 0) * s)};
  int x = 0, y = 0;
  gtk_window_get_position(self->window_.get(), &x, &y);
  PhysicalPosition position{x * s, y * s};
  // A size other than the one before the request ends the wait, even if it is not the one asked
  // for, because the window manager may settle on another.
  if (self->requested_size_ && std::pair{event->width, event->height} != self->size_before_request_) {
    self->requested_size_.reset();
    // The exchange makes a delayed centring happen once; later resizes by the user leave the
    // window where it is.
    if (std::exchange(self->center_when_resized_, false)) self->center_now();
  }
  if (size != self->last_size_) {
    self->last_size_ = size;
    self->report({.kind = WindowEvent::Kind::Resized, .size = size});
  }
  if (position != self->last_position_) {
    self->last_position_ = position;
    self->report({.kind = WindowEvent::Kind::Moved, .position = position});
  }
  return FALSE;
}

gboolean NativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  // The event carries the complete new state as bits, so both flags are set afresh each time.
  self->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  self->minimized_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  return FALSE;
}

// The host is told first and cannot hold the window through this return value; Destroyed follows
// once GTK has gone on.
gboolean NativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<NativeWindow*>(data)->report({.kind = WindowEvent::Kind::CloseRequested});
  return FALSE;  // GTK goes on to destroy the window
}

void NativeWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  // GTK can emit "destroy" more than once for a widget, and the host must hear of it a single
  // time.
  if (self->destroyed_) return;
  self->destroyed_ = true;
  *self->alive_ = false;
  self->report({.kind = WindowEvent::Kind::Destroyed});
  // Called last because it gives this object to the owner's waiting list. The fields stay usable
  // until the handler returns, since the freeing happens from the loop.
  self->on_destroyed_(self->id_);
}

}  // namespace dorvo::frame::gtk
