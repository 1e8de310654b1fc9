#include "keychain/native_backend.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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
      : cancellable_(g_cancellable_new()), watcher_([this, timeout] { watch(timeout); }) {}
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
  // Turns the cancellation this deadline caused into the timeout error.
  Error error_of(GError* error, std::chrono::milliseconds timeout) const {
    if (g_cancellable_is_cancelled(cancellable_)) {
      g_error_free(error);
      return Error{secret_service_timeout_error(timeout)};
    }
    return take_error(error);
  }

 private:
  void watch(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return finished_; })) g_cancellable_cancel(cancellable_);
  }

  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  std::thread watcher_;  // last: it reads the members above
};

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

}  // namespace

std::string secret_service_timeout_error(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  if (ms % 1000 == 0) return support::format("the secret service did not answer within {} s", ms / 1000);
  return support::format("the secret service did not answer within {} ms", ms);
}

NativeBackend::NativeBackend(std::string service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

Result<std::optional<std::string>> NativeBackend::read(const std::string& account) {
  GError* error = nullptr;
  CallDeadline deadline(timeout_);
  std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
      &SCHEMA, deadline.cancellable(), &error, "service", service_.c_str(), "account", account.c_str(), nullptr));
  if (error) return deadline.error_of(error, timeout_);
  if (!value) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(bytes, length));
}

Status NativeBackend::write(const std::string& account, std::string_view bytes) {
  std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), CONTENT_TYPE));
  const std::string label = service_ + " " + account;
  GError* error = nullptr;
  CallDeadline deadline(timeout_);
  secret_password_store_binary_sync(&SCHEMA, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                    deadline.cancellable(), &error, "service", service_.c_str(), "account",
                                    account.c_str(), nullptr);
  if (error) return deadline.error_of(error, timeout_);
  return {};
}

Status NativeBackend::remove(const std::string& account) {
  GError* error = nullptr;
  CallDeadline deadline(timeout_);
  // FALSE without an error means there was nothing to remove.
  secret_password_clear_sync(&SCHEMA, deadline.cancellable(), &error, "service", service_.c_str(), "account",
                             account.c_str(), nullptr);
  if (error) return deadline.error_of(error, timeout_);
  return {};
}

}  // namespace dorvane_lib::keychain
