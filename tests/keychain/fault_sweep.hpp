#pragma once
// Runs one command once per operation it performs, failing that operation, and checks that the
// store then reads as the map before the command (a fault up to the manifest commit) or the map
// after it (a fault after the commit), and that the next command still works.

#include <gtest/gtest.h>

#include <functional>

#include "keychain/store.hpp"
#include "recording_backend.hpp"

namespace dorvane_lib::keychain::test_support {

struct SweepCase {
  std::string name;
  std::function<void(SecretBackend&)> prepare;  // brings the store to the map `before`
  std::function<Status(SecretBackend&)> command;
  SecretMap before;
  SecretMap after;
};

// Keys with value sizes: the values are long runs of one letter.
inline std::string describe(const SecretMap& map) {
  std::string text = "{";
  for (const auto& [key, value] : map) text += " " + key + ":" + std::to_string(value.size()) + "B";
  return text + " }";
}

inline std::size_t commit_index(const std::vector<std::string>& operations, const SecretMap& after) {
  // The commit is the first manifest write, or for an emptied store the manifest removal.
  const std::string commit = after.empty() ? "remove store" : "write store";
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (operations[i] == commit) return i;
  }
  return operations.size();
}

inline void sweep_faults(SecretBackend& store, const SweepCase& sweep) {
  SCOPED_TRACE(sweep.name);
  sweep.prepare(store);
  RecordingBackend clean(store);
  ASSERT_TRUE(sweep.command(clean).ok());
  const auto operations = clean.operations;
  const std::size_t commit = commit_index(operations, sweep.after);

  for (std::size_t fault = 0; fault < operations.size(); ++fault) {
    SCOPED_TRACE("fault at " + operations[fault]);
    sweep.prepare(store);
    RecordingBackend faulty(store);
    faulty.fail_at = fault;
    auto status = sweep.command(faulty);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), INJECTED_FAULT);

    auto map = load(store);
    ASSERT_TRUE(map.ok()) << map.error();
    EXPECT_TRUE(*map == (fault <= commit ? sweep.before : sweep.after)) << describe(*map);

    SecretMap next = *map;
    next["next"] = "value";
    ASSERT_TRUE(keychain_set(store, "next", "value").ok());
    auto reloaded = load(store);
    ASSERT_TRUE(reloaded.ok()) << reloaded.error();
    EXPECT_TRUE(*reloaded == next) << describe(*reloaded);
  }
}

}  // namespace dorvane_lib::keychain::test_support
