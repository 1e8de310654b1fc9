/*
 * Checks how a map of secrets is kept as JSON, cut into chunks of at most 2560 bytes in one of two
 * slots, with a manifest in the account "store" that names the active slot and counts the chunks
 * of both. A save fills the other slot, commits by writing the manifest, removes the old slot's
 * chunks and then writes the manifest again with the old count at zero. Commands run on in-memory
 * backends whose contents are compared afterwards; a recording wrapper is put around them where
 * the order of steps matters or one step has to fail. The last tests cover the process-memory
 * backend and the environment variable that selects it.
 */
#include "keychain/store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "fault_sweep.hpp"
#include "keychain/memory_backend.hpp"
#include "recording_backend.hpp"
#include "support/recording_log.hpp"
#include "support/scoped_env.hpp"

namespace dorvane_lib::keychain {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace keychain::test_support;

// A serialised {"k":"<value>"} is 8 bytes plus the value.
std::string value_for_map_of(std::size_t bytes) { return std::string(bytes - 8, 'v'); }

// Saves once per key, so on an empty store the number of keys decides the slot in use at the end:
// one key leaves the map in slot 0, two leave it in slot 1.
void put(SecretBackend& store, const SecretMap& map) {
  for (const auto& [key, value] : map) ASSERT_TRUE(keychain_set(store, key, value).ok());
}

TEST(Manifest, ReadsBothFormsAndRefusesMalformedOnes) {
  struct Case {
    const char* stored;
    bool ok;
    // Only the beginning is compared, because a syntax error goes on with the JSON library's own
    // text.
    const char* error_start;
  };
  // The accepted forms all mean active slot 1 with counts 0 and 3, so one pair of checks serves
  // them. Key order is free and unknown keys are skipped: the "active" nested in "extra" is
  // neither taken for the real one nor counted as a repeat. Types are strict, so 1.0 is refused
  // although its value is whole.
  const Case cases[] = {
      {R"({"active":1,"chunks":[0,3]})", true, ""},
      {R"([1,[0,3]])", true, ""},
      {R"({"chunks":[0,3],"extra":{"active":7},"active":1})", true, ""},
      {R"({"chunks":[0,3]})", false, "manifest: missing key \"active\""},
      {R"({"active":1})", false, "manifest: missing key \"chunks\""},
      {R"({"active":1,"chunks":[0,3],"active":0})", false, "manifest: repeated key \"active\""},
      {R"({"active":-1,"chunks":[0,3]})", false, "manifest: \"active\" is not"},
      {R"({"active":1.0,"chunks":[0,3]})", false, "manifest: \"active\" is not"},
      {R"({"active":"1","chunks":[0,3]})", false, "manifest: \"active\" is not"},
      {R"({"active":1,"chunks":[0,3,4]})", false, "manifest: \"chunks\" is not"},
      {R"({"active":1,"chunks":[0,-3]})", false, "manifest: \"chunks\" is not"},
      {R"({"active":1,"chunks":3})", false, "manifest: \"chunks\" is not"},
      {R"([1,[0,3],2])", false, "manifest: expected an array of two"},
      {R"("store")", false, "manifest: expected an object or an array"},
      {R"({"active":1,)", false, "[json.exception.parse_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto manifest = parse_manifest(c.stored);
    ASSERT_EQ(manifest.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(manifest->active, 1u);
      EXPECT_THAT(manifest->chunks, ElementsAre(0u, 3u));
    } else {
      EXPECT_THAT(manifest.error(), StartsWith(c.error_start));
    }
  }
}

// Removing or clearing on an empty store succeeds without creating a manifest. An absent key in a
// store that does hold a map is different: there the remove saves the map again.
TEST(Store, EmptyStoreAnswersNullAndWritesNothing) {
  MapBackend map;
  RecordingBackend store(map);
  auto value = keychain_get(store, "absent");
  ASSERT_TRUE(value.ok());
  EXPECT_FALSE(value->has_value());
  EXPECT_TRUE(keychain_remove(store, "absent").ok());
  EXPECT_TRUE(keychain_clear(store).ok());
  EXPECT_THAT(store.changes(), IsEmpty());
  EXPECT_THAT(map.credentials, IsEmpty());
}

TEST(Store, SavesFollowTheTwoSlotSteps) {
  struct Case {
    const char* name;
    SecretMap before;
    std::function<Status(SecretBackend&)> command;
    // The writes and removals in the order they must happen; reads are not listed.
    std::vector<std::string> changes;
    std::map<std::string, std::string> at_rest;  // credentials other than chunk contents
  };
  // The value is 3 * 2560 - 28 = 7652 bytes. Beside {"a":"1"} under the key "big" it has 18 bytes
  // of JSON around it, which makes a map of 7670 bytes: above two chunks (5120) and within three
  // (7680).
  const std::string three_chunks = value_for_map_of(3 * CREDENTIAL_LIMIT_BYTES - 20);
  // Take the second set: slot 0 holds the map, so store.1.0 is written while the old map is still
  // intact. The first manifest write makes slot 1 active and still counts slot 0, store.0.0 is
  // removed, and the second write brings the counts to [0,1]. The first save has no old slot to
  // remove and needs one manifest write. Emptying the store removes the manifest before the chunk,
  // so no manifest is ever left pointing at a missing chunk.
  const Case cases[] = {
      {"first set on an empty store",
       {},
       [](SecretBackend& s) { return keychain_set(s, "a", "1"); },
       {"write store.0.0", "write store"},
       {{"store", R"({"active":0,"chunks":[1,0]})"}, {"store.0.0", R"({"a":"1"})"}}},
      {"second set alternates the slot",
       {{"a", "1"}},
       [](SecretBackend& s) { return keychain_set(s, "b", "2"); },
       {"write store.1.0", "write store", "remove store.0.0", "write store"},
       {{"store", R"({"active":1,"chunks":[0,1]})"}, {"store.1.0", R"({"a":"1","b":"2"})"}}},
      {"shrinking from three chunks to one",
       {{"a", "1"}, {"big", three_chunks}},
       [](SecretBackend& s) { return keychain_remove(s, "big"); },
       {"write store.0.0", "write store", "remove store.1.0", "remove store.1.1", "remove store.1.2", "write store"},
       {{"store", R"({"active":0,"chunks":[1,0]})"}, {"store.0.0", R"({"a":"1"})"}}},
      {"removing an absent key still rewrites the map",
       {{"a", "1"}},
       [](SecretBackend& s) { return keychain_remove(s, "absent"); },
       {"write store.1.0", "write store", "remove store.0.0", "write store"},
       {{"store", R"({"active":1,"chunks":[0,1]})"}, {"store.1.0", R"({"a":"1"})"}}},
      {"removing the only key empties the store",
       {{"a", "1"}},
       [](SecretBackend& s) { return keychain_remove(s, "a"); },
       {"remove store", "remove store.0.0"},
       {}},
      {"clear does not load",
       {{"a", "1"}},
       [](SecretBackend& s) { return keychain_clear(s); },
       {"remove store", "remove store.0.0"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapBackend map;
    // Filled through the bare map, so that the preparing saves do not show up in the recorded
    // changes.
    put(map, c.before);
    RecordingBackend store(map);
    ASSERT_TRUE(c.command(store).ok());
    EXPECT_EQ(store.changes(), c.changes);
    EXPECT_EQ(map.credentials, c.at_rest);
  }
}

TEST(Store, ChunksAreCutByBytes) {
  struct Case {
    std::size_t map_bytes;
    std::vector<std::size_t> chunk_sizes;
  };
  // One byte over the limit opens a second chunk holding that byte alone; a map of exactly 2560
  // bytes stays in one.
  const Case cases[] = {
      {CREDENTIAL_LIMIT_BYTES, {2560}},
      {CREDENTIAL_LIMIT_BYTES + 1, {2560, 1}},
      {2 * CREDENTIAL_LIMIT_BYTES + 7, {2560, 2560, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map_bytes);
    MapBackend map;
    // The key must be one byte long for value_for_map_of to give a map of exactly the size asked
    // for.
    ASSERT_TRUE(keychain_set(map, "k", value_for_map_of(c.map_bytes)).ok());
    std::vector<std::size_t> sizes;
    // The first save on an empty store goes to slot 0; its chunks are numbered from 0 without
    // gaps, so the first missing number ends the count.
    for (std::size_t i = 0; map.credentials.count(chunk_account(0, i)); ++i) {
      sizes.push_back(map.credentials[chunk_account(0, i)].size());
    }
    EXPECT_EQ(sizes, c.chunk_sizes);
  }
}

TEST(Store, MultiByteCharacterSplitAcrossChunksReadsBack) {
  // {"k":" is 6 bytes, so value byte 2553 is map byte 2559, the last of chunk 0.
  const std::string value = std::string(2553, 'a') + "\xC3\xA9" + "\xE2\x82\xAC" + std::string(10, 'b');
  MapBackend map;
  ASSERT_TRUE(keychain_set(map, "k", value).ok());
  // The two bytes of one UTF-8 character end up in different chunks, so neither chunk is valid
  // text by itself. Reading has to join the chunks before it parses them.
  EXPECT_EQ(map.credentials["store.0.0"].back(), '\xC3');
  EXPECT_EQ(map.credentials["store.0.1"].front(), '\xA9');
  auto read = keychain_get(map, "k");
  ASSERT_TRUE(read.ok()) << read.error();
  // The first star opens the result, the second the optional inside it.
  EXPECT_EQ(**read, value);
}

// A store that cannot be made into a map reads as empty and is stored afresh.
TEST(Store, DamagedStoreIsSetAsideAndStoresAfresh) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> credentials;
  };
  // Each entry breaks a different rule. Slots are 0 and 1, so active 2 is out of range. A slot
  // holds at most 1024 chunks, so 1025 is damage even when it stands for the inactive slot and the
  // active one reads well. The count 18446744073709551615 is the largest 64-bit value and has to
  // be refused as a number, not tried chunk by chunk. Zero chunks in the active slot is damage
  // too, since even an empty map takes the two bytes {}.
  const Case cases[] = {
      {"missing chunk",
       {{"store", R"({"active":0,"chunks":[2,0]})"}, {"store.0.0", R"({"a":)"}}},
      {"active slot out of range", {{"store", R"({"active":2,"chunks":[1,1]})"}}},
      {"absurd chunk count",
       {{"store", R"({"active":0,"chunks":[18446744073709551615,0]})"}}},
      {"count of the inactive slot absurd",
       {{"store", R"({"active":0,"chunks":[1,1025]})"}, {"store.0.0", "{}"}}},
      {"map is not JSON",
       {{"store", R"({"active":0,"chunks":[1,0]})"}, {"store.0.0", "{nope"}}},
      {"no chunks", {{"store", R"({"active":0,"chunks":[0,0]})"}}},
      {"map value is not a string",
       {{"store", R"({"active":0,"chunks":[1,0]})"}, {"store.0.0", R"({"a":1})"}}},
      {"manifest is not JSON", {{"store", "garbage"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapBackend map;
    map.credentials = c.credentials;
    RecordingBackend store(map);
    auto get = keychain_get(store, "a");
    ASSERT_TRUE(get.ok()) << get.error();
    EXPECT_EQ(*get, std::nullopt);
    EXPECT_THAT(store.changes(), IsEmpty());
    // A get never repairs: the damaged items stay as they were until a command that changes the
    // store comes along.
    EXPECT_EQ(map.credentials, c.credentials);

    // Sign-in stores afresh, and what it stored reads back.
    ASSERT_TRUE(keychain_set(store, "a", "1").ok());
    // The second set has to load what the first one stored; were the store still taken for
    // damaged, "a" would be lost here.
    ASSERT_TRUE(keychain_set(store, "b", "2").ok());
    EXPECT_EQ(*keychain_get(store, "a"), "1");
    EXPECT_EQ(*keychain_get(store, "b"), "2");
    ASSERT_TRUE(keychain_remove(store, "a").ok());
    EXPECT_EQ(*keychain_get(store, "b"), "2");
    ASSERT_TRUE(keychain_clear(store).ok());
    EXPECT_EQ(*keychain_get(store, "b"), std::nullopt);
    // Only the manifest is asked about. Chunks the damaged manifest did not count may stay on this
    // backend, which does not list its items.
    EXPECT_FALSE(map.credentials.contains("store"));
  }

  // A remove or a clear of the damaged store empties it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each command gets its own copy of the damage, since the first would already have emptied the
    // store for the second.
    for (bool clear : {false, true}) {
      MapBackend map;
      map.credentials = c.credentials;
      ASSERT_TRUE((clear ? keychain_clear(map) : keychain_remove(map, "a")).ok());
      EXPECT_FALSE(map.credentials.contains("store"));
      ASSERT_TRUE(keychain_set(map, "a", "1").ok());
      EXPECT_EQ(*keychain_get(map, "a"), "1");
    }
  }
}

// Said once, without anything stored in it; a read that fails is no damage and says nothing.
TEST(Store, ADamagedStoreIsReportedOnce) {
  MapBackend map;
  // The chunk is cut off before its closing quote, so it does not parse. It holds a recognisable
  // key and value, and the exact match on the log line below proves that neither is written there.
  map.credentials = {{"store", R"({"active":0,"chunks":[1,0]})"}, {"store.0.0", R"({"secret-key":"secret-value)"}};
  RecordingBackend failing(map);
  // Makes the read of the manifest itself fail. The get must then return an error and not null, or
  // a passing fault would look like an empty store.
  failing.fail_on = "read store";
  dorvane_lib::test_support::CapturedLog log;
  EXPECT_FALSE(keychain_get(failing, "secret-key").ok());
  EXPECT_THAT(log.lines(), IsEmpty());
  EXPECT_EQ(*keychain_get(map, "secret-key"), std::nullopt);
  // Asked twice on the same damaged store; the second get answers the same and adds no line.
  EXPECT_EQ(*keychain_get(map, "secret-key"), std::nullopt);
  EXPECT_THAT(log.lines(), ElementsAre(std::string("WARN dorvane_lib::keychain: ") + STORE_SET_ASIDE_WARNING));
}

// A keyring whose unlock prompt each read while locked shows, answered from a list; a write to
// it while locked fails.
class LockedKeyring final : public SecretBackend {
 public:
  Result<std::optional<std::string>> read(const std::string& account) override {
    if (!unlocked()) return make_error("the keyring holding the secret store stayed locked");
    return inner.read(account);
  }
  Status write(const std::string& account, std::string_view bytes) override {
    if (!unlocked()) return make_error("locked");
    // Counted only past the lock, so a count of zero means that no change reached the inner
    // backend.
    ++writes;
    return inner.write(account, bytes);
  }
  Status remove(const std::string& account) override {
    if (!unlocked()) return make_error("locked");
    ++writes;
    return inner.remove(account);
  }

  MapBackend inner;
  std::vector<bool> answers;  // the prompts' answers in order: true unlocks
  bool locked = true;
  int writes = 0;

 private:
  // Read, write and remove all pass through here. While locked, each takes the next answer off the
  // front of the list, and an empty list leaves the keyring locked. Once a true has unlocked it,
  // it stays open and no more answers are used.
  bool unlocked() {
    if (locked && !answers.empty()) {
      locked = !answers.front();
      answers.erase(answers.begin());
    }
    return !locked;
  }
};

// The LAN token's save at start meets a refused unlock, the next command an accepted one: the
// sign-in stays, and the token is stored beside it only when asked again.
TEST(Store, ARefusedUnlockThenAnAcceptedOneLosesNothing) {
  LockedKeyring keyring;
  keyring.locked = false;
  const std::string long_token(4000, 'r');  // two chunks
  ASSERT_TRUE(keychain_set(keyring, "auth.refreshToken", long_token).ok());
  ASSERT_TRUE(keychain_set(keyring, "auth.idToken", "id").ok());
  // Snapshot of the sign-in, compared whole after the refusal, so a stray chunk would be noticed
  // as well as a lost one.
  const auto stored = keyring.inner.credentials;
  keyring.locked = true;
  // The preparing saves were counted too, so the counter starts again from zero.
  keyring.writes = 0;

  // The set uses up the false and must stop there. If it took the refusal for an empty store, it
  // would save a map with only the LAN token in it and the sign-in would be gone. If it asked a
  // second time, it would use up the true meant for the get, and its save would go through.
  keyring.answers = {false, true};
  auto refused = keychain_set(keyring, "obs.lanToken", std::string(32, 'a'));
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(keyring.writes, 0);
  EXPECT_EQ(keyring.inner.credentials, stored);

  auto refresh = keychain_get(keyring, "auth.refreshToken");
  ASSERT_TRUE(refresh.ok()) << refresh.error();
  EXPECT_EQ(*refresh, long_token);
  // The get unlocked the keyring but had nothing to write; the refused token is not saved behind
  // the caller's back.
  EXPECT_EQ(keyring.writes, 0);

  // The keyring is open by now, so this save needs no further answer. It moves the long token
  // along with the rest of the map into the other slot.
  ASSERT_TRUE(keychain_set(keyring, "obs.lanToken", std::string(32, 'a')).ok());
  EXPECT_EQ(*keychain_get(keyring, "auth.refreshToken"), long_token);
  EXPECT_EQ(*keychain_get(keyring, "auth.idToken"), "id");
  EXPECT_EQ(*keychain_get(keyring, "obs.lanToken"), std::string(32, 'a'));
}

// Every command on a keyring that stays locked fails and writes nothing.
TEST(Store, ALockedKeyringFailsEveryCommandAndWritesNothing) {
  LockedKeyring keyring;
  keyring.locked = false;
  ASSERT_TRUE(keychain_set(keyring, "auth.refreshToken", "r").ok());
  const auto stored = keyring.inner.credentials;
  keyring.locked = true;
  keyring.writes = 0;
  // One refusal for each of the four commands.
  keyring.answers = {false, false, false, false};
  EXPECT_FALSE(keychain_get(keyring, "auth.refreshToken").ok());
  EXPECT_FALSE(keychain_set(keyring, "obs.lanToken", "t").ok());
  EXPECT_FALSE(keychain_remove(keyring, "auth.refreshToken").ok());
  // Clear has to fail as well: reporting success would tell the caller that the secrets are gone
  // while they are still there.
  EXPECT_FALSE(keychain_clear(keyring).ok());
  EXPECT_EQ(keyring.writes, 0);
  EXPECT_EQ(keyring.inner.credentials, stored);
}

// Items no manifest counts (chunks of a store set aside or of a save that failed midway, another
// tool's item of the service) go with the next save that lists the service's items, and with a
// clear: nothing of an earlier map stays behind.
TEST(Store, ASaveOrAClearLeavesOnlyWhatTheManifestCounts) {
  using Items = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Items credentials;
    std::function<Status(SecretBackend&)> command;
    // Everything the backend may still hold afterwards, strays included, so an item left over
    // fails the comparison.
    Items left;
  };
  // An unreadable manifest counts as an empty map, so the first set starts again in slot 0: it
  // overwrites store.0.0 and removes both chunks of slot 1. In the second case store.0.3 lies
  // beyond slot 0's count of 1 and store.1.2 beyond slot 1's count of 0, so both go. The final
  // clear also takes "other", an account the store never writes.
  const Case cases[] = {
      {"a set over a manifest that does not parse",
       {{"store", "garbage"}, {"store.0.0", R"({"old":)"}, {"store.1.0", "token"}, {"store.1.1", "s"}},
       [](SecretBackend& s) { return keychain_set(s, "k", "v"); },
       {{"store", R"({"active":0,"chunks":[1,0]})"}, {"store.0.0", R"({"k":"v"})"}}},
      {"a remove that keeps a key, with chunks beyond the counts",
       {{"store", R"({"active":0,"chunks":[1,0]})"},
        {"store.0.0", R"({"a":"1","b":"2"})"},
        {"store.0.3", "old"},
        {"store.1.2", "old"}},
       [](SecretBackend& s) { return keychain_remove(s, "a"); },
       {{"store", R"({"active":1,"chunks":[0,1]})"}, {"store.1.0", R"({"b":"2"})"}}},
      {"a remove of the last key",
       {{"store", R"({"active":0,"chunks":[1,0]})"}, {"store.0.0", R"({"a":"1"})"}, {"store.1.4", "old"}},
       [](SecretBackend& s) { return keychain_remove(s, "a"); },
       {}},
      {"a clear over a manifest that does not parse",
       {{"store", "garbage"}, {"store.0.0", "x"}, {"store.1.1", "y"}, {"other", "z"}},
       [](SecretBackend& s) { return keychain_clear(s); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapBackend map;
    // Lets the backend list its items. Chunks that no manifest counts cannot be found by account
    // name, so these cases need the listing.
    map.lists = true;
    map.credentials = c.credentials;
    const auto status = c.command(map);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(map.credentials, c.left);
  }

  // A clear removes the manifest's current chunks last, after the manifest.
  MapBackend map;
  map.lists = true;
  map.credentials = {{"store", R"({"active":1,"chunks":[0,1]})"}, {"store.1.0", "{}"}, {"store.0.7", "old"}};
  RecordingBackend store(map);
  ASSERT_TRUE(keychain_clear(store).ok());
  // The stray goes while the manifest still stands, then the manifest, then the chunk it counted.
  // Stopped at any point, the store holds either the old map in full or no map at all.
  EXPECT_THAT(store.changes(), ElementsAre("remove store.0.7", "remove store", "remove store.1.0"));
}

// A listing that fails (a locked keyring) fails the command, which then removes nothing.
TEST(Store, AFailedListingFailsTheCommandAndChangesNothing) {
  MapBackend map;
  map.lists = true;
  map.credentials = {{"store", R"({"active":0,"chunks":[1,0]})"}, {"store.0.0", R"({"a":"1"})"}, {"store.1.3", "old"}};
  const auto stored = map.credentials;
  // From here on each listing fails with this text, while the items themselves stay in place.
  map.listing_error = "the keyring holding the secret store stayed locked";
  for (const auto& command : std::vector<std::function<Status()>>{
           [&] { return keychain_clear(map); }, [&] { return keychain_remove(map, "a"); },
           [&] { return keychain_set(map, "b", "2"); }}) {
    const auto status = command();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), *map.listing_error);
    // The three commands share one map, so this runs after each of them to show which one changed
    // something.
    EXPECT_EQ(map.credentials, stored);
  }
}

TEST(Store, MapAboveTheStoreLimitIsRefusedAndTheOldMapStays) {
  MapBackend map;
  ASSERT_TRUE(keychain_set(map, "k", "1").ok());
  const auto before = map.credentials;
  // The limit is 1024 chunks of 2560 bytes, 2621440 in all. This map is one byte larger and would
  // need chunk number 1025.
  auto status = keychain_set(map, "k", value_for_map_of(MAX_CHUNKS_PER_SLOT * CREDENTIAL_LIMIT_BYTES + 1));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "keychain map of 2621441 bytes exceeds the 2621440-byte store limit");
  // The size is checked before the first write, so not even the inactive slot has received a
  // chunk.
  EXPECT_EQ(map.credentials, before);
}

TEST(Store, AFaultAtAnyStepLeavesAReadableMap) {
  const std::string two_chunks = value_for_map_of(2 * CREDENTIAL_LIMIT_BYTES);
  const std::string three_chunks = value_for_map_of(3 * CREDENTIAL_LIMIT_BYTES);
  // Builds the step that brings a store to a known state before a run. The returned function keeps
  // its own copy of the map, since it is called long after this call has ended.
  auto prepare = [](SecretMap map, bool twice) {
    return [map, twice](SecretBackend& backend) {
      // Wiping everything removes what an earlier, broken-off run left behind. The cast holds
      // because the store handed to the sweep is a MapBackend.
      static_cast<MapBackend&>(backend).credentials.clear();
      put(backend, map);
      // Saving again moves the map into slot 1.
      if (twice && !map.empty()) {
        // Removing an absent key saves the unchanged map again, and each save changes the slot. On
        // an empty store this would write nothing, hence the test for an empty map.
        ASSERT_TRUE(keychain_remove(backend, "absent").ok());
      }
    };
  };
  // Every case names its preparation, the command, and the map expected before and after it.
  // Between them they start from an empty store and from either slot, and let the number of chunks
  // grow, shrink and fall to zero.
  const SweepCase cases[] = {
      {"first save", prepare({}, false), [](SecretBackend& s) { return keychain_set(s, "a", "1"); }, {}, {{"a", "1"}}},
      {"growing from slot 0",
       prepare({{"a", two_chunks}}, false),
       [&](SecretBackend& s) { return keychain_set(s, "a", three_chunks); },
       {{"a", two_chunks}},
       {{"a", three_chunks}}},
      {"shrinking from slot 1",
       prepare({{"a", three_chunks}}, true),
       [](SecretBackend& s) { return keychain_set(s, "a", "short"); },
       {{"a", three_chunks}},
       {{"a", "short"}}},
      {"removing the last key",
       prepare({{"a", two_chunks}}, true),
       [](SecretBackend& s) { return keychain_remove(s, "a"); },
       {{"a", two_chunks}},
       {}},
      {"clearing",
       prepare({{"a", "1"}, {"b", three_chunks}}, false),
       [](SecretBackend& s) { return keychain_clear(s); },
       {{"a", "1"}, {"b", three_chunks}},
       {}},
  };
  // A backend that lists its items (as the Secret Service does) loads by one listing, and a save
  // removes what the manifest does not count: here a chunk a failed save left behind.
  const auto with_leftover = [](std::function<void(SecretBackend&)> prepare) {
    return [prepare](SecretBackend& backend) {
      prepare(backend);
      // No case uses more than three chunks, so number 9 lies outside each count the manifest can
      // have. It is written after the preparation, which would otherwise wipe it.
      ASSERT_TRUE(backend.write(chunk_account(1, 9), "left over").ok());
    };
  };
  for (bool lists : {false, true}) {
    SCOPED_TRACE(lists ? "listing" : "by account");
    for (const auto& c : cases) {
      MapBackend store;
      store.lists = lists;
      // Without a listing nothing could find the leftover chunk, so these runs go without one.
      if (!lists) {
        sweep_faults(store, c);
        continue;
      }
      SweepCase listed = c;
      listed.prepare = with_leftover(c.prepare);
      sweep_faults(store, listed);
    }
  }
}

TEST(Store, ALeftoverOldSlotIsTrimmedBeforeTheNextCommit) {
  MapBackend map;
  ASSERT_TRUE(keychain_set(map, "a", value_for_map_of(3 * CREDENTIAL_LIMIT_BYTES)).ok());
  RecordingBackend failing(map);
  // The old slot 0 has three chunks. The new map is committed to slot 1 and store.0.0 is removed
  // before this step fails, so the set reports an error although its value is already in force.
  failing.fail_on = "remove store.0.1";
  ASSERT_FALSE(keychain_set(failing, "a", "1").ok());
  // Committed, but the old slot is still counted.
  EXPECT_EQ(map.credentials["store"], R"({"active":1,"chunks":[3,1]})");
  // Reading follows the active slot alone, so the half-removed slot 0 does no harm.
  EXPECT_EQ(**keychain_get(map, "a"), "1");

  RecordingBackend next(map);
  ASSERT_TRUE(keychain_set(next, "a", "2").ok());
  // The new map needs one chunk in slot 0, where the manifest still counts three. store.0.0 is
  // overwritten, and the other two go before the manifest lowers the count to 1: after that
  // nothing would count them and they would stay for good. Slot 1 is then given up in the usual
  // way.
  EXPECT_THAT(next.changes(), ElementsAre("write store.0.0", "remove store.0.1", "remove store.0.2", "write store",
                                          "remove store.1.0", "write store"));
  const std::map<std::string, std::string> at_rest = {{"store", R"({"active":0,"chunks":[1,0]})"},
                                                      {"store.0.0", R"({"a":"2"})"}};
  EXPECT_EQ(map.credentials, at_rest);
}

TEST(MemoryBackend, RefusesOversizedSecretsAndKeepsServicesApart) {
  MemoryBackend first("memory-test.first");
  MemoryBackend second("memory-test.second");
  auto refused = first.write("store.0.0", std::string(CREDENTIAL_LIMIT_BYTES + 1, 'x'));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "secret of 2561 bytes exceeds the 2560-byte credential limit");
  // Exactly 2560 bytes is still accepted; the write refused above was one byte longer.
  ASSERT_TRUE(first.write("store", std::string(CREDENTIAL_LIMIT_BYTES, 'x')).ok());
  EXPECT_FALSE(second.read("store")->has_value());
  EXPECT_EQ(first.read("store")->value().size(), CREDENTIAL_LIMIT_BYTES);
  EXPECT_TRUE(first.remove("store").ok());
  // Removing an absent account is a success, so a removal can be repeated after a fault.
  EXPECT_TRUE(first.remove("store").ok());
  EXPECT_FALSE(first.read("store")->has_value());
}

TEST(MemoryStore, ChosenOnlyByTheExactValueOne) {
  struct Case {
    const char* value;  // nullptr: unset
    bool memory;
  };
  // The value is compared as a whole: no trimming, no reading as a number or as a word for yes.
  // Anything else, unset and empty included, leaves the memory store off.
  const Case cases[] = {{"1", true}, {nullptr, false}, {"0", false},  {"true", false},
                        {"", false}, {" 1", false},    {"11", false}, {"yes", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    dorvane_lib::test_support::ScopedEnv memory("OVERLAY_KEYCHAIN_MEMORY",
                                                c.value ? std::optional<std::string>(c.value) : std::nullopt);
    EXPECT_EQ(use_memory_store(), c.memory);
  }
}

TEST(MemoryStore, CommandsRoundTripThroughProcessMemory) {
  dorvane_lib::test_support::ScopedEnv memory("OVERLAY_KEYCHAIN_MEMORY", "1");
  const std::string service = "memory-test.commands";
  // 3000 bytes and a four-byte character do not fit one chunk, so the round trip covers joining
  // chunks too.
  const std::string value = std::string(3000, 'z') + "\xF0\x9F\x94\x91";
  // These overloads take a service name and choose the backend themselves, so the variable set
  // above has to stay in force until the last call.
  ASSERT_TRUE(keychain_set(service, "token", value).ok());
  auto read = keychain_get(service, "token");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(**read, value);
  ASSERT_TRUE(keychain_remove(service, "token").ok());
  {
    // The entries are read directly here, which needs their mutex. With its only key removed, the
    // service may leave neither a manifest nor a chunk behind.
    std::lock_guard lock(MEMORY.mutex);
    for (const auto& [entry, bytes] : MEMORY.entries) EXPECT_NE(entry.first, service);
  }
}

}  // namespace
}  // namespace dorvane_lib::keychain
