// Owning handles for GLib, GObject and WebKit references: one unref per
// handle, on destruction, so no code path forgets one.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <thread>
#include <utility>

namespace dorvo::frame::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Holds one reference of a GObject. adopt() takes a reference the caller
// owns (a `new` or a "transfer full" result); retain() adds one.
template <class T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* object) { return GRef(object); }
  static GRef retain(T* object) {
    if (object) g_object_ref(object);
    return GRef(object);
  }
  // A floating reference (a new GtkWidget) is sunk, so that the handle
  // owns a plain one.
  static GRef adopt_floating(T* object) {
    if (object) g_object_ref_sink(object);
    return GRef(object);
  }
  T* get() const { return ptr_.get(); }
  explicit operator bool() const { return ptr_ != nullptr; }
  void reset() { ptr_.reset(); }

 private:
  explicit GRef(T* object) : ptr_(object) {}
  std::unique_ptr<T, GObjectUnref> ptr_;
};

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GBytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const { webkit_user_script_unref(s); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

// A reply that outlives its signal handler (answered later from the loop).
class ScriptReplyRef {
 public:
  explicit ScriptReplyRef(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  ScriptReplyRef(ScriptReplyRef&& other) noexcept : reply_(std::exchange(other.reply_, nullptr)) {}
  ScriptReplyRef& operator=(ScriptReplyRef&&) = delete;
  ~ScriptReplyRef() {
    if (reply_) webkit_script_message_reply_unref(reply_);
  }
  WebKitScriptMessageReply* get() const { return reply_; }

 private:
  WebKitScriptMessageReply* reply_;
};

// Toolkit objects that a closure carries to other threads (a reply sink
// that a worker's task holds). Released at once on the thread that made the
// holder, the main thread; dropped anywhere else, their release is handed
// to the default main context, whose loop runs it on the main thread (or
// never, when no loop runs again before the process ends).
template <class T>
class MainThreadOwned {
 public:
  explicit MainThreadOwned(T value) : value_(std::make_unique<T>(std::move(value))) {}
  MainThreadOwned(MainThreadOwned&&) noexcept = default;
  MainThreadOwned& operator=(MainThreadOwned&&) = delete;
  ~MainThreadOwned() {
    if (!value_ || std::this_thread::get_id() == owner_) return;
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, value_.release(),
        [](gpointer p) { delete static_cast<T*>(p); });
  }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_.get(); }

 private:
  std::unique_ptr<T> value_;
  std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace dorvo::frame::gtk
