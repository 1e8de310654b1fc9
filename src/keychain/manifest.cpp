/*
 * Reads, writes and range-checks the small JSON record of the active slot and the chunk counts.
 * parse_manifest accepts an object or a two-element array and passes either form to read_fields,
 * which checks types but not ranges. A parsed manifest can therefore still hold an active value of
 * 7, which manifest_is_valid rejects.
 */
#include "keychain/manifest.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>

#include "support/format.hpp"

namespace dorvane_lib::keychain {

namespace {

using nlohmann::json;

// Nothing is converted: -1, 1.0 and "1" all give nullopt, as does an integer too large for 64
// bits, which the parser stores as floating point.
std::optional<std::uint64_t> read_unsigned(const json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

Result<Manifest> read_fields(const json& active, const json& chunks) {
  Manifest manifest;
  auto slot = read_unsigned(active);
  if (!slot) return make_error("manifest: \"active\" is not an unsigned 64-bit integer");
  manifest.active = *slot;
  const char* bad_chunks = "manifest: \"chunks\" is not an array of two unsigned 64-bit integers";
  if (!chunks.is_array() || chunks.size() != 2) return make_error(bad_chunks);
  for (std::size_t i = 0; i < 2; ++i) {
    auto count = read_unsigned(chunks[i]);
    if (!count) return make_error(bad_chunks);
    manifest.chunks[i] = *count;
  }
  return manifest;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view bytes) {
  std::set<std::string> seen;
  std::optional<std::string> repeated;
  // The parsed object keeps just one value per key, so repeats must be caught during parsing.
  // Depth 1 means keys of the outermost object; repeats inside nested values are ignored.
  auto watch_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second) {
      repeated = parsed.get<std::string>();
    }
    return true;
  };
  json document;
  try {
    document = json::parse(bytes, watch_keys);
  } catch (const json::exception& error) {
    return make_error(error.what());
  }
  if (document.is_array()) {
    if (document.size() != 2) return make_error("manifest: expected an array of two elements");
    return read_fields(document[0], document[1]);
  }
  if (!document.is_object()) return make_error("manifest: expected an object or an array");
  // This also refuses a repeated key that is otherwise unknown and would be ignored.
  if (repeated) return make_error(support::format("manifest: repeated key {:?}", *repeated));
  for (const char* key : {"active", "chunks"}) {
    if (!document.contains(key)) return make_error(support::format("manifest: missing key {:?}", key));
  }
  return read_fields(document["active"], document["chunks"]);
}

std::string serialise_manifest(const Manifest& manifest) {
  return support::format("{\"active\":{},\"chunks\":[{},{}]}", manifest.active, manifest.chunks[0], manifest.chunks[1]);
}

// A count of 1024 passes and 1025 fails, in the inactive slot as well.
bool manifest_is_valid(const Manifest& manifest) {
  return manifest.active <= 1 && manifest.chunks[0] <= MAX_CHUNKS_PER_SLOT && manifest.chunks[1] <= MAX_CHUNKS_PER_SLOT;
}

}  // namespace dorvane_lib::keychain
