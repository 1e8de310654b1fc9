/*
 * Keeps credentials in one process-wide map shared by all MemoryBackend objects and keyed by
 * service and account. Each operation locks the map only for its own duration, so a read followed
 * by a write is not one atomic step.
 */
#include "keychain/memory_backend.hpp"

#include "support/format.hpp"

namespace dorvane_lib::keychain {

MemoryCredentials MEMORY;

Result<std::optional<std::string>> MemoryBackend::read(const std::string& account) {
  std::lock_guard lock(MEMORY.mutex);
  auto it = MEMORY.entries.find({service_, account});
  // An absent account is a success without a value, distinct from a stored empty secret.
  if (it == MEMORY.entries.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryBackend::write(const std::string& account, std::string_view bytes) {
  if (bytes.size() > CREDENTIAL_LIMIT_BYTES) {
    return make_error(support::format("secret of {} bytes exceeds the {}-byte credential limit", bytes.size(),
                                      CREDENTIAL_LIMIT_BYTES));
  }
  std::lock_guard lock(MEMORY.mutex);
  MEMORY.entries[{service_, account}] = std::string(bytes);
  return {};
}

Status MemoryBackend::remove(const std::string& account) {
  std::lock_guard lock(MEMORY.mutex);
  // Erasing an absent account does nothing and still succeeds.
  MEMORY.entries.erase({service_, account});
  return {};
}

}  // namespace dorvane_lib::keychain
