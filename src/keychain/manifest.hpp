#pragma once
// The record under the account "store" that names the slot holding the current map and how
// many chunks each slot holds. Stored as {"active":a,"chunks":[n0,n1]}; the array form
// [a,[n0,n1]] is read too.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace dorvane_lib::keychain {

// More chunks than this in a slot is never written (a map above 2.5 MiB is refused), so a
// manifest that counts more is damaged.
inline constexpr std::uint64_t MAX_CHUNKS_PER_SLOT = 1024;

inline constexpr const char* MANIFEST_INVALID = "keychain manifest is invalid";

struct Manifest {
  std::uint64_t active = 0;
  std::array<std::uint64_t, 2> chunks{0, 0};
};

// Structural check only: keys, types and repeated keys. Unknown keys are ignored.
Result<Manifest> parse_manifest(std::string_view bytes);
std::string serialise_manifest(const Manifest& manifest);

// "active" is a slot and neither count exceeds MAX_CHUNKS_PER_SLOT.
bool manifest_is_valid(const Manifest& manifest);

}  // namespace dorvane_lib::keychain
