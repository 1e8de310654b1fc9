#pragma once
// Credentials in the desktop's Secret Service (libsecret): one item per account in the default
// collection, with the attributes "service" and "account" and the bytes as an opaque secret, so
// a chunk that ends inside a UTF-8 character is stored unchanged. Errors are the Secret
// Service's own descriptions. Calls block until the service answers.

#include <string>

#include "keychain/secret_backend.hpp"

namespace dorvane_lib::keychain {

class NativeBackend final : public SecretBackend {
 public:
  explicit NativeBackend(std::string service);

  Result<std::optional<std::string>> read(const std::string& account) override;
  Status write(const std::string& account, std::string_view bytes) override;
  Status remove(const std::string& account) override;

 private:
  std::string service_;
};

}  // namespace dorvane_lib::keychain
