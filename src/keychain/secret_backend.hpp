#pragma once
// Where the secret store keeps its credentials: one credential per account, all bound to the
// service the backend was opened for.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace dorvane_lib::keychain {

// The largest credential the store writes; its chunks are exactly this big but the last.
inline constexpr std::size_t CREDENTIAL_LIMIT_BYTES = 2560;

// Credentials by account.
using Credentials = std::map<std::string, std::string, std::less<>>;

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // The credential's bytes; nullopt when the account holds none.
  virtual Result<std::optional<std::string>> read(const std::string& account) = 0;
  // Creates the credential or replaces its bytes.
  virtual Status write(const std::string& account, std::string_view bytes) = 0;
  // Removing an absent credential succeeds.
  virtual Status remove(const std::string& account) = 0;
  // Every credential of the service at once, as `read` would answer each, for a backend whose
  // reads are each a round trip to the credential store; nullopt when it reads only by account.
  virtual std::optional<Result<Credentials>> read_all() { return std::nullopt; }
};

}  // namespace dorvane_lib::keychain
