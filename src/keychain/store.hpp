#pragma once
// The secret store: one map of secrets saved as compact JSON, cut into chunks of
// CREDENTIAL_LIMIT_BYTES bytes, written into one of two slots ("store.<slot>.<index>") and made
// current by the manifest under "store". A save either replaces the whole map or leaves the
// previous one current. Nothing here is ever logged: keys, values and error texts hold secrets.
//
// A store that cannot be made into a map (a missing chunk, a manifest or map that does not parse,
// an invalid manifest) is set aside: it reads as empty and the next write stores afresh (removing
// its items), so the host can sign in again. That is said once, in a Warn line that names nothing stored. A read that
// could not be done (the service failed, a keyring stayed locked, no answer in time) is an error,
// never an empty store, and a command that meets one writes nothing. `keychain_clear` and a save
// of an empty map remove every item of the service the backend finds, counted or not.
//
// The four commands take STORE_LOCK for their whole length and choose their backend on every
// call (OVERLAY_KEYCHAIN_MEMORY=1: process memory, otherwise the Secret Service). Any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "keychain/manifest.hpp"
#include "keychain/secret_backend.hpp"
#include "support/result.hpp"

namespace dorvane_lib::keychain {

using SecretMap = std::unordered_map<std::string, std::string>;

extern std::mutex STORE_LOCK;

inline constexpr const char* LOG_TARGET = "dorvane_lib::keychain";
inline constexpr const char* STORE_SET_ASIDE_WARNING =
    "the secret store was damaged and is set aside: it reads as empty, and the next write stores afresh";

inline constexpr const char* MANIFEST_ACCOUNT = "store";
std::string chunk_account(std::uint64_t slot, std::uint64_t index);  // "store.1.2"

// The commands, for the application identifier `service`.
Result<std::optional<std::string>> keychain_get(const std::string& service, const std::string& key);
Status keychain_set(const std::string& service, const std::string& key, const std::string& value);
Status keychain_remove(const std::string& service, const std::string& key);
Status keychain_clear(const std::string& service);

// True exactly when OVERLAY_KEYCHAIN_MEMORY holds "1"; read afresh on every call.
bool use_memory_store();
std::unique_ptr<SecretBackend> open_backend(const std::string& service);

// The commands' bodies on a given backend; the caller holds STORE_LOCK.
Result<std::optional<std::string>> keychain_get(SecretBackend& backend, const std::string& key);
Status keychain_set(SecretBackend& backend, const std::string& key, const std::string& value);
Status keychain_remove(SecretBackend& backend, const std::string& key);
Status keychain_clear(SecretBackend& backend);

// nullopt when no manifest is stored.
Result<std::optional<Manifest>> read_manifest(SecretBackend& backend);
Status write_manifest(SecretBackend& backend, const Manifest& manifest);
// Removes chunks [from, to) of `slot`; stops at the first failure.
Status delete_slot(SecretBackend& backend, std::uint64_t slot, std::uint64_t from, std::uint64_t to);
// Every account of the service, where the backend can list them (read_all); nullopt otherwise.
using Listing = std::optional<std::vector<std::string>>;

// The current map; empty without a manifest and, with the Warn above, for a damaged store. Fails
// only when a read fails. Reads the manifest and the chunks from one read_all where the backend
// has it, and then lists the service's accounts in `present`.
Result<SecretMap> load(SecretBackend& backend, Listing* present = nullptr);
// Writes `map` into the inactive slot, commits it in the manifest, then removes the old slot;
// over a damaged manifest it writes slot 0 afresh. An empty map removes every chunk the manifest
// counts and the manifest itself (only the manifest when it does not parse). Given the accounts
// `present` before it, it removes as well every one of them that the new manifest does not count
// (an empty map: all of them), so nothing of an earlier map stays behind.
Status save(SecretBackend& backend, const SecretMap& map, const Listing& present = std::nullopt);

}  // namespace dorvane_lib::keychain
