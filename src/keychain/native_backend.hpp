#pragma once
// Credentials in the desktop's Secret Service (libsecret): one item per account in the default
// collection, with the attributes "service" and "account" and the bytes as an opaque secret, so
// a chunk that ends inside a UTF-8 character is stored unchanged. Errors are the Secret
// Service's own descriptions. A call blocks until the service answers, at most `timeout`
// (a keyring waiting for an unlock prompt nobody answers would otherwise hold it for ever);
// then it fails with secret_service_timeout_error. An unlock prompt is never dismissed: it stays
// up for the host to answer after the call has given up on it. Every call that meets a locked
// keyring (a read, a write into the default collection, a removal) unlocks it through the one
// shared unlock first; one that cannot fails with its error, never as if nothing was there.

#include <chrono>
#include <string>

#include "keychain/secret_backend.hpp"

namespace dorvane_lib::keychain {

inline constexpr std::chrono::milliseconds SECRET_CALL_TIMEOUT_MS{25'000};

// A call whose keyring stayed locked: its unlock was refused or the prompt dismissed.
inline constexpr const char* KEYRING_LOCKED_ERROR = "the keyring holding the secret store stayed locked";

// A read that meets an unlock prompt which an earlier call stopped waiting for: the prompt
// stays up for the host, and the read fails at once.
inline constexpr const char* KEYRING_PROMPT_STANDING_ERROR = "the keyring's unlock prompt still waits for an answer";

// "the secret service did not answer within 25 s"
std::string secret_service_timeout_error(std::chrono::milliseconds timeout);

// Opens the connection to the Secret Service and its transfer session, which the process keeps,
// so that the first command does not wait for them. A failure is left for that command to meet.
void open_secret_service(std::chrono::milliseconds timeout = SECRET_CALL_TIMEOUT_MS);

class NativeBackend final : public SecretBackend {
 public:
  explicit NativeBackend(std::string service, std::chrono::milliseconds timeout = SECRET_CALL_TIMEOUT_MS);

  Result<std::optional<std::string>> read(const std::string& account) override;
  Status write(const std::string& account, std::string_view bytes) override;
  Status remove(const std::string& account) override;
  // One search for the service's items, then their attributes and secrets asked together: two
  // round trips to the service instead of two for each credential read (two more when locked
  // items are unlocked).
  std::optional<Result<Credentials>> read_all() override;

 private:
  std::string service_;
  std::chrono::milliseconds timeout_;
};

}  // namespace dorvane_lib::keychain
