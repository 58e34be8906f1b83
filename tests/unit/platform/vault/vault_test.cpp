// The Secret Service vault against a real gnome-keyring (run under
// tools/session.sh), the shape of its items as the maker's other
// applications see them, and its failures: no bus, a bus that never
// answers, a bus without a Secret Service, a locked keyring. Failures are
// checked in child processes (the test binary itself, started with
// DORVO_VAULT_CHILD), each under a watchdog, because a vault that hangs
// must fail the test rather than stall it.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "api/context.h"
#include "platform/vault.h"
#include "store/record.h"
#include "store_test_support.h"

// Tests a vault from two sides. The fixture tests write through the vault and inspect the items
// with libsecret directly, or store items with libsecret and read them through the vault. The
// failure tests start this binary again through run_self with a changed environment; the child
// branches off while its statics are initialised, uses the vault, prints one line per operation
// and exits. The parent then compares those lines and the time taken. Both sides rely on the texts
// that describe makes, so changing them changes what the parent must look for.
extern char** environ;

namespace dorvo::signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::SecretServiceVault;
using platform::VaultError;

// Its value is the child's mode, "read" or "locked". Its mere presence makes the process a child:
// with an unknown mode it prints nothing and still exits before a test runs.
constexpr char CHILD_ENV[] = "DORVO_VAULT_CHILD";
// Decimal milliseconds for the child's vault; when unset, the vault's default applies. The tests
// pass 300 and then look for that number in the error text, so the two must change together.
constexpr char CHILD_TIMEOUT_ENV[] = "DORVO_VAULT_CHILD_TIMEOUT_MS";
// One fixed name is enough, unlike the per-test names of the fixture, because the children are
// given another bus or none and so do not share the fixture's items.
constexpr char CHILD_SERVICE[] = "dorvo-vault-test-child";
constexpr char USER[] = "shared";
// Limit for collecting all of a child's output, not for a single read. It lies far above the 4 s
// and 5 s that the failure tests allow, and above the 25 s of one unanswered GDBus call, so such a
// wait shows up as a failed time check with its output and not as a kill.
constexpr auto WATCHDOG = 30s;

// Plays the other application: the same two attributes under another schema name. With
// SECRET_SCHEMA_NONE libsecret stores that name with the item and matches on it, so the vault can
// find such an item only if it searches by the attributes alone. The null name ends the list.
const SecretSchema PEER_SCHEMA = {
    "com.example.OtherApp",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

// Being no template, this overload wins for read results, which have three outcomes to keep apart:
// a failure, no item, and a value. A stored empty secret gives "value: ", not "none".
std::string describe(const std::expected<std::optional<std::string>, VaultError>& r) {
  // Has to come first, because looking into a result that holds an error is undefined. After it,
  // *r is the optional and **r the text.
  if (!r) return "error: " + r.error().message;
  return *r ? "value: " + **r : "none";
}
// For writes and removals. A removal that found nothing is a success holding false and also gives
// "ok", so tests that care about the difference look at the result itself.
template <class T>
std::string describe(const std::expected<T, VaultError>& r) {
  return r ? "ok" : "error: " + r.error().message;
}

// --- child side -----------------------------------------------------------

void lock_default_collection() {
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  // Without a service the lookup is skipped and the collection stays null, so both failures end in
  // the one "lock: failed" line.
  SecretCollection* collection =
      service ? secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &err) : nullptr;
  if (collection == nullptr) {
    std::printf("lock: failed\n");
    return;
  }
  // The list only borrows the collection. Freeing the list later releases its nodes alone, which
  // is why the collection is unreferenced separately.
  GList* list = g_list_append(nullptr, collection);
  // The call returns how many objects were locked. One was passed, so 1 is the only success.
  const int locked = secret_service_lock_sync(service, list, nullptr, nullptr, &err);
  std::printf("lock: %s\n", locked == 1 ? "ok" : "failed");
  g_list_free(list);
  g_object_unref(collection);
  g_object_unref(service);
}

// Each line starts with the name of the step, which is what the parent searches for. The parent
// never looks at the exit status, so a failing operation must be visible in the text.
int run_child(const std::string& mode) {
  const char* timeout = std::getenv(CHILD_TIMEOUT_ENV);
  SecretServiceVault vault(VAULT_SCHEMA_NAME, timeout ? std::chrono::milliseconds(std::atoi(timeout))
                                                      : SecretServiceVault::DEFAULT_TIMEOUT);
  if (mode == "read") {
    std::printf("read: %s\n", describe(vault.read(CHILD_SERVICE, USER)).c_str());
  } else if (mode == "locked") {
    // Has to come before the lock: the read that follows needs an item whose secret is locked, and
    // with no item it could not show that case.
    std::printf("setup: %s\n", describe(vault.write(CHILD_SERVICE, USER, "label", "x")).c_str());
    lock_default_collection();
    std::printf("read: %s\n", describe(vault.read(CHILD_SERVICE, USER)).c_str());
    std::printf("write: %s\n", describe(vault.write(CHILD_SERVICE, USER, "label", "y")).c_str());
    std::printf("remove: %s\n", describe(vault.remove(CHILD_SERVICE, USER)).c_str());
  }
  // The child leaves through _Exit, which does not flush stdio, and output to a pipe is held back
  // in a buffer. Without this line the parent would read nothing.
  std::fflush(stdout);
  return 0;
}

// Runs during static initialisation, before the test runner starts, so a child never runs tests
// and cannot start children of its own. _Exit also skips exit handlers and the destructors of
// statics. In the parent the variable is unset and this is simply true.
const bool CHILD_DONE = [] {
  if (const char* mode = std::getenv(CHILD_ENV)) std::_Exit(run_child(mode));
  return true;
}();

// --- parent side ----------------------------------------------------------

struct ChildResult {
  // Set when the output reaches its end. It is also false, with empty output, when the pipe or the
  // process could not be created.
  bool finished = false;  // false: killed by the watchdog
  std::string out;
};

// Runs `prefix` followed by this binary, with the environment changed as
// given (a none value unsets), and collects its standard output.
ChildResult run_self(const std::map<std::string, std::optional<std::string>>& changes,
                     std::vector<std::string> prefix = {}) {
  (void)CHILD_DONE;
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Splits at the first equals sign, so "A=b=c" becomes the name "A" and the value "b=c". The
    // map lets a change replace an inherited variable; appending it would leave two entries of one
    // name.
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) env[name] = *value;
    else env.erase(name);
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  // The pointers are taken only once env_text is complete. Adding a string afterwards could move
  // the earlier ones and leave their pointers dangling. The null at the end marks the end of the
  // array, as it does for argv below.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The link is resolved here, in the parent. Passed on as it stands, /proc/self/exe would mean
  // bash or dbus-run-session when one of them runs the command. The path goes last, so a prefix
  // becomes the program and this binary its argument.
  prefix.push_back(fs::read_symlink("/proc/self/exe").string());
  std::vector<char*> argv;
  for (auto& a : prefix) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  // Both ends close on exec. The copy that dup2 makes on standard output does not carry that flag,
  // so it is the one end the child keeps.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // Its own process group, so that the watchdog can end all it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its own pid; the kill of -pid
  // below depends on that.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // The "p" variant looks up bare names such as "bash" in PATH, while this binary's full path is
  // used as it is. The result is an error number, 0 for success, and pid is valid only then.
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  // The parent's own write end is closed by now, on success and failure alike. Were it still open,
  // the loop below would never see the end of the output, even after the child was gone.
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return {};
  }

  ChildResult result;
  // Fixed once for the whole loop, so a child that keeps printing cannot extend it. After 12 s,
  // for example, the next poll waits at most 18 s.
  const auto deadline = std::chrono::steady_clock::now() + WATCHDOG;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Also keeps a negative number from reaching poll, which would take it as a wait without
    // limit.
    if (left <= 0ms) break;
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    // Zero means the time ran out and a negative result an error. Both leave finished false, which
    // leads to the kill below.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    // The end arrives only when no process holds the pipe any more, including those a wrapper
    // started with the same output, so it says more than that the child itself exited.
    if (n <= 0) {
      result.finished = true;  // every writer closed its end
      break;
    }
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  // The negative number addresses the whole group, so a wrapper does not leave its child behind.
  // The kill has to precede waitpid, which would otherwise wait for the hung process without
  // limit.
  if (!result.finished) ::kill(-pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return result;
}

// Each test owns one pair of attributes in the session's keyring: a service named after the test
// and the user "shared". Checks that must not depend on the vault's own reading go through
// raw_items, which asks the Secret Service directly.
class SecretServiceVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives, for example, "dorvo-vault-test-WriteReadReplaceRemove", so tests do not see each
    // other's items.
    service_ = std::string("dorvo-vault-test-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Runs after a failed assertion too, so a broken run leaves nothing for the next. The result is
  // dropped because many tests have already removed their item.
  void TearDown() override { (void)vault_.remove(service_, USER); }

  // The items that carry the two attributes, whatever their schema.
  std::vector<SecretItem*> raw_items(bool load_secrets) {
    // The table has no destroy functions and only borrows its keys and values. The casts serve
    // GLib's signature, and service_ must stay unchanged until the search is done.
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), service_.data());
    g_hash_table_insert(attrs, const_cast<char*>("username"), const_cast<char*>(USER));
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    EXPECT_NE(service, nullptr);
    // The null schema makes the search go by the two attributes alone. Without SECRET_SEARCH_ALL
    // only one match would come back, and leftover duplicates would go unnoticed.
    GList* list =
        secret_service_search_sync(service, nullptr, attrs,
                                   static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                                  (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0)),
                                   nullptr, &err);
    g_hash_table_unref(attrs);
    std::vector<SecretItem*> items;
    // The list's references pass to the vector, so only the list's nodes are freed next and each
    // item must later go through unref_all.
    for (GList* l = list; l != nullptr; l = l->next) items.push_back(SECRET_ITEM(l->data));
    g_list_free(list);
    g_object_unref(service);
    return items;  // the caller unrefs
  }
  static void unref_all(std::vector<SecretItem*>& items) {
    for (auto* item : items) g_object_unref(item);
    items.clear();
  }
  // One item carries the two attributes, and this is its secret.
  void expect_only_item(const char* secret) {
    // Secrets have to be loaded here, or secret_item_get_secret would return null. A failed
    // ASSERT_ ends this helper only; the calling test goes on.
    auto items = raw_items(true);
    ASSERT_EQ(items.size(), 1u) << "an older item is left to be read";
    SecretValue* value = secret_item_get_secret(items[0]);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(secret_value_get_text(value), secret);
    secret_value_unref(value);
    unref_all(items);
  }

  SecretServiceVault vault_{VAULT_SCHEMA_NAME};
  std::string service_;
};

// The steps build on one another: nothing stored, "first", "second", nothing again. Removing an
// absent item is a success that holds false, which the last lines check on the result itself
// because describe shows both as "ok".
TEST_F(SecretServiceVaultTest, WriteReadReplaceRemove) {
  EXPECT_EQ(describe(vault_.read(service_, USER)), "none");
  EXPECT_EQ(describe(vault_.remove(service_, USER)), "ok");
  ASSERT_EQ(describe(vault_.write(service_, USER, "shared.x", "first")), "ok");
  EXPECT_EQ(describe(vault_.read(service_, USER)), "value: first");
  ASSERT_EQ(describe(vault_.write(service_, USER, "shared.x", "second")), "ok");
  EXPECT_EQ(describe(vault_.read(service_, USER)), "value: second");
  auto items = raw_items(false);
  EXPECT_EQ(items.size(), 1u) << "a write must replace the item, not add one";
  unref_all(items);
  // The service alone is not enough to find an item; the user must match too.
  EXPECT_EQ(describe(vault_.read(service_, "someone-else")), "none");

  const auto removed = vault_.remove(service_, USER);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_EQ(describe(vault_.read(service_, USER)), "none");
  const auto again = vault_.remove(service_, USER);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST_F(SecretServiceVaultTest, ItemHasTheSharedShape) {
  ASSERT_EQ(describe(vault_.write(service_, USER, "shared." + service_, "{\"v\":1}")), "ok");
  auto items = raw_items(true);
  ASSERT_EQ(items.size(), 1u);
  SecretItem* item = items[0];

  gchar* label = secret_item_get_label(item);
  EXPECT_EQ(std::string(label), "shared." + service_);
  g_free(label);

  GHashTable* attrs = secret_item_get_attributes(item);
  // The service, the username, the schema name and the write counter. The lookups below would not
  // notice a fifth attribute, so the number is checked as well.
  EXPECT_EQ(g_hash_table_size(attrs), 4u);
  EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attrs, "service")), service_.c_str());
  EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attrs, "username")), USER);
  EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attrs, "xdg:schema")), VAULT_SCHEMA_NAME);
  // Attributes are texts, so the counter is stored as one. It is 1 because nothing was stored
  // under this service before.
  EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attrs, "write_count")), "1");
  g_hash_table_unref(attrs);

  SecretValue* value = secret_item_get_secret(item);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(secret_value_get_content_type(value), "text/plain");
  EXPECT_STREQ(secret_value_get_text(value), "{\"v\":1}");
  secret_value_unref(value);

  // In the default collection.
  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  // "default" is an alias. Looking it up gives the real collection, so the path comparison holds
  // whatever that keyring is called.
  SecretCollection* def = secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &err);
  ASSERT_NE(def, nullptr);
  const std::string collection_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(def));
  const std::string item_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
  // added slash keeps a collection ending in "login" from matching an item in "login2".
  EXPECT_EQ(item_path.rfind(collection_path + "/", 0), 0u) << item_path;
  g_object_unref(def);
  g_object_unref(service);
  unref_all(items);
}

// The peer's item has another schema name and no write counter, and neither may keep the vault
// from finding it.
TEST_F(SecretServiceVaultTest, ReadsAndRemovesAnItemStoredByAnotherApplication) {
  GError* err = nullptr;
  ASSERT_TRUE(secret_password_store_sync(&PEER_SCHEMA, SECRET_COLLECTION_DEFAULT, "peer", "from-peer", nullptr, &err,
                                         "service", service_.c_str(), "username", USER, nullptr));
  EXPECT_EQ(describe(vault_.read(service_, USER)), "value: from-peer");
  const auto removed = vault_.remove(service_, USER);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  // Asked of the service directly, since "none" from the vault could also mean that it merely
  // overlooked the peer's item.
  auto items = raw_items(false);
  EXPECT_TRUE(items.empty());
  unref_all(items);
}

// Two writers that both store in the same second: the Secret Service keeps
// modification times in whole seconds, so only the write counter tells
// which item is the newer one, and a store replaces every item found by
// the two attributes, not only one with exactly its own attributes.
TEST_F(SecretServiceVaultTest, StoreReplacesEveryMatchingItem) {
  GError* err = nullptr;
  ASSERT_TRUE(secret_password_store_sync(&PEER_SCHEMA, SECRET_COLLECTION_DEFAULT, "peer", "from-peer", nullptr, &err,
                                         "service", service_.c_str(), "username", USER, nullptr));
  // The first round has to replace the peer's item, which has a different set of attributes; the
  // second has to replace the vault's own, whose counter is another number.
  for (const char* secret : {"first", "second"}) {
    SCOPED_TRACE(secret);
    ASSERT_EQ(describe(vault_.write(service_, USER, "shared." + service_, secret)), "ok");
    // Must come before the vault reads: a read removes older items itself and would hide a store
    // that left them behind.
    expect_only_item(secret);
    EXPECT_EQ(describe(vault_.read(service_, USER)), std::string("value: ") + secret);
  }
}

// Items that writers which do not clean up left behind: the newest is read
// (by modification time, then by write counter, where the seconds tie) and
// the others are removed.
TEST_F(SecretServiceVaultTest, ReadTakesTheNewestOfSeveralItemsAndRemovesTheRest) {
  // Stored without a schema: attributes exactly as given.
  const auto store = [&](const char* secret, std::optional<const char*> count) {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("service"), service_.data());
    g_hash_table_insert(attrs, const_cast<char*>("username"), const_cast<char*>(USER));
    // Counters 9 and 8 make the attributes differ, so the second store adds an item and does not
    // replace the first. The check for two items depends on this.
    if (count) g_hash_table_insert(attrs, const_cast<char*>("write_count"), const_cast<char*>(*count));
    GError* err = nullptr;
    const bool stored =
        secret_password_storev_sync(nullptr, attrs, SECRET_COLLECTION_DEFAULT, secret, secret, nullptr, &err);
    g_hash_table_unref(attrs);
    if (err != nullptr) g_error_free(err);
    return stored;
  };

  {
    SCOPED_TRACE("same second, the newer stored first");
    // The two must share their second for the counter to decide; a run that
    // crosses a second boundary is tried again.
    bool same_second = false;
    for (int attempt = 0; attempt < 5 && !same_second; ++attempt) {
      (void)vault_.remove(service_, USER);
      // The higher counter goes in first, so a vault that simply took the item stored last would
      // read "older" and fail.
      ASSERT_TRUE(store("newer", "9"));
      ASSERT_TRUE(store("older", "8"));
      auto items = raw_items(false);
      ASSERT_EQ(items.size(), 2u);
      same_second = secret_item_get_modified(items[0]) == secret_item_get_modified(items[1]);
      unref_all(items);
    }
    // If no attempt stayed within one second, the test fails here. Going on would let the
    // modification time decide, and then "older" would be the right answer.
    ASSERT_TRUE(same_second);
    EXPECT_EQ(describe(vault_.read(service_, USER)), "value: newer");
    // Nothing was written since the two stores, so it was the read above that removed the other
    // item.
    expect_only_item("newer");
    EXPECT_EQ(describe(vault_.read(service_, USER)), "value: newer");
  }
  {
    SCOPED_TRACE("an item without a counter stored a second later");
    (void)vault_.remove(service_, USER);
    ASSERT_TRUE(store("counted", "5"));
    // More than a full second, so the whole-second times differ wherever the first store fell:
    // 10.0 becomes 11.1 and 10.95 becomes 12.05. The later time must then win over the counter 5.
    std::this_thread::sleep_for(1100ms);
    ASSERT_TRUE(store("uncounted", std::nullopt));
    EXPECT_EQ(describe(vault_.read(service_, USER)), "value: uncounted");
    expect_only_item("uncounted");
  }
  {
    SCOPED_TRACE("the next store counts on from the highest counter");
    (void)vault_.remove(service_, USER);
    ASSERT_TRUE(store("a", "41"));
    // A counter that is not a number must neither stop the write nor take part in the maximum, so
    // 41 is the highest and the new item gets 42.
    ASSERT_TRUE(store("b", "not a number"));
    ASSERT_EQ(describe(vault_.write(service_, USER, "shared." + service_, "c")), "ok");
    auto items = raw_items(false);
    ASSERT_EQ(items.size(), 1u);
    GHashTable* attrs = secret_item_get_attributes(items[0]);
    EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attrs, "write_count")), "42");
    g_hash_table_unref(attrs);
    unref_all(items);
  }
}

TEST_F(SecretServiceVaultTest, SecretThatIsNotUtf8IsAnError) {
  GError* err = nullptr;
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), service_.data());
  g_hash_table_insert(attrs, const_cast<char*>("username"), const_cast<char*>(USER));
  // The length is given because these are bytes and not text. 0xFF and 0xFE never occur in UTF-8,
  // and the binary store call below passes them on unchecked.
  SecretValue* value = secret_value_new("{\xFF\xFE}", 4, "text/plain");
  ASSERT_TRUE(secret_password_storev_binary_sync(&PEER_SCHEMA, attrs, SECRET_COLLECTION_DEFAULT, "peer", value, nullptr,
                                                 &err));
  secret_value_unref(value);
  g_hash_table_unref(attrs);

  const auto read = vault_.read(service_, USER);
  // The item exists, so reporting "none" would be wrong; the caller has to learn that it cannot be
  // read.
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message.find("UTF-8"), std::string::npos);
}

// The record functions work on a vault of their own from system_vault. Reading the same item
// through vault_ then shows that both use the same service and user and that the secret is exactly
// the encoded record.
TEST_F(SecretServiceVaultTest, SharedRecordThroughTheSystemVault) {
  SigninContext ctx;
  ctx.service = service_;
  ctx.user = USER;
  ctx.vault = platform::system_vault(VAULT_SCHEMA_NAME);
  auto none = load_shared_record(ctx);
  ASSERT_TRUE(none) << none.error().message;
  // No record is a success without a value, not a failure.
  EXPECT_FALSE(*none);

  const auto record = make_shared_record("user-1", "abcdefghijklmnop");
  ASSERT_TRUE(store_shared_record(ctx, encode_shared_record(*record)));
  auto loaded = load_shared_record(ctx);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, record);
  EXPECT_EQ(describe(vault_.read(service_, USER)), "value: " + encode_shared_record(*record));

  ASSERT_TRUE(delete_shared_record(ctx));
  EXPECT_FALSE(*load_shared_record(ctx));
  // A second deletion finds nothing and still has to succeed.
  EXPECT_TRUE(delete_shared_record(ctx));
}

// Every case must end with an error line, well before the watchdog.
TEST(SecretServiceVaultFailures, NoUsableBusIsAPromptError) {
  test::TempDir tmp;
  const std::string hung_socket = (tmp.path() / "hung.sock").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", hung_socket.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);  // accepts into the backlog, never answers

  const char* display = std::getenv("DISPLAY");
  using Env = std::map<std::string, std::optional<std::string>>;
  struct Case {
    const char* what;
    Env env;
    const char* expect;  // part of the error text
  };
  // XDG_RUNTIME_DIR is changed along with the address because GLib otherwise looks for a bus
  // socket in that folder. The temporary folder holds none by that name.
  const Case cases[] = {
      {"no bus, no display",
       {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}, {"DISPLAY", std::nullopt}},
       "no D-Bus session bus"},
      // With a display, GLib would ask dbus-launch for a bus, which can block.
      {"no bus, a display",
       {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"XDG_RUNTIME_DIR", tmp.path().string()},
        {"DISPLAY", display ? std::optional<std::string>(display) : std::optional<std::string>(":0")}},
       "no D-Bus session bus"},
      {"address asking for an auto-launched bus", {{"DBUS_SESSION_BUS_ADDRESS", "autolaunch:"}}, "auto-launched"},
      {"address pointing nowhere",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp.path() / "none").string()}, {"DISPLAY", std::nullopt}},
       ""},
      {"bus that never answers",
       {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + hung_socket}, {CHILD_TIMEOUT_ENV, "300"}},
       "did not answer within 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Env env = c.env;
    // Turns the process that run_self starts into a child. The cases list only what they change;
    // the rest of the environment is inherited.
    env[CHILD_ENV] = "read";
    const auto started = std::chrono::steady_clock::now();
    const auto child = run_self(env);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(child.finished) << "the vault hung";
    EXPECT_EQ(child.out.rfind("read: error: ", 0), 0u) << child.out;
    EXPECT_NE(child.out.find(c.expect), std::string::npos) << child.out;
    // Far below the vault's own 5 s limit: these fail without waiting.
    EXPECT_LT(took, 4s);
  }
  ::close(listener);
}

// A real dbus-daemon of the test's own: one that can start no service, and
// one whose policy lets no reply through, so that the connection is taken
// but its first call never answered (GDBus waits 25 s for that one and
// cannot be cancelled).
TEST(SecretServiceVaultFailures, BusWithoutAnAnsweringSecretServiceIsAPromptError) {
  struct Case {
    const char* what;
    const char* policy;
    const char* expect;
  };
  // The first policy also allows receiving, so the bus's own error, which names the missing
  // service, gets back to the child. Without such a rule the child hears nothing, and its limit of
  // 300 ms decides.
  const Case cases[] = {
      {"no Secret Service on the bus",
       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>" "<allow own=\"*\"/>",
       "org.freedesktop.secrets"},
      {"bus that lets no reply through", "<allow send_destination=\"*\"/><allow own=\"*\"/>",
       "did not answer within 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir tmp;
    const fs::path config = tmp.path() / "bus.conf";
    // With "unix:dir=" the daemon picks a socket name inside the folder, so the address is not
    // known beforehand; dbus-run-session passes it to the child. The configuration names no
    // service folders, so nothing can be started on demand.
    test::write_file(
        config,
        std::string(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus " "Configuration 1.0//EN\" \"http://www.freedesktop.org/" "standards/dbus/1.0/busconfig.dtd\">\n" "<busconfig><type>session</type><listen>unix:dir=") +
            tmp.path().string() + "</listen><auth>EXTERNAL</auth><policy context=\"default\">" + c.policy +
            "</policy></busconfig>\n");
    const auto started = std::chrono::steady_clock::now();
    // The command becomes "dbus-run-session --config-file=... -- <this binary>". The wrapper
    // starts the daemon, runs what follows the dashes and ends the daemon afterwards.
    const auto child = run_self({{CHILD_ENV, "read"}, {CHILD_TIMEOUT_ENV, "300"}},
                                {"dbus-run-session", "--config-file=" + config.string(), "--"});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(child.finished) << "the vault hung";
    EXPECT_EQ(child.out.rfind("read: error: ", 0), 0u) << child.out;
    EXPECT_NE(child.out.find(c.expect), std::string::npos) << child.out;
    EXPECT_LT(took, 5s);  // not the 25 s of a D-Bus call's own time-out
  }
}

TEST(SecretServiceVaultFailures, LockedKeyringIsAnErrorWithoutAPrompt) {
  // A session of its own (bus, keyring, display), since a locked keyring
  // cannot be unlocked again here without a prompt.
  const auto child = run_self({{CHILD_ENV, "locked"}, {"DORVO_IN_SESSION", std::nullopt}},
                              {"bash", DORVO_SOURCE_DIR "/tools/session.sh"});
  ASSERT_TRUE(child.finished) << "the vault hung";
  // Matched as one text, so the item was stored and the lock took effect directly after it. Only
  // then do the errors below come from the lock.
  EXPECT_NE(child.out.find("setup: ok\nlock: ok\n"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("read: error: the keyring that holds the credential is locked"), std::string::npos)
      << child.out;
  EXPECT_NE(child.out.find("write: error: the default keyring is locked"), std::string::npos) << child.out;
  EXPECT_NE(child.out.find("remove: error: "), std::string::npos) << child.out;
}

}  // namespace
}  // namespace dorvo::signin
