#pragma once
// Credentials in process memory, selected by OVERLAY_KEYCHAIN_MEMORY=1; lost at exit.

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "keychain/secret_backend.hpp"

namespace dorvane_lib::keychain {

// Process-wide contents, keyed by (service, account). Taken inside each operation only, so the
// lock order is always STORE_LOCK before MEMORY.
struct MemoryCredentials {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::string> entries;
};
extern MemoryCredentials MEMORY;

class MemoryBackend final : public SecretBackend {
 public:
  explicit MemoryBackend(std::string service) : service_(std::move(service)) {}

  Result<std::optional<std::string>> read(const std::string& account) override;
  // Refuses more than CREDENTIAL_LIMIT_BYTES with "secret of {} bytes exceeds the {}-byte
  // credential limit".
  Status write(const std::string& account, std::string_view bytes) override;
  Status remove(const std::string& account) override;

 private:
  std::string service_;
};

}  // namespace dorvane_lib::keychain
