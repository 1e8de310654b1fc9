/*
 * Pins the JSON wire format of overlay frames and topic registrations: which inputs the readers
 * accept, the error text for the rest, and the bytes the writers produce. The tables turn input
 * and outcome into plain strings, so a failure and a result pass through the same equality check.
 * The single cases cover what such a table does not show, such as the contents of single fields, a
 * value built in code, and a writer failure. Server info is checked for writing only.
 */
#include "overlay_server/frames.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace dorvane_lib::overlay_server {
namespace {

using nlohmann::json;

// Reads the JSON text as a frame; yields the frame written back, or the failure text.
std::string read_then_write(const std::string& input) {
  // json::parse throws on malformed text, so each table input has to be valid JSON. The cases are
  // about wrong shapes, not broken syntax.
  auto frame = read_obs_frame(json::parse(input));
  if (!frame) return "error: " + frame.error();
  // The prefix differs from the reader's, so a case that expects a read error cannot be satisfied
  // by a write error.
  auto written = encode_frame_json(*frame);
  if (!written) return "write error: " + written.error();
  return *written;
}

struct FrameCase {
  const char* input;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FrameCase. Without it a parameter would be printed as the bytes of two pointers.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.input; }

class FrameReaderTest : public testing::TestWithParam<FrameCase> {};

TEST_P(FrameReaderTest, ReadsAndWritesBackOrFailsWithText) {
  EXPECT_EQ(read_then_write(GetParam().input), GetParam().expected) << GetParam().input;
}

// The written order is tabId, overlayId if present, type, then the further members by key. A null
// overlayId counts as absent and is dropped, while a null in a further member such as "note" is
// kept. Empty strings are valid for tabId and type. For {"type":1,"overlayId":2} the error names
// 2, because "overlayId" sorts before "type", and the missing tabId is not mentioned.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameReaderTest,
    testing::Values(
        FrameCase{R"({"type":"config","tabId":"t1","locked":false,"overlayId":"o1","demo":true})",
                  R"({"tabId":"t1","overlayId":"o1","type":"config","demo":true,"locked":false})"},
        FrameCase{R"({"type":"background","background":"transparent","tabId":"t1"})",
                  R"({"tabId":"t1","type":"background","background":"transparent"})"},
        FrameCase{R"({"type":"x","tabId":"t"})", R"({"tabId":"t","type":"x"})"},
        FrameCase{R"({"tabId":"t","type":"x","overlayId":null})", R"({"tabId":"t","type":"x"})"},
        FrameCase{R"({"tabId":"","type":""})", R"({"tabId":"","type":""})"},
        FrameCase{R"({"tabId":"t","type":"x","note":null})", R"({"tabId":"t","type":"x","note":null})"},
        // Capitals sort before small letters; nested objects are ordered too, arrays are not.
        FrameCase{R"({"tabId":"t","type":"x","z":1,"a":2,"B":3,"n":{"y":[3,1],"b":{"d":0,"c":0}}})",
                  R"({"tabId":"t","type":"x","B":3,"a":2,"n":{"b":{"c":0,"d":0},"y":[3,1]},"z":1})"},
        // A key that differs only in case is a further member.
        FrameCase{R"({"tabID":"t","type":"x"})", "error: missing field `tabId`"},
        FrameCase{R"({"tabID":"u","tabId":"t","type":"x"})", R"({"tabId":"t","type":"x","tabID":"u"})"},
        FrameCase{R"({"tabId":"t","overlayId":5,"type":"x"})", "error: invalid type: integer `5`, expected a string"},
        FrameCase{R"({"tabId":null,"type":"x"})", "error: invalid type: null, expected a string"},
        FrameCase{R"({"tabId":"t","type":null})", "error: invalid type: null, expected a string"},
        FrameCase{R"({"tabId":"t","type":["x"]})", "error: invalid type: sequence, expected a string"},
        FrameCase{R"({"tabId":{},"type":"x"})", "error: invalid type: map, expected a string"},
        FrameCase{R"({"tabId":-7,"type":"x"})", "error: invalid type: integer `-7`, expected a string"},
        FrameCase{R"({"tabId":2.5,"type":"x"})", "error: invalid type: floating point `2.5`, expected a string"},
        FrameCase{R"({"tabId":"t","type":false})", "error: invalid type: boolean `false`, expected a string"},
        FrameCase{R"({})", "error: missing field `tabId`"},
        FrameCase{R"({"tabId":"t"})", "error: missing field `type`"},
        FrameCase{R"({"type":"x"})", "error: missing field `tabId`"},
        // A bad member is reported before a missing one; members are examined in key order.
        FrameCase{R"({"tabId":"t","overlayId":true})", "error: invalid type: boolean `true`, expected a string"},
        FrameCase{R"({"type":1,"overlayId":2})", "error: invalid type: integer `2`, expected a string"},
        FrameCase{R"([])", "error: invalid type: sequence, expected struct ObsFrame"},
        FrameCase{R"(3)", "error: invalid type: integer `3`, expected struct ObsFrame"},
        FrameCase{R"(null)", "error: invalid type: null, expected struct ObsFrame"},
        FrameCase{R"(true)", "error: invalid type: boolean `true`, expected struct ObsFrame"},
        FrameCase{R"("a\"b\\c\n")", R"(error: invalid type: string "a\"b\\c\n", expected struct ObsFrame)"}));

TEST(FrameReader, KeepsFieldsApart) {
  auto frame = read_obs_frame(json::parse(R"({"tabId":" t ","overlayId":"o","type":"Clear","x":[1]})"));
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_EQ(frame->tab_id, " t ");  // taken unchanged: trimming belongs to the publisher
  EXPECT_EQ(frame->overlay_id, "o");
  EXPECT_EQ(frame->type, "Clear");
  // The further members are wrapped in a json object to compare them as a whole, which also proves
  // that none of the three named fields was left among them.
  EXPECT_EQ(json(frame->further), json::parse(R"({"x":[1]})"));
}

TEST(FrameReader, ReadsBridgeValuesInKeyOrder) {
  // A bridge value keeps insertion order; the reader still examines "overlayId" before "tabId".
  nlohmann::ordered_json bridge_value = {{"tabId", 1}, {"overlayId", false}, {"type", "x"}};
  // Converting to json is what sorts the members, since its objects are ordered by key. So the
  // error names the false of overlayId and not the 1 of tabId, although tabId was inserted first.
  auto frame = read_obs_frame(json(bridge_value));
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error(), "invalid type: boolean `false`, expected a string");
}

TEST(FrameWriter, WritesStringsAndNumbersInTheirWireForm) {
  ObsFrame frame{"t\"\\", std::string("\x01/é"), "\b\t\n\f\r\x1f", {}};
  // Both 64-bit extremes must come out digit for digit; a detour through double would round them,
  // as it holds integers exactly only up to 2^53. The keys used here are already in sorted order,
  // which is the order expected in the text.
  frame.further["big"] = std::numeric_limits<std::uint64_t>::max();
  frame.further["neg"] = std::numeric_limits<std::int64_t>::min();
  frame.further["one"] = 1.0;
  frame.further["tenth"] = 0.1;
  frame.further["text"] = "\x7f\u3000";
  auto written = encode_frame_json(frame);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written,
            "{\"tabId\":\"t\\\"\\\\\",\"overlayId\":\"\\u0001/é\",\"type\":\"\\b\\t\\n\\f\\r\\u001f\","
            "\"big\":18446744073709551615,\"neg\":-9223372036854775808,\"one\":1.0,\"tenth\":0.1,"
            "\"text\":\"\x7f\u3000\"}");
}

TEST(FrameWriter, ReportsWriterFailureInsteadOfThrowing) {
  ObsFrame frame{"t", std::nullopt, "x", {}};
  // The byte 0xff cannot occur in UTF-8, and the JSON library's dump throws on it by default. The
  // writer has to hand that back as an error result.
  frame.further["bad"] = std::string("\xff");
  auto written = encode_frame_json(frame);
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("invalid UTF-8"), std::string::npos) << written.error();
}

TEST(SharedFrame, CarriesTheEncodedTextOnce) {
  // The shared holder carries the frame together with its encoding as a Result, so the encoding
  // has to be checked before its text is read.
  auto shared = share_frame(ObsFrame{"t1", std::string("o1"), "clear", {}});
  ASSERT_TRUE(shared->json.ok());
  EXPECT_EQ(*shared->json, R"({"tabId":"t1","overlayId":"o1","type":"clear"})");
  EXPECT_EQ(shared->frame.tab_id, "t1");
}

struct RegistrationCase {
  const char* input;
  const char* expected;  // the registration as "tab|overlay|session|name|venue|overlayName|language", "-" for none
};

// Flattens a registration to one string so that results and errors fit the same table column. An
// absent field shows as "-", so ["t",null,"s"] gives "t|-|s|-|-|-|-".
std::string summarize(const Result<TopicRegistration>& registration) {
  if (!registration) return "error: " + registration.error();
  std::string out = registration->tab_id;
  // The order of this list is the column order of the expected strings; changing one means
  // changing the other.
  for (const auto* field : {&registration->overlay_id, &registration->session_id, &registration->session_name,
                            &registration->venue_name, &registration->overlay_name, &registration->language}) {
    out += "|" + field->value_or("-");
  }
  return out;
}

void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.input; }

class RegistrationReaderTest : public testing::TestWithParam<RegistrationCase> {};

TEST_P(RegistrationReaderTest, ReadsBothFormsOrFailsWithText) {
  EXPECT_EQ(summarize(read_topic_registration(json::parse(GetParam().input))), GetParam().expected) << GetParam().input;
}

// A registration may be an object or an array by position. Unknown object members are ignored, and
// a null or left-out optional element is absent, but the first element must be a string. Elements
// are read before the length is judged: with eight elements a 3 in third place is reported as a
// wrong type, and only eight good ones give "invalid length 8".
INSTANTIATE_TEST_SUITE_P(
    Registrations, RegistrationReaderTest,
    testing::Values(
        RegistrationCase{
            R"({"language":"de","overlayName":"N","venueName":"V","sessionName":"S","sessionId":"s","overlayId":"o","tabId":"t"})",
            "t|o|s|S|V|N|de"},
        RegistrationCase{R"({"tabId":"t","color":3})", "t|-|-|-|-|-|-"},
        RegistrationCase{R"({"tabId":"t","overlayId":null,"sessionId":"s"})", "t|-|s|-|-|-|-"},
        RegistrationCase{R"({"tabId":"t","language":1})", "error: invalid type: integer `1`, expected a string"},
        RegistrationCase{R"({"tabId":null})", "error: invalid type: null, expected a string"},
        RegistrationCase{R"({"overlayId":"o"})", "error: missing field `tabId`"},
        RegistrationCase{R"({"sessionId":[],"x":1})", "error: invalid type: sequence, expected a string"},
        RegistrationCase{R"(["t"])", "t|-|-|-|-|-|-"}, RegistrationCase{R"(["t",null,"s"])", "t|-|s|-|-|-|-"},
        RegistrationCase{R"(["t","o","s","S","V","N","de"])", "t|o|s|S|V|N|de"},
        RegistrationCase{R"(["a","b","c","d","e","f","g","h"])",
                         "error: invalid length 8, expected fewer elements in array"},
        RegistrationCase{R"(["a","b",3,"d","e","f","g","h"])", "error: invalid type: integer `3`, expected a string"},
        RegistrationCase{R"([])", "error: invalid length 0, expected struct TopicRegistration with 7 elements"},
        RegistrationCase{R"([null])", "error: invalid type: null, expected a string"},
        RegistrationCase{R"(["t",{}])", "error: invalid type: map, expected a string"},
        RegistrationCase{R"("t")", R"(error: invalid type: string "t", expected struct TopicRegistration)"},
        RegistrationCase{R"(1.5)", "error: invalid type: floating point `1.5`, expected struct TopicRegistration"}));

TEST(ServerInfoWriter, WritesMembersInOrderWithNullToken) {
  // A missing token is written as null and not left out, unlike an absent overlayId in a frame.
  // The members follow a fixed order that is not alphabetical, so the result must not pass through
  // a key-sorted json.
  const ObsServerInfo loopback{"127.0.0.1", "127.0.0.1", 4984, false, std::nullopt};
  EXPECT_EQ(server_info_to_json(loopback).dump(),
            R"({"bindHost":"127.0.0.1","displayHost":"127.0.0.1","port":4984,"lanEnabled":false,"lanToken":null})");
  const ObsServerInfo lan{"0.0.0.0", "192.168.1.20", 4985, true, std::string("0123abcd")};
  EXPECT_EQ(
      server_info_to_json(lan).dump(),
      R"({"bindHost":"0.0.0.0","displayHost":"192.168.1.20","port":4985,"lanEnabled":true,"lanToken":"0123abcd"})");
}

}  // namespace
}  // namespace dorvane_lib::overlay_server
