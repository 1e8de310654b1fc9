#pragma once
// Where the secret store keeps its credentials: one credential per account, all bound to the
// service the backend was opened for.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace dorvane_lib::keychain {

// The largest credential the store writes; its chunks are exactly this big but the last.
inline constexpr std::size_t CREDENTIAL_LIMIT_BYTES = 2560;

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // The credential's bytes; nullopt when the account holds none.
  virtual Result<std::optional<std::string>> read(const std::string& account) = 0;
  // Creates the credential or replaces its bytes.
  virtual Status write(const std::string& account, std::string_view bytes) = 0;
  // Removing an absent credential succeeds.
  virtual Status remove(const std::string& account) = 0;
};

}  // namespace dorvane_lib::keychain
