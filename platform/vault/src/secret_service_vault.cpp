// The Secret Service backend (Linux). Each call runs libsecret's
// asynchronous API on a private main context with a deadline, because the
// synchronous calls can wait without bound: for a bus that dbus-launch is
// asked to start, for a keyring prompt nobody answers, for a service that
// never replies.
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/vault.h"

namespace dorvo::platform {
namespace {

constexpr char NO_SESSION_BUS[] = "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set), so no Secret Service";
constexpr char AUTOLAUNCH_REFUSED[] =
    "the session bus address asks for an auto-launched bus, which the credential store does not " "start";
constexpr char NO_DEFAULT_COLLECTION[] = "the Secret Service has no default keyring";
constexpr char DEFAULT_COLLECTION_LOCKED[] = "the default keyring is locked";
constexpr char ITEM_LOCKED[] = "the keyring that holds the credential is locked";
constexpr char NO_SECRET[] = "the Secret Service gave no secret for the credential";
constexpr char CONTENT_TYPE[] = "text/plain";

// Found by the two attributes alone: an item stored by another of the
// maker's applications under another schema name is still the same entry.
// The name points into `name`, which must outlive the schema.
SecretSchema schema_named(const std::string& name) {
  return SecretSchema{
      name.c_str(),
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {SECRET_ATTRIBUTE_SERVICE, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {SECRET_ATTRIBUTE_USER, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {SECRET_ATTRIBUTE_WRITE_COUNT, SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
}

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// libsecret would otherwise let GLib start a bus with dbus-launch, which
// with a display set can block until the process is killed. GLib looks for
// the bus in exactly these two places before it tries that.
std::optional<VaultError> missing_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') {
    if (std::string_view(address).find("autolaunch:") != std::string_view::npos) {
      return VaultError{AUTOLAUNCH_REFUSED};
    }
    return std::nullopt;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st{};
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return std::nullopt;
  }
  return VaultError{NO_SESSION_BUS};
}

// The two attributes that find the entry; a store adds its write count.
HashTablePtr attributes_for(const std::string& service, const std::string& user,
                            std::optional<std::uint64_t> write_count = std::nullopt) {
  HashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup(SECRET_ATTRIBUTE_SERVICE), g_strdup(service.c_str()));
  g_hash_table_insert(table.get(), g_strdup(SECRET_ATTRIBUTE_USER), g_strdup(user.c_str()));
  if (write_count) {
    g_hash_table_insert(table.get(), g_strdup(SECRET_ATTRIBUTE_WRITE_COUNT),
                        g_strdup(std::to_string(*write_count).c_str()));
  }
  return table;
}

// The item's write count: 0 for an item without one (a peer that does not
// count) or with one that is not a decimal number.
std::uint64_t write_count_of(SecretItem* item) {
  HashTablePtr attributes(secret_item_get_attributes(item));
  const auto* text = static_cast<const char*>(attributes
                                                  ? g_hash_table_lookup(attributes.get(), SECRET_ATTRIBUTE_WRITE_COUNT)
                                                  : nullptr);
  if (text == nullptr) return 0;
  const std::string_view digits(text);
  std::uint64_t count = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return count;
}

// Whether `a` was written after `b`. The Secret Service keeps modification
// times in whole seconds, so two writes in one second are told apart by
// their write count; the object path, which gnome-keyring numbers in order
// of creation, settles what is left, so that every reader picks the same.
bool written_after(SecretItem* a, SecretItem* b) {
  const guint64 modified_a = secret_item_get_modified(a);
  const guint64 modified_b = secret_item_get_modified(b);
  if (modified_a != modified_b) return modified_a > modified_b;
  const std::uint64_t count_a = write_count_of(a);
  const std::uint64_t count_b = write_count_of(b);
  if (count_a != count_b) return count_a > count_b;
  const std::string_view path_a = g_dbus_proxy_get_object_path(G_DBUS_PROXY(a));
  const std::string_view path_b = g_dbus_proxy_get_object_path(G_DBUS_PROXY(b));
  if (path_a.size() != path_b.size()) return path_a.size() > path_b.size();
  return path_a > path_b;
}

// One vault operation: a private main context, thread-default for the
// operation's lifetime so that libsecret's callbacks come back to it, and a
// deadline. At the deadline the operation is cancelled; a step that does not
// come back within a short grace after that (GDBus does not cancel its
// connection handshake, which waits 25 s for a bus that never answers) is
// abandoned, so that the caller gets its error on time.
class Call {
 public:
  // `schema` outlives the call.
  Call(std::chrono::milliseconds timeout, const SecretSchema* schema)
      : timeout_(timeout), schema_(schema), context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    deadline_ = add_timer(timeout, &Call::on_deadline);
  }
  ~Call() {
    for (GSource* timer : {deadline_, grace_}) {
      if (timer == nullptr) continue;
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    // GDBus frees a dropped proxy's signal subscriptions from idle callbacks
    // on this context; run what is ready so that they are not left behind.
    for (int i = 0; i < MAX_DRAIN_ITERATIONS && g_main_context_iteration(context_, FALSE); ++i) {}
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const SecretSchema* schema() const { return schema_; }

  // Starts one asynchronous step with start(cancellable, callback, data) and
  // runs the private context until it has finished: its result, or the
  // time-out error when it was abandoned.
  template <class Start>
  std::expected<GObjectPtr<GAsyncResult>, VaultError> wait(Start start) {
    auto* pending = new Pending;
    start(cancellable_, &Call::on_done, pending);
    while (pending->result == nullptr && !given_up_) g_main_context_iteration(context_, TRUE);
    if (pending->result == nullptr) {
      // The step still holds `pending`; it is left to it (a few bytes per
      // abandoned step, which only a broken bus causes).
      pending->abandoned = true;
      return std::unexpected(timeout_error());
    }
    GObjectPtr<GAsyncResult> result(pending->result);
    delete pending;
    return result;
  }

  VaultError error(GError* raw) const {
    GErrorPtr err(raw);
    if (timed_out_ && g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return timeout_error();
    }
    return VaultError{err ? err->message : "unknown Secret Service failure"};
  }

  std::expected<GObjectPtr<SecretService>, VaultError> open_service() {
    auto res = wait([](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, c, cb, data);
    });
    if (!res) return std::unexpected(std::move(res.error()));
    GError* err = nullptr;
    GObjectPtr<SecretService> service(secret_service_open_finish(res->get(), &err));
    if (!service) return std::unexpected(error(err));
    return service;
  }

  std::expected<void, VaultError> delete_item(SecretItem* item) {
    auto res =
        wait([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) { secret_item_delete(item, c, cb, data); });
    if (!res) return std::unexpected(std::move(res.error()));
    GError* err = nullptr;
    if (!secret_item_delete_finish(item, res->get(), &err)) return std::unexpected(error(err));
    return {};
  }

  // Every item with these attributes, locked ones included; secrets are
  // loaded for the unlocked ones when asked. Never unlocks (no prompt).
  std::expected<ItemListPtr, VaultError> search(SecretService* service, GHashTable* attributes, bool load_secrets) {
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    auto res = wait([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_service_search(service, schema_, attributes, flags, c, cb, data);
    });
    if (!res) return std::unexpected(std::move(res.error()));
    GError* err = nullptr;
    GList* items = secret_service_search_finish(service, res->get(), &err);
    if (err != nullptr) return std::unexpected(error(err));
    return ItemListPtr(items);
  }

 private:
  static constexpr std::chrono::milliseconds GRACE{200};
  static constexpr int MAX_DRAIN_ITERATIONS = 100;

  struct Pending {
    GAsyncResult* result = nullptr;
    bool abandoned = false;
  };

  GSource* add_timer(std::chrono::milliseconds after, GSourceFunc fire) {
    GSource* timer = g_timeout_source_new(static_cast<guint>(after.count()));
    g_source_set_callback(timer, fire, this, nullptr);
    g_source_attach(timer, context_);
    return timer;
  }
  static gboolean on_deadline(gpointer self) {
    auto* call = static_cast<Call*>(self);
    call->timed_out_ = true;
    g_cancellable_cancel(call->cancellable_);
    call->grace_ = call->add_timer(GRACE, &Call::on_grace_over);
    return G_SOURCE_REMOVE;
  }
  static gboolean on_grace_over(gpointer self) {
    static_cast<Call*>(self)->given_up_ = true;
    return G_SOURCE_REMOVE;
  }
  static void on_done(GObject*, GAsyncResult* result, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    if (pending->abandoned) {
      delete pending;
      return;
    }
    pending->result = G_ASYNC_RESULT(g_object_ref(result));
  }
  VaultError timeout_error() const {
    return VaultError{"the Secret Service did not answer within " + std::to_string(timeout_.count()) + " ms"};
  }

  std::chrono::milliseconds timeout_;
  const SecretSchema* schema_;
  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* deadline_ = nullptr;
  GSource* grace_ = nullptr;
  bool timed_out_ = false;
  bool given_up_ = false;
};

}  // namespace

std::expected<std::optional<std::string>, VaultError> SecretServiceVault::read_impl(const std::string& service_name,
                                                                                    const std::string& user) {
  if (auto missing = missing_session_bus()) return std::unexpected(std::move(*missing));
  const SecretSchema schema = schema_named(schema_name_);
  Call call(timeout_, &schema);
  auto opened = call.open_service();
  if (!opened) return std::unexpected(std::move(opened.error()));
  SecretService* service = opened->get();
  auto attributes = attributes_for(service_name, user);
  auto items = call.search(service, attributes.get(), /*load_secrets=*/true);
  if (!items) return std::unexpected(std::move(items.error()));
  if (!*items) return std::optional<std::string>();

  // Several items match when a writer that does not clean up (an older
  // peer, one under another schema name) or a writer that stopped half way
  // left some: the newest is the entry.
  SecretItem* newest = nullptr;
  for (GList* l = items->get(); l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) continue;
    if (newest == nullptr || written_after(item, newest)) newest = item;
  }
  if (newest == nullptr) return std::unexpected(VaultError{ITEM_LOCKED});
  SecretValuePtr value(secret_item_get_secret(newest));
  if (!value) return std::unexpected(VaultError{NO_SECRET});
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string secret(bytes, length);

  // The rest goes, so that readers which take the newest by modification
  // time alone read the same. Only items older than the one read are
  // removed, so a writer's item stored meanwhile stays; failures leave
  // them for the next read.
  for (GList* l = items->get(); l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (item != newest && !secret_item_get_locked(item)) (void)call.delete_item(item);
  }
  return std::optional<std::string>(std::move(secret));
}

std::expected<void, VaultError> SecretServiceVault::write_impl(const std::string& service_name, const std::string& user,
                                                               const std::string& label, const std::string& secret) {
  if (auto missing = missing_session_bus()) return std::unexpected(std::move(*missing));
  const SecretSchema schema = schema_named(schema_name_);
  Call call(timeout_, &schema);
  auto opened = call.open_service();
  if (!opened) return std::unexpected(std::move(opened.error()));
  SecretService* service = opened->get();

  // Storing into a missing or locked collection makes the service prompt the
  // person (create a keyring, type its password); refuse instead.
  {
    auto res = call.wait([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
      secret_collection_for_alias(service, "default", SECRET_COLLECTION_NONE, c, cb, data);
    });
    if (!res) return std::unexpected(std::move(res.error()));
    GError* err = nullptr;
    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_finish(res->get(), &err));
    if (err != nullptr) return std::unexpected(call.error(err));
    if (!collection) return std::unexpected(VaultError{NO_DEFAULT_COLLECTION});
    if (secret_collection_get_locked(collection.get())) {
      return std::unexpected(VaultError{DEFAULT_COLLECTION_LOCKED});
    }
  }

  // The service replaces only an item with exactly the stored attributes;
  // every other match (another schema name, another write count) is
  // removed below, once the new item is in place.
  auto earlier = call.search(service, attributes_for(service_name, user).get(), /*load_secrets=*/false);
  if (!earlier) return std::unexpected(std::move(earlier.error()));
  std::uint64_t highest = 0;
  for (GList* l = earlier->get(); l != nullptr; l = l->next) {
    highest = std::max(highest, write_count_of(static_cast<SecretItem*>(l->data)));
  }
  const std::uint64_t count = highest == UINT64_MAX ? highest : highest + 1;

  auto attributes = attributes_for(service_name, user, count);
  SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), CONTENT_TYPE));
  auto res = call.wait([&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
    secret_service_store(service, call.schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                         value.get(), c, cb, data);
  });
  if (!res) return std::unexpected(std::move(res.error()));
  GError* err = nullptr;
  if (!secret_service_store_finish(service, res->get(), &err)) {
    return std::unexpected(call.error(err));
  }
  // The new item is the newest whatever remains (a later second or a
  // higher count), so a failure here is left to the next read.
  for (GList* l = earlier->get(); l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (!secret_item_get_locked(item)) (void)call.delete_item(item);
  }
  return {};
}

std::expected<bool, VaultError> SecretServiceVault::remove_impl(const std::string& service_name,
                                                                const std::string& user) {
  if (auto missing = missing_session_bus()) return std::unexpected(std::move(*missing));
  const SecretSchema schema = schema_named(schema_name_);
  Call call(timeout_, &schema);
  auto opened = call.open_service();
  if (!opened) return std::unexpected(std::move(opened.error()));
  SecretService* service = opened->get();
  auto attributes = attributes_for(service_name, user);
  auto items = call.search(service, attributes.get(), /*load_secrets=*/false);
  if (!items) return std::unexpected(std::move(items.error()));

  bool removed = false;
  for (GList* l = items->get(); l != nullptr; l = l->next) {
    if (auto deleted = call.delete_item(static_cast<SecretItem*>(l->data)); !deleted) {
      return std::unexpected(std::move(deleted.error()));
    }
    removed = true;
  }
  return removed;
}

std::shared_ptr<Vault> system_vault(std::string schema_name) {
  return std::make_shared<SecretServiceVault>(std::move(schema_name));
}

}  // namespace dorvo::platform
