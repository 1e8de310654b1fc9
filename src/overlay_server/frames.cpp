/*
 * Turns JSON values into frame and registration records, and frames and server info back into
 * JSON. The readers check each shape by hand and stop at the first mismatch, which they return as
 * a failure text instead of throwing. Required fields are checked only after the members present
 * have been read, so a wrong type is reported before a missing field. share_frame runs the encoder
 * once and stores its result beside the frame, so that senders only pass on finished text.
 */
#include "overlay_server/frames.hpp"

#include <array>
#include <utility>

#include "support/format.hpp"

namespace dorvane_lib::overlay_server {
namespace {

using nlohmann::json;

constexpr std::string_view EXPECTED_STRING = "a string";
constexpr std::string_view EXPECTED_FRAME = "struct ObsFrame";
constexpr std::string_view EXPECTED_REGISTRATION = "struct TopicRegistration";
// Seven is "tabId" plus the six rows of OPTIONAL_REGISTRATION_FIELDS, so adding a row changes this
// text too.
constexpr std::string_view EXPECTED_REGISTRATION_ARRAY = "struct TopicRegistration with 7 elements";
constexpr std::string_view EXPECTED_FEWER_ELEMENTS = "fewer elements in array";

// Never throws: a description is only ever part of a failure text.
std::string dump_lenient(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// For the value true where a string is needed this gives "invalid type: boolean `true`, expected a
// string".
Error invalid_type(const json& value, std::string_view expected) {
  return make_error(support::format(INVALID_TYPE_TEXT, describe_json_value(value), expected));
}

Error missing_field(std::string_view field) { return make_error(support::format(MISSING_FIELD_TEXT, field)); }

Error invalid_length(std::size_t length, std::string_view expected) {
  return make_error(support::format(INVALID_LENGTH_TEXT, length, expected));
}

Result<std::string> read_string(const json& value) {
  // The type is tested first because get_ref throws on a mismatch, and the readers report failures
  // by return value.
  if (!value.is_string()) return invalid_type(value, EXPECTED_STRING);
  return value.get_ref<const std::string&>();
}

// Null is none.
Result<std::optional<std::string>> read_optional_string(const json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return invalid_type(value, EXPECTED_STRING);
  return std::optional<std::string>{value.get_ref<const std::string&>()};
}

// Ties a JSON key to the member it fills, so that the object form (by key) and the array form (by
// position) share one table.
struct OptionalRegistrationField {
  std::string_view key;
  std::optional<std::string> TopicRegistration::*field;
};

// In field order, which is also the order of the array form after "tabId".
constexpr std::array<OptionalRegistrationField, 6> OPTIONAL_REGISTRATION_FIELDS{{
    {"overlayId", &TopicRegistration::overlay_id},
    {"sessionId", &TopicRegistration::session_id},
    {"sessionName", &TopicRegistration::session_name},
    {"venueName", &TopicRegistration::venue_name},
    {"overlayName", &TopicRegistration::overlay_name},
    {"language", &TopicRegistration::language},
}};

// Keys that match neither "tabId" nor a table row are ignored. An optional member that is absent
// ends up the same as one that is null: none.
Result<TopicRegistration> read_registration_object(const json::object_t& members) {
  TopicRegistration registration;
  bool has_tab_id = false;
  for (const auto& [key, member] : members) {
    if (key == "tabId") {
      auto tab_id = read_string(member);
      if (!tab_id) return make_error(tab_id.error());
      registration.tab_id = std::move(tab_id.value());
      has_tab_id = true;
      continue;
    }
    for (const auto& optional : OPTIONAL_REGISTRATION_FIELDS) {
      if (key != optional.key) continue;
      auto text = read_optional_string(member);
      if (!text) return make_error(text.error());
      registration.*optional.field = std::move(text.value());
    }
  }
  if (!has_tab_id) return missing_field("tabId");
  return registration;
}

// Short arrays are accepted: ["t", "o"] sets tab_id to "t" and overlay_id to "o" and leaves the
// other five fields none. Only the empty array fails for being too short, because the first
// element is required.
Result<TopicRegistration> read_registration_array(const json::array_t& elements) {
  if (elements.empty()) return invalid_length(0, EXPECTED_REGISTRATION_ARRAY);
  TopicRegistration registration;
  auto tab_id = read_string(elements[0]);
  if (!tab_id) return make_error(tab_id.error());
  registration.tab_id = std::move(tab_id.value());
  // Row i reads element i + 1, since element 0 is the tab id; with three elements i takes the
  // values 0 and 1.
  for (std::size_t i = 0; i < OPTIONAL_REGISTRATION_FIELDS.size() && i + 1 < elements.size(); ++i) {
    auto text = read_optional_string(elements[i + 1]);
    if (!text) return make_error(text.error());
    registration.*OPTIONAL_REGISTRATION_FIELDS[i].field = std::move(text.value());
  }
  // Checked last, so a wrong type among the first seven elements is reported in preference to the
  // length. Eight elements give "invalid length 8, expected fewer elements in array".
  if (elements.size() > OPTIONAL_REGISTRATION_FIELDS.size() + 1) {
    return invalid_length(elements.size(), EXPECTED_FEWER_ELEMENTS);
  }
  return registration;
}

void append_member(std::string& out, std::string_view key, const json& value) {
  // The buffer already holds the opening brace, so a size of 1 means that no member has been
  // written and no comma is due.
  if (out.size() > 1) out += ',';
  // Dumping the key as a JSON string adds the quotes and escapes it; like the value's dump, it
  // throws on invalid UTF-8.
  out += json(key).dump();
  out += ':';
  out += value.dump();
}

}  // namespace

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded: return "null";
    case json::value_t::boolean: return support::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return support::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned: return support::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: return support::format("floating point `{}`", dump_lenient(value));
    case json::value_t::string: return "string " + dump_lenient(value);
    case json::value_t::array:
    case json::value_t::binary: return "sequence";
    case json::value_t::object: return "map";
  }
  return "null";
}

Result<ObsFrame> read_obs_frame(const json& value) {
  if (!value.is_object()) return invalid_type(value, EXPECTED_FRAME);
  ObsFrame frame;
  // Optional, so that a missing member can be told from an empty string, which is accepted.
  std::optional<std::string> tab_id;
  std::optional<std::string> type;
  // Sorted keys decide which fault is reported: with both "tabId" and "overlayId" set to true and
  // false, the text names `false`, because "overlayId" comes first.
  for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
    if (key == "tabId" || key == "type") {
      auto text = read_string(member);
      if (!text) return make_error(text.error());
      (key == "tabId" ? tab_id : type) = std::move(text.value());
    } else if (key == "overlayId") {
      auto overlay_id = read_optional_string(member);
      if (!overlay_id) return make_error(overlay_id.error());
      frame.overlay_id = std::move(overlay_id.value());
    } else {
      frame.further.emplace(key, member);
    }
  }
  // When both required members are missing, "tabId" is the one named.
  if (!tab_id) return missing_field("tabId");
  if (!type) return missing_field("type");
  frame.tab_id = std::move(*tab_id);
  frame.type = std::move(*type);
  return frame;
}

Result<TopicRegistration> read_topic_registration(const json& value) {
  if (value.is_object()) return read_registration_object(value.get_ref<const json::object_t&>());
  if (value.is_array()) return read_registration_array(value.get_ref<const json::array_t&>());
  return invalid_type(value, EXPECTED_REGISTRATION);
}

Result<std::string> encode_frame_json(const ObsFrame& frame) {
  std::string out;
  out.reserve(128);
  out += '{';
  // A throw leaves `out` half written; it is discarded and only the writer's message is returned.
  try {
    append_member(out, "tabId", frame.tab_id);
    if (frame.overlay_id) append_member(out, "overlayId", *frame.overlay_id);
    append_member(out, "type", frame.type);
    for (const auto& [key, value] : frame.further) append_member(out, key, value);
  } catch (const json::exception& error) {
    return make_error(error.what());
  }
  out += '}';
  return out;
}

nlohmann::ordered_json server_info_to_json(const ObsServerInfo& info) {
  // ordered_json keeps insertion order, where plain json would sort the keys.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["bindHost"] = info.bind_host;
  out["displayHost"] = info.display_host;
  out["port"] = info.port;
  out["lanEnabled"] = info.lan_enabled;
  out["lanToken"] = info.lan_token ? nlohmann::ordered_json(*info.lan_token) : nlohmann::ordered_json(nullptr);
  return out;
}

FrameRef share_frame(ObsFrame frame) {
  // Must come before the move below, which empties `frame`. A failed encoding does not stop the
  // frame from being shared; the error travels inside it.
  auto json = encode_frame_json(frame);
  return std::make_shared<const SharedFrame>(SharedFrame{std::move(frame), std::move(json)});
}

}  // namespace dorvane_lib::overlay_server
