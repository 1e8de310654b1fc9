/*
 * Stores a map of string secrets as one JSON text, cut into chunks that each go under an account
 * of their own, beside a manifest that names the current one of two slots and counts the chunks in
 * each. A change loads the whole map, edits it in memory and saves it whole to the other slot;
 * rewriting the manifest is what switches readers over. Where the backend can read everything at
 * once, the load also yields a listing of accounts, from which the save removes leftovers. The
 * overloads taking a service name hold STORE_LOCK throughout; those taking a backend lock nothing,
 * so their callers must serialise them.
 */
#include "keychain/store.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string_view>

#include "keychain/memory_backend.hpp"
#include "keychain/native_backend.hpp"
#include "support/format.hpp"
#include "support/log.hpp"

namespace dorvane_lib::keychain {

// Not recursive: code that already holds it must call the overloads taking a backend, since those
// taking a service name lock it again.
std::mutex STORE_LOCK;

namespace {

using nlohmann::json;

// The longest JSON text one slot can hold, with each chunk full. `save` checks it before the first
// write, so a chunk count never passes MAX_CHUNKS_PER_SLOT.
constexpr std::uint64_t MAX_MAP_BYTES = MAX_CHUNKS_PER_SLOT * CREDENTIAL_LIMIT_BYTES;

std::atomic<bool> DAMAGE_REPORTED{false};

// `exchange` returns the earlier value, so of several threads that meet a damaged store at once
// just one logs, and the process stays quiet afterwards.
void report_damage() {
  if (!DAMAGE_REPORTED.exchange(true)) log_warn(LOG_TARGET, STORE_SET_ASIDE_WARNING);
}

Result<std::string> serialise_map(const SecretMap& map) {
  json object = json::object();
  for (const auto& [key, value] : map) object[key] = value;
  // `dump` throws on a string that is not valid UTF-8. Such a value fails the save here, before
  // anything was written.
  try {
    return object.dump();
  } catch (const json::exception& error) {
    return make_error(error.what());
  }
}

// One value that is not a string fails the whole map. Empty input is a parse error too, not an
// empty map: an empty store is told by its absent manifest.
Result<SecretMap> parse_map(const std::string& bytes) {
  json document;
  try {
    document = json::parse(bytes);
  } catch (const json::exception& error) {
    return make_error(error.what());
  }
  if (!document.is_object()) return make_error("keychain map is not a JSON object");
  SecretMap map;
  for (const auto& [key, value] : document.items()) {
    if (!value.is_string()) return make_error("keychain map holds a value that is not a string");
    map.emplace(key, value.get<std::string>());
  }
  return map;
}

using ReadCredential = std::function<Result<std::optional<std::string>>(const std::string& account)>;

// Parses but does not validate: a caller must check `manifest_is_valid` before it uses `active` as
// an index.
Result<std::optional<Manifest>> read_manifest_with(const ReadCredential& read) {
  auto bytes = read(MANIFEST_ACCOUNT);
  if (!bytes) return make_error(bytes.error());
  if (!bytes->has_value()) return std::optional<Manifest>();
  auto manifest = parse_manifest(**bytes);
  if (!manifest) return make_error(manifest.error());
  return std::optional<Manifest>(*manifest);
}

// A map that cannot be made of what the backend answered (a manifest that does not parse or is
// invalid, a missing chunk, chunks that are not a map) sets `damaged`; a failed read does not.
Result<SecretMap> load_with(const ReadCredential& read, bool& damaged) {
  damaged = false;
  auto bytes = read(MANIFEST_ACCOUNT);
  if (!bytes) return make_error(bytes.error());
  // Without a manifest the store is empty, even if chunk items are still there.
  if (!bytes->has_value()) return SecretMap();
  auto manifest = parse_manifest(**bytes);
  // Validity comes before the loop below, which indexes `chunks` by `active`.
  if (!manifest || !manifest_is_valid(*manifest)) {
    damaged = true;
    return make_error(manifest ? std::string(MANIFEST_INVALID) : manifest.error());
  }
  const Manifest& current = *manifest;
  std::string buffer;
  for (std::uint64_t index = 0; index < current.chunks[current.active]; ++index) {
    auto chunk = read(chunk_account(current.active, index));
    if (!chunk) return make_error(chunk.error());
    if (!chunk->has_value()) {
      damaged = true;
      return make_error(support::format("keychain store is missing chunk {}", index));
    }
    // Chunks are joined before parsing because a cut can fall inside a JSON token or a UTF-8
    // character.
    buffer += **chunk;
  }
  auto map = parse_map(buffer);
  if (!map) damaged = true;
  return map;
}

// Removes what the manifest counts (clamped, so a damaged manifest is still cleared). The
// manifest goes after the inactive slot and before the active one: until it goes the previous
// map stays readable, afterwards the store reads as empty; a failure never leaves a manifest
// that names a removed chunk.
Status erase_store(SecretBackend& backend, const Manifest& manifest) {
  // An `active` of 7, say, is taken as 0, which makes slot 1 the inactive one; both indexes stay
  // within the two slots.
  const std::uint64_t active = manifest.active <= 1 ? manifest.active : 0;
  const std::uint64_t inactive = ~active & 1;
  auto slot_range = [&](std::uint64_t slot) { return std::min(manifest.chunks[slot], MAX_CHUNKS_PER_SLOT); };
  if (auto status = delete_slot(backend, inactive, 0, slot_range(inactive)); !status) return status;
  if (auto status = backend.remove(MANIFEST_ACCOUNT); !status) return status;
  return delete_slot(backend, active, 0, slot_range(active));
}

// Removes every account the search listed, counted by the manifest or not, in erase_store's
// order: the manifest's current chunks last, after the manifest.
Status erase_listed(SecretBackend& backend, const std::vector<std::string>& present,
                    const std::optional<Manifest>& manifest) {
  // Stays empty without a valid manifest; then each listed chunk goes in the first pass, ahead of
  // the manifest.
  std::set<std::string, std::less<>> current;
  if (manifest && manifest_is_valid(*manifest)) {
    for (std::uint64_t index = 0; index < manifest->chunks[manifest->active]; ++index) {
      current.insert(chunk_account(manifest->active, index));
    }
  }
  bool has_manifest = false;
  for (const auto& account : present) {
    if (account == MANIFEST_ACCOUNT) {
      has_manifest = true;
    } else if (!current.contains(account)) {
      if (auto status = backend.remove(account); !status) return status;
    }
  }
  if (has_manifest) {
    if (auto status = backend.remove(MANIFEST_ACCOUNT); !status) return status;
  }
  for (const auto& account : present) {
    if (!current.contains(account)) continue;
    if (auto status = backend.remove(account); !status) return status;
  }
  return {};
}

}  // namespace

std::string chunk_account(std::uint64_t slot, std::uint64_t index) {
  return support::format("store.{}.{}", slot, index);
}

bool use_memory_store() {
  const char* value = std::getenv("OVERLAY_KEYCHAIN_MEMORY");
  return value != nullptr && std::string_view(value) == "1";
}

std::unique_ptr<SecretBackend> open_backend(const std::string& service) {
  if (use_memory_store()) return std::make_unique<MemoryBackend>(service);
  return std::make_unique<NativeBackend>(service);
}

Result<std::optional<Manifest>> read_manifest(SecretBackend& backend) {
  return read_manifest_with([&](const std::string& account) { return backend.read(account); });
}

Status write_manifest(SecretBackend& backend, const Manifest& manifest) {
  return backend.write(MANIFEST_ACCOUNT, serialise_manifest(manifest));
}

// Covers `from` up to but not including `to`, and does nothing when `from` is not below `to`. With
// 3 new chunks where 5 were, `save` passes 3 and 5, and chunks 3 and 4 go. Absent chunks count as
// removed, so a run that stopped at a failure can be repeated.
Status delete_slot(SecretBackend& backend, std::uint64_t slot, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t index = from; index < to; ++index) {
    auto status = backend.remove(chunk_account(slot, index));
    if (!status) return status;
  }
  return {};
}

Result<SecretMap> load_checked(SecretBackend& backend, bool& damaged, Listing* present) {
  // A listing left without a value means "not known"; one that is present but empty means the
  // backend holds nothing.
  if (present) present->reset();
  if (auto taken = backend.read_all()) {
    damaged = false;
    if (!*taken) return make_error(taken->error());
    const Credentials& credentials = **taken;
    if (present) {
      present->emplace();
      for (const auto& [account, bytes] : credentials) (*present)->push_back(account);
    }
    // Answers each read from the snapshot just taken, so the manifest and its chunks come from the
    // same search.
    return load_with(
        [&](const std::string& account) -> Result<std::optional<std::string>> {
          auto it = credentials.find(account);
          if (it == credentials.end()) return std::optional<std::string>();
          return std::optional<std::string>(it->second);
        },
        damaged);
  }
  return load_with([&](const std::string& account) { return backend.read(account); }, damaged);
}

Result<SecretMap> load(SecretBackend& backend, Listing* present) {
  bool damaged = false;
  auto map = load_checked(backend, damaged, present);
  // A failed read stays an error. Passed off as an empty map, it would let the next `save` replace
  // secrets that were merely unreachable.
  if (map || !damaged) return map;
  report_damage();
  return SecretMap();
}

// `map` is the complete new content, not a change to it: a key missing from it is gone afterwards.
Status save(SecretBackend& backend, const SecretMap& map, const Listing& present) {
  auto manifest_bytes = backend.read(MANIFEST_ACCOUNT);
  if (!manifest_bytes) return make_error(manifest_bytes.error());
  std::optional<Manifest> stored;
  if (manifest_bytes->has_value()) {
    auto parsed = parse_manifest(**manifest_bytes);
    if (parsed) {
      stored = *parsed;
    } else if (map.empty() && !present) {
      // Nothing to go by but the manifest itself.
      return backend.remove(MANIFEST_ACCOUNT);
    }
  }
  // An empty map is stored as no manifest at all, never as a chunk holding an empty object.
  if (map.empty()) {
    if (present) return erase_listed(backend, *present, stored);
    if (!stored) return {};
    return erase_store(backend, *stored);
  }
  // A damaged manifest counts as none: the map is stored afresh from slot 0, and what the old
  // manifest counted is never read again.
  if (stored && !manifest_is_valid(*stored)) stored.reset();

  auto bytes = serialise_map(map);
  if (!bytes) return make_error(bytes.error());
  if (bytes->size() > MAX_MAP_BYTES) {
    return make_error(
        support::format("keychain map of {} bytes exceeds the {}-byte store limit", bytes->size(), MAX_MAP_BYTES));
  }
  // Rounds up: 2560 bytes give 1 chunk, 2561 give 2, and 6000 give 3 (2560, 2560 and 880).
  const std::uint64_t count = (bytes->size() + CREDENTIAL_LIMIT_BYTES - 1) / CREDENTIAL_LIMIT_BYTES;

  Manifest manifest;
  // With no usable manifest both slots stay 0, and their being equal skips the clean-up of an old
  // slot below.
  std::uint64_t old_slot = 0;
  std::uint64_t new_slot = 0;
  if (stored) {
    manifest = *stored;
    old_slot = manifest.active;
    new_slot = ~old_slot & 1;
  }
  // What this save leaves or removes itself; the rest of a listing is left over.
  std::set<std::string, std::less<>> settled{MANIFEST_ACCOUNT};
  if (present) {
    // The larger count covers both the chunks written and the surplus deleted: 2 new over 5 old
    // settles indexes 0 to 4.
    for (std::uint64_t index = 0; index < std::max(count, manifest.chunks[new_slot]); ++index) {
      settled.insert(chunk_account(new_slot, index));
    }
    if (old_slot != new_slot) {
      for (std::uint64_t index = 0; index < manifest.chunks[old_slot]; ++index) {
        settled.insert(chunk_account(old_slot, index));
      }
    }
  }

  // With a valid stored manifest these writes touch just the inactive slot, so a failure here
  // leaves the previous map readable.
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::string_view chunk =
        std::string_view(*bytes).substr(index * CREDENTIAL_LIMIT_BYTES, CREDENTIAL_LIMIT_BYTES);
    auto status = backend.write(chunk_account(new_slot, index), chunk);
    if (!status) return status;
  }
  // Chunks an earlier, longer map left in this slot.
  if (auto status = delete_slot(backend, new_slot, count, manifest.chunks[new_slot]); !status) return status;

  // The old slot's count stays in this first manifest. If deleting its chunks fails, a later save
  // still knows how many to clear.
  manifest.chunks[new_slot] = count;
  manifest.active = new_slot;
  if (auto status = write_manifest(backend, manifest); !status) return status;  // the new map is current
  // From here on an error no longer means the old map is kept: the new one is already current.
  if (old_slot != new_slot) {
    if (auto status = delete_slot(backend, old_slot, 0, manifest.chunks[old_slot]); !status) return status;
    manifest.chunks[old_slot] = 0;
    if (auto status = write_manifest(backend, manifest); !status) return status;
  }
  // Items no manifest counts any more: the chunks of a store set aside, or of a save that failed.
  if (present) {
    for (const auto& account : *present) {
      if (settled.contains(account)) continue;
      if (auto status = backend.remove(account); !status) return status;
    }
  }
  return {};
}

// A damaged store answers like an empty one, with no value instead of an error.
Result<std::optional<std::string>> keychain_get(SecretBackend& backend, const std::string& key) {
  auto map = load(backend);
  if (!map) return make_error(map.error());
  auto it = map->find(key);
  if (it == map->end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status keychain_set(SecretBackend& backend, const std::string& key, const std::string& value) {
  Listing present;
  auto map = load(backend, &present);
  if (!map) return make_error(map.error());
  (*map)[key] = value;
  return save(backend, *map, present);
}

// An absent key is no error, and the map is saved again all the same. Removing the last key
// empties the map, so `save` erases the manifest and chunks.
Status keychain_remove(SecretBackend& backend, const std::string& key) {
  Listing present;
  auto map = load(backend, &present);
  if (!map) return make_error(map.error());
  map->erase(key);
  return save(backend, *map, present);
}

// Every item the backend lists goes, whatever the manifest counts; a listing that fails (a
// locked keyring) fails the clear.
Status keychain_clear(SecretBackend& backend) {
  auto taken = backend.read_all();
  // Without a listing, `save` with an empty map falls back on what the manifest counts.
  if (!taken) return save(backend, SecretMap());
  if (!*taken) return make_error(taken->error());
  std::vector<std::string> present;
  std::optional<Manifest> manifest;
  for (const auto& [account, bytes] : **taken) {
    present.push_back(account);
    if (account != MANIFEST_ACCOUNT) continue;
    // A manifest that does not parse is still listed and removed; it just marks no chunks as
    // current.
    if (auto parsed = parse_manifest(bytes)) manifest = *parsed;
  }
  return erase_listed(backend, present, manifest);
}

Result<std::optional<std::string>> keychain_get(const std::string& service, const std::string& key) {
  std::lock_guard lock(STORE_LOCK);
  // The temporary backend lives until the call has returned and is destroyed before the lock is
  // released.
  return keychain_get(*open_backend(service), key);
}

Status keychain_set(const std::string& service, const std::string& key, const std::string& value) {
  std::lock_guard lock(STORE_LOCK);
  return keychain_set(*open_backend(service), key, value);
}

Status keychain_remove(const std::string& service, const std::string& key) {
  std::lock_guard lock(STORE_LOCK);
  return keychain_remove(*open_backend(service), key);
}

Status keychain_clear(const std::string& service) {
  std::lock_guard lock(STORE_LOCK);
  return keychain_clear(*open_backend(service));
}

}  // namespace dorvane_lib::keychain
