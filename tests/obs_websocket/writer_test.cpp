/*
 * Checks the exact bytes a WebSocket writer hands to its sink, and that a close is the last frame
 * it lets out. Tests write through a memory sink that records bytes and counts writes, then
 * compare whole frames, headers included. The close tests first put the writer in its closed state
 * and then show that later sends leave the sink untouched.
 */
#include "obs_websocket/writer.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dorvane_lib::obs_websocket {
namespace {

using namespace std::chrono_literals;

struct Fixture {
  Fixture() {
    auto owned = std::make_unique<MemorySink>();
    sink = owned.get();
    writer = std::make_unique<WsWriter>(std::move(owned));
  }
  // The writer owns the sink, so this pointer is valid only while the writer lives.
  MemorySink* sink;
  std::unique_ptr<WsWriter> writer;
};

TEST(WsWriter, UsesTheShortestLengthFormUnmaskedWithFinInOneWrite) {
  struct Case {
    std::size_t size;
    std::string header;
  };
  // Sizes sit on both sides of each switch: 125 is the last to fit the short form, 126 becomes 00
  // 7E in two bytes, 65535 fills them as FF FF, and 65536 needs eight.
  const std::vector<Case> cases = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7D"},
      {126, std::string("\x81\x7E\x00\x7E", 4)},
      {65535, "\x81\x7E\xFF\xFF"},
      {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Fixture f;
    const std::string payload(c.size, 'x');
    ASSERT_TRUE(f.writer->send(Opcode::text, payload));
    EXPECT_EQ(f.sink->written, c.header + payload);
    EXPECT_EQ(f.sink->writes, 1u);
  }
}

TEST(WsWriter, SendsABatchOfTextFramesInOneWriteAndNothingAfterAClose) {
  Fixture f;
  const std::string large(300, 'y');
  const std::vector<std::string_view> payloads{"a", large, ""};
  ASSERT_TRUE(f.writer->send_texts(payloads));
  ASSERT_TRUE(f.writer->send_texts(std::vector<std::string_view>{"b"}));  // a smaller batch after a larger one
  // 300 is 0x012C, hence 7E 01 2C. The literals are split because a hex escape would swallow a
  // following letter such as a or b.
  EXPECT_EQ(f.sink->written, std::string("\x81\x01"
                                         "a"
                                         "\x81\x7E\x01\x2C",
                                         7) +
                                 large +
                                 std::string("\x81\x00"
                                             "\x81\x01"
                                             "b",
                                             5));
  EXPECT_EQ(f.sink->writes, 2u);
  f.writer->close_once(close_code::going_away);
  f.sink->written.clear();
  const Status refused = f.writer->send_texts(payloads);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "close already sent");
  EXPECT_EQ(f.sink->written, "");
}

TEST(WsWriter, WritesTheOpcodeItIsGiven) {
  Fixture f;
  ASSERT_TRUE(f.writer->send(Opcode::pong, "ab"));
  ASSERT_TRUE(f.writer->send(Opcode::ping, ""));
  EXPECT_EQ(f.sink->written, std::string("\x8A\x02"
                                         "ab"
                                         "\x89\x00",
                                         6));
}

TEST(WsWriter, RefusesEveryFrameOnceACloseHasBeenSent) {
  Fixture f;
  f.writer->close_once(close_code::going_away);
  // The payload is the code alone in big-endian order: 1001 is 0x03E9.
  EXPECT_EQ(f.sink->written, "\x88\x02\x03\xE9");
  f.sink->written.clear();
  // The close opcode is in the list too: send refuses a second close with an error, while
  // close_once below drops it silently.
  for (Opcode opcode : {Opcode::text, Opcode::binary, Opcode::ping, Opcode::pong, Opcode::close}) {
    const Status sent = f.writer->send(opcode, "x");
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "close already sent");
  }
  f.writer->close_once(close_code::protocol_error);
  EXPECT_EQ(f.sink->written, "");
}

TEST(WsWriter, ACloseThatFailsToGoOutStillCounts) {
  Fixture f;
  f.sink->fail_writes = true;
  f.writer->close_once(std::nullopt);
  EXPECT_TRUE(f.writer->close_sent());
  // The sink works again, so only the remembered close can make the next send fail.
  f.sink->fail_writes = false;
  EXPECT_FALSE(f.writer->send(Opcode::text, "x").ok());
  EXPECT_EQ(f.sink->written, "");
}

TEST(WsWriter, AnEmptyCloseCarriesNoPayload) {
  Fixture f;
  f.writer->close_once(std::nullopt);
  EXPECT_EQ(f.sink->written, std::string("\x88\x00", 2));
}

TEST(WsWriter, KeepsTheFirstCloseTime) {
  Fixture f;
  EXPECT_EQ(f.writer->close_sent_at(), std::nullopt);
  const Clock::time_point first(10s);
  f.writer->mark_close_sent(first);
  // The later mark, at 13 s, must not move the recorded 10 s.
  f.writer->mark_close_sent(first + 3s);
  EXPECT_EQ(f.writer->close_sent_at(), first);
}

}  // namespace
}  // namespace dorvane_lib::obs_websocket
