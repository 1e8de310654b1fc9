#include "keychain/native_backend.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace dorvane_lib::keychain {

namespace {

// Items are found by their attributes, whatever schema name another tool stored them with.
const SecretSchema SCHEMA = {
    "com.kestrevo.dorvane.SecretStore",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

constexpr const char* CONTENT_TYPE = "application/octet-stream";

Error take_error(GError* error) {
  Error result{error->message ? error->message : "Secret Service error"};
  g_error_free(error);
  return result;
}

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

}  // namespace

NativeBackend::NativeBackend(std::string service) : service_(std::move(service)) {}

Result<std::optional<std::string>> NativeBackend::read(const std::string& account) {
  GError* error = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
      &SCHEMA, nullptr, &error, "service", service_.c_str(), "account", account.c_str(), nullptr));
  if (error) return take_error(error);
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
  secret_password_store_binary_sync(&SCHEMA, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                    nullptr, &error, "service", service_.c_str(), "account",
                                    account.c_str(), nullptr);
  if (error) return take_error(error);
  return {};
}

Status NativeBackend::remove(const std::string& account) {
  GError* error = nullptr;
  // FALSE without an error means there was nothing to remove.
  secret_password_clear_sync(&SCHEMA, nullptr, &error, "service", service_.c_str(), "account",
                             account.c_str(), nullptr);
  if (error) return take_error(error);
  return {};
}

}  // namespace dorvane_lib::keychain
