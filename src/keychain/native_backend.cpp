#include "keychain/native_backend.hpp"

// The calls on item paths (search, unlock, secrets of many items) sit in libsecret's "unstable"
// part, unchanged since 0.7.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "support/format.hpp"

namespace dorvane_lib::keychain {

namespace {

// Items are found by their attributes, whatever schema name another tool stored them with.
const SecretSchema SCHEMA = {"com.kestrevo.dorvane.SecretStore",
                             SECRET_SCHEMA_DONT_MATCH_NAME,
                             {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                              {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                              {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                             0,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};

constexpr const char* CONTENT_TYPE = "application/octet-stream";

Error take_error(GError* error) {
  Error result{error->message ? error->message : "Secret Service error"};
  g_error_free(error);
  return result;
}

// Cancels the call it guards once `timeout` has passed without it finishing.
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::milliseconds timeout)
      : ends_at_(std::chrono::steady_clock::now() + timeout),
        cancellable_(g_cancellable_new()),
        watcher_([this] { watch(); }) {}
  ~CallDeadline() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
    watcher_.join();
    g_object_unref(cancellable_);
  }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  std::chrono::steady_clock::time_point ends_at() const { return ends_at_; }
  // Turns the cancellation this deadline caused into the timeout error.
  Error error_of(GError* error, std::chrono::milliseconds timeout) const {
    if (g_cancellable_is_cancelled(cancellable_)) {
      g_error_free(error);
      return Error{secret_service_timeout_error(timeout)};
    }
    return take_error(error);
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, ends_at_, [this] { return finished_; })) g_cancellable_cancel(cancellable_);
  }

  std::chrono::steady_clock::time_point ends_at_;
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  std::thread watcher_;  // last: it reads the members above
};

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct PathsFree {
  void operator()(gchar** paths) const { g_strfreev(paths); }
};
struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Paths = std::unique_ptr<gchar*, PathsFree>;
using Table = std::unique_ptr<GHashTable, TableUnref>;

std::vector<std::string> path_list(gchar* const* paths) {
  std::vector<std::string> list;
  for (auto* path = paths; path != nullptr && *path != nullptr; ++path) list.emplace_back(*path);
  return list;
}

std::vector<const gchar*> path_array(const std::vector<std::string>& paths) {
  std::vector<const gchar*> array;
  for (const auto& path : paths) array.push_back(path.c_str());
  array.push_back(nullptr);
  return array;
}

// An unlock that may show the desktop's prompt. It runs without a cancellable on a thread of its
// own: cancelling it would dismiss the prompt over D-Bus, which makes gnome-keyring-daemon abort
// (and libsecret then never ends the cancelled call). A caller stops waiting at its deadline and
// the prompt stays up for the host to answer. One unlock stands at a time: a caller that comes
// while one stands waits for that one instead of prompting again, unless an earlier caller has
// already given up on it: then the prompt waits for the host, and the caller fails at once.
struct StandingUnlock {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  bool given_up = false;
  std::vector<std::string> unlocked;
  std::optional<Error> error;
};

std::mutex standing_mutex;
std::shared_ptr<StandingUnlock> standing_unlock;

std::shared_ptr<StandingUnlock> start_unlock(SecretService* service, const std::vector<std::string>& paths) {
  auto unlock = std::make_shared<StandingUnlock>();
  g_object_ref(service);
  std::thread([service, paths, unlock] {
    auto array = path_array(paths);
    gchar** now_unlocked = nullptr;
    GError* error = nullptr;
    secret_service_unlock_dbus_paths_sync(service, array.data(), nullptr, &now_unlocked, &error);
    const Paths now_unlocked_paths(now_unlocked);
    g_object_unref(service);
    {
      std::lock_guard lock(unlock->mutex);
      if (error) unlock->error = take_error(error);
      unlock->unlocked = path_list(now_unlocked);
      unlock->done = true;
    }
    unlock->answered.notify_all();
  }).detach();
  return unlock;
}

// The paths the unlock made available, or its error; the timeout error when it was not answered
// by `deadline`. Joining a standing unlock of other paths answers whether the keyring opened:
// those paths are then unlocked without a prompt.
Result<std::vector<std::string>> unlock_paths(SecretService* service, const std::vector<std::string>& paths,
                                              std::chrono::steady_clock::time_point deadline,
                                              std::chrono::milliseconds timeout) {
  std::shared_ptr<StandingUnlock> unlock;
  bool joined = false;
  {
    std::lock_guard lock(standing_mutex);
    if (standing_unlock) {
      std::lock_guard state(standing_unlock->mutex);
      if (!standing_unlock->done && standing_unlock->given_up) return Error{KEYRING_PROMPT_STANDING_ERROR};
      joined = !standing_unlock->done;
    }
    if (joined) {
      unlock = standing_unlock;
    } else {
      unlock = standing_unlock = start_unlock(service, paths);
    }
  }
  {
    std::unique_lock lock(unlock->mutex);
    if (!unlock->answered.wait_until(lock, deadline, [&] { return unlock->done; })) {
      unlock->given_up = true;
      return Error{secret_service_timeout_error(timeout)};
    }
    if (unlock->error) return *unlock->error;
    if (!joined) return unlock->unlocked;
    if (unlock->unlocked.empty()) return std::vector<std::string>();
  }
  return unlock_paths(service, paths, deadline, timeout);
}

// Asynchronous calls made together on a main context of this thread's own, and waited for
// together. Every call ends (answered, failed or cancelled) before the batch is gone.
class CallBatch {
 public:
  CallBatch() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~CallBatch() {
    wait();
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  CallBatch(const CallBatch&) = delete;
  CallBatch& operator=(const CallBatch&) = delete;

  void started() { ++pending_; }
  // Keeps the first failure; takes ownership of `error`.
  void finished(GError* error) {
    --pending_;
    if (error && !error_)
      error_ = error;
    else if (error)
      g_error_free(error);
  }
  // The first failure, handed to the caller, or nullptr.
  GError* wait() {
    while (pending_ > 0) g_main_context_iteration(context_, TRUE);
    return std::exchange(error_, nullptr);
  }

 private:
  GMainContext* context_;
  int pending_ = 0;
  GError* error_ = nullptr;
};

// The item's "account" attribute, asked of the service that holds the item.
struct AttributeRequest {
  CallBatch* batch;
  std::string path;
  std::optional<std::string> account;
};

void on_attributes(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<AttributeRequest*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    if (g_variant_is_of_type(boxed, G_VARIANT_TYPE("a{ss}"))) {
      const gchar* account = nullptr;
      if (g_variant_lookup(boxed, "account", "&s", &account)) request->account = account;
    }
    g_variant_unref(boxed);
    g_variant_unref(reply);
  }
  request->batch->finished(error);
}

void ask_attributes(SecretService* service, AttributeRequest& request, GCancellable* cancellable) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  request.batch->started();
  g_dbus_connection_call(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), request.path.c_str(),
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable, on_attributes, &request);
}

// Secrets by item path.
struct SecretsRequest {
  CallBatch* batch;
  SecretService* service;
  Table secrets;
};

void on_secrets(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<SecretsRequest*>(data);
  GError* error = nullptr;
  request->secrets.reset(secret_service_get_secrets_for_dbus_paths_finish(request->service, result, &error));
  request->batch->finished(error);
}

void ask_secrets(SecretsRequest& request, const std::vector<std::string>& paths, GCancellable* cancellable) {
  request.batch->started();
  auto array = path_array(paths);
  secret_service_get_secrets_for_dbus_paths(request.service, array.data(), cancellable, on_secrets, &request);
}

// The items the search finds, the open ones and the locked ones apart. A keyring loaded locked
// from disk matches an account by its hash, so its items are found too.
struct Found {
  std::vector<std::string> unlocked;
  std::vector<std::string> locked;
};

// Every item of `name`, or of its `account` only; nullopt and `error` set when the search failed.
std::optional<Found> search(SecretService* service, const std::string& name, const std::string* account,
                            GCancellable* cancellable, GError** error) {
  Table attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(name.c_str()));
  if (account) g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(account->c_str()));
  gchar** found_unlocked = nullptr;
  gchar** found_locked = nullptr;
  secret_service_search_for_dbus_paths_sync(service, &SCHEMA, attributes.get(), cancellable, &found_unlocked,
                                            &found_locked, error);
  const Paths unlocked_paths(found_unlocked);
  const Paths locked_paths(found_locked);
  if (*error) return std::nullopt;
  return Found{path_list(unlocked_paths.get()), path_list(locked_paths.get())};
}

// Opens the default collection through the shared unlock when it is locked. Without a default
// collection there is nothing to open.
Status open_default_collection(SecretService* service, const CallDeadline& deadline,
                               std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  gchar* found = secret_service_read_alias_dbus_path_sync(service, "default", deadline.cancellable(), &error);
  if (error) return deadline.error_of(error, timeout);
  if (found == nullptr) return {};
  const std::string collection(found);
  g_free(found);

  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), collection.c_str(),
      "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, deadline.cancellable(), &error);
  if (error) return deadline.error_of(error, timeout);
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  const bool locked = g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(boxed);
  g_variant_unref(boxed);
  g_variant_unref(reply);
  if (!locked) return {};

  auto now_unlocked = unlock_paths(service, {collection}, deadline.ends_at(), timeout);
  if (!now_unlocked) return Error{now_unlocked.error()};
  if (now_unlocked->empty()) return Error{KEYRING_LOCKED_ERROR};
  return {};
}

}  // namespace

std::string secret_service_timeout_error(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  if (ms % 1000 == 0) return support::format("the secret service did not answer within {} s", ms / 1000);
  return support::format("the secret service did not answer within {} ms", ms);
}

void open_secret_service(std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  CallDeadline deadline(timeout);
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &error);
  if (error) g_error_free(error);
  if (service) g_object_unref(service);
}

NativeBackend::NativeBackend(std::string service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

// The first unlocked item of the account, else its first locked one once unlocked (which may
// show the desktop's unlock prompt). A refused or dismissed unlock is an error, not an absence.
Result<std::optional<std::string>> NativeBackend::read(const std::string& account) {
  GError* error = nullptr;
  CallDeadline deadline(timeout_);
  GCancellable* cancellable = deadline.cancellable();
  std::unique_ptr<SecretService, ObjectUnref> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error));
  if (error) return deadline.error_of(error, timeout_);

  Table attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
  g_hash_table_insert(attributes.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  gchar** found_unlocked = nullptr;
  gchar** found_locked = nullptr;
  secret_service_search_for_dbus_paths_sync(service.get(), &SCHEMA, attributes.get(), cancellable, &found_unlocked,
                                            &found_locked, &error);
  const Paths unlocked_paths(found_unlocked);
  const Paths locked_paths(found_locked);
  if (error) return deadline.error_of(error, timeout_);
  const auto unlocked = path_list(unlocked_paths.get());
  const auto locked = path_list(locked_paths.get());
  if (unlocked.empty() && locked.empty()) return std::optional<std::string>();

  const std::string path = unlocked.empty() ? locked.front() : unlocked.front();
  const auto unlock = [&]() -> Status {
    auto now_unlocked = unlock_paths(service.get(), {path}, deadline.ends_at(), timeout_);
    if (!now_unlocked) return Error{now_unlocked.error()};
    if (now_unlocked->empty()) return Error{KEYRING_LOCKED_ERROR};
    return {};
  };
  if (unlocked.empty()) {
    if (auto opened = unlock(); !opened) return Error{opened.error()};
  }
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_service_get_secret_for_dbus_path_sync(service.get(), path.c_str(), cancellable, &error));
  if (error) return deadline.error_of(error, timeout_);
  // Found open, then locked before its secret was asked for: unlocked as a locked one is.
  if (!value && !unlocked.empty()) {
    if (auto opened = unlock(); !opened) return Error{opened.error()};
    value.reset(secret_service_get_secret_for_dbus_path_sync(service.get(), path.c_str(), cancellable, &error));
    if (error) return deadline.error_of(error, timeout_);
  }
  if (!value) return Error{KEYRING_LOCKED_ERROR};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(bytes, length));
}

// As a lookup by account does, each account is read from its first unlocked item, else from its
// first locked one once that is unlocked (which may show the desktop's unlock prompt). A keyring
// loaded locked from disk shows only hashed attributes of its items, so a locked item whose
// account is hidden is unlocked too, and its attributes asked again. An item found but not read
// fails the read: the store never reads as empty while it holds something.
std::optional<Result<Credentials>> NativeBackend::read_all() {
  GError* error = nullptr;
  CallDeadline deadline(timeout_);
  GCancellable* cancellable = deadline.cancellable();
  std::unique_ptr<SecretService, ObjectUnref> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error));
  if (error) return Result<Credentials>(deadline.error_of(error, timeout_));

  auto found = search(service.get(), service_, nullptr, cancellable, &error);
  if (!found) return Result<Credentials>(deadline.error_of(error, timeout_));
  const auto& [unlocked, locked] = *found;
  if (unlocked.empty() && locked.empty()) return Result<Credentials>(Credentials());

  // The accounts of every item and the secrets of the unlocked ones, asked together.
  std::vector<AttributeRequest> accounts;
  SecretsRequest secrets;
  {
    CallBatch batch;
    for (const auto& path : unlocked) accounts.push_back({&batch, path, std::nullopt});
    for (const auto& path : locked) accounts.push_back({&batch, path, std::nullopt});
    for (auto& request : accounts) ask_attributes(service.get(), request, cancellable);
    secrets = {&batch, service.get(), nullptr};
    if (!unlocked.empty()) ask_secrets(secrets, unlocked, cancellable);
    error = batch.wait();
  }
  if (error) return Result<Credentials>(deadline.error_of(error, timeout_));

  const auto sources = [&] {
    std::map<std::string, std::string, std::less<>> source;  // account -> the path it is read from
    for (const auto& request : accounts) {
      if (request.account && !source.contains(*request.account)) source.emplace(*request.account, request.path);
    }
    return source;
  };
  const auto given = [](const SecretsRequest& request, const std::string& path) {
    return request.secrets && g_hash_table_contains(request.secrets.get(), path.c_str());
  };
  // The locked items read from or whose account is hidden, and the open ones locked again before
  // their secrets were given.
  std::vector<std::string> to_unlock;
  std::vector<std::size_t> hidden;
  {
    const auto source = sources();
    for (std::size_t index = 0; index < accounts.size(); ++index) {
      const auto& request = accounts[index];
      const bool was_locked = index >= unlocked.size();
      if (!request.account) {
        if (!was_locked) continue;  // open, and not an item of an account
        hidden.push_back(index);
        to_unlock.push_back(request.path);
      } else if (source.at(*request.account) == request.path && (was_locked || !given(secrets, request.path))) {
        to_unlock.push_back(request.path);
      }
    }
  }

  // An item whose unlock was refused or dismissed fails the read, as its lookup does.
  SecretsRequest unlocked_secrets;
  if (!to_unlock.empty()) {
    auto now_unlocked = unlock_paths(service.get(), to_unlock, deadline.ends_at(), timeout_);
    if (!now_unlocked) return Result<Credentials>(Error{now_unlocked.error()});
    if (now_unlocked->size() < to_unlock.size()) return Result<Credentials>(Error{KEYRING_LOCKED_ERROR});
    CallBatch batch;
    for (const auto index : hidden) {
      accounts[index].batch = &batch;
      ask_attributes(service.get(), accounts[index], cancellable);
    }
    unlocked_secrets = {&batch, service.get(), nullptr};
    ask_secrets(unlocked_secrets, *now_unlocked, cancellable);
    error = batch.wait();
    if (error) return Result<Credentials>(deadline.error_of(error, timeout_));
  }

  Credentials credentials;
  for (const auto& [account, path] : sources()) {
    auto* value =
        static_cast<SecretValue*>(secrets.secrets ? g_hash_table_lookup(secrets.secrets.get(), path.c_str()) : nullptr);
    if (value == nullptr && unlocked_secrets.secrets) {
      value = static_cast<SecretValue*>(g_hash_table_lookup(unlocked_secrets.secrets.get(), path.c_str()));
    }
    // Locked again after its unlock.
    if (value == nullptr) return Result<Credentials>(Error{KEYRING_LOCKED_ERROR});
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    credentials.emplace(account, std::string(bytes, length));
  }
  return Result<Credentials>(std::move(credentials));
}

// libsecret's own store unlocks a locked collection with a prompt under the call's cancellable,
// which dismisses it at the deadline: the default collection is opened first through the one
// shared unlock, and the item written only once it is open.
Status NativeBackend::write(const std::string& account, std::string_view bytes) {
  GError* error = nullptr;
  CallDeadline deadline(timeout_);
  GCancellable* cancellable = deadline.cancellable();
  {
    std::unique_ptr<SecretService, ObjectUnref> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error));
    if (error) return deadline.error_of(error, timeout_);
    if (auto opened = open_default_collection(service.get(), deadline, timeout_); !opened) return opened;
  }
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), CONTENT_TYPE));
  const std::string label = service_ + " " + account;
  secret_password_store_binary_sync(&SCHEMA, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), cancellable,
                                    &error, "service", service_.c_str(), "account", account.c_str(), nullptr);
  if (error) return deadline.error_of(error, timeout_);
  return {};
}

// Every item of the account, the locked ones once unlocked: an item that stays locked fails the
// removal instead of being left behind unseen.
Status NativeBackend::remove(const std::string& account) {
  GError* error = nullptr;
  CallDeadline deadline(timeout_);
  GCancellable* cancellable = deadline.cancellable();
  std::unique_ptr<SecretService, ObjectUnref> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error));
  if (error) return deadline.error_of(error, timeout_);
  auto found = search(service.get(), service_, &account, cancellable, &error);
  if (!found) return deadline.error_of(error, timeout_);
  auto [paths, locked] = std::move(*found);
  if (!locked.empty()) {
    auto now_unlocked = unlock_paths(service.get(), locked, deadline.ends_at(), timeout_);
    if (!now_unlocked) return Error{now_unlocked.error()};
    if (now_unlocked->size() < locked.size()) return Error{KEYRING_LOCKED_ERROR};
    paths.insert(paths.end(), locked.begin(), locked.end());
  }
  for (const auto& path : paths) {
    secret_service_delete_item_dbus_path_sync(service.get(), path.c_str(), cancellable, &error);
    if (error) return deadline.error_of(error, timeout_);
  }
  return {};
}

}  // namespace dorvane_lib::keychain
