/*
 * Drives the WebSocket FrameReader one step at a time over scripted input and checks its outcomes
 * and the exact bytes it sends back. A MemorySource supplies bytes, timeouts and failures, and
 * replies go through a LockedWsWriter into a MemorySink that the test can inspect. The clock is a
 * plain variable moved by hand, so the closing grace is tested without waiting. Table-driven
 * scripts cover protocol rules, sizes, text validity and control frames; the tests after them
 * cover close codes, broken reads, a poisoned lock and the time after the server's close.
 */
#include "obs_websocket/frame_reader.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "frames.hpp"

namespace dorvane_lib::obs_websocket {
namespace {

using namespace test;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;

// The expected reply holds a code and no reason, even where the client gave one.
std::string close_reply_frame(std::uint16_t code) { return server_frame(8, close_payload(code)); }

class FrameReaderTest : public testing::Test {
 protected:
  FrameReaderTest() {
    auto sink = std::make_unique<MemorySink>();
    // The pointer is taken before ownership moves to the writer. It is valid as long as shared
    // keeps the sink.
    wire = sink.get();
    shared = std::make_unique<LockedWsWriter>(std::move(sink));
  }

  // Steps until the outcome is end or the script yields nothing new; returns every outcome.
  std::vector<FrameOutcome> run(std::size_t max_steps = 16) {
    std::vector<FrameOutcome> outcomes;
    // An exhausted source counts as end of stream and stops the loop. The cap turns a reader that
    // never ends into a failed comparison instead of a hang.
    while (outcomes.size() < max_steps) {
      outcomes.push_back(reader.step(*shared));
      if (outcomes.back() == FrameOutcome::end) break;
    }
    return outcomes;
  }

  // An arbitrary starting point; the tests use differences from it.
  Clock::time_point now = Clock::time_point(100s);
  MemorySource source;
  MemorySink* wire = nullptr;
  std::unique_ptr<LockedWsWriter> shared;
  // Declared after source and now, which it uses. The clock is a callback, so a change to now is
  // seen the next time the reader asks for the time.
  FrameReader reader{source, [this] { return now; }};
};

// A final end with an empty reply means the source ran out, whereas a refusal shows as end
// together with a close frame.
struct ScriptCase {
  std::string name;
  std::vector<std::string> frames;
  std::vector<FrameOutcome> outcomes;
  std::string reply;  // everything the server writes
};

// Googletest finds this by its name and uses it to print the parameter, so a failure shows the
// case's text beside its numeric test name.
void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

class FrameScripts : public FrameReaderTest, public testing::WithParamInterface<ScriptCase> {};

TEST_P(FrameScripts, AnswersAsExpected) {
  // The whole script is queued before the first step, so frames behind a refused one are there but
  // must leave no trace in the reply.
  for (const auto& frame : GetParam().frames) source.add_bytes(frame);
  EXPECT_THAT(run(), ElementsAreArray(GetParam().outcomes));
  EXPECT_EQ(wire->written, GetParam().reply);
}

constexpr auto proceed = FrameOutcome::proceed;
constexpr auto end = FrameOutcome::end;
const std::string protocol_error = close_reply_frame(1002);

// The cases break one rule at a time. A ping of 126 bytes is one over the 125 allowed for control
// frames. In the cases with an open message the first frame is fine and gives proceed, so the
// refusal must come from the second. The tests are named by index because the case names contain
// blanks, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    ProtocolViolations, FrameScripts,
    testing::Values(ScriptCase{"unmasked", {encode({fin | 1, "hi", false})}, {end}, protocol_error},
                    ScriptCase{"rsv1", {encode({fin | 0x40 | 1, "hi"})}, {end}, protocol_error},
                    ScriptCase{"rsv3", {encode({fin | 0x10 | 9, ""})}, {end}, protocol_error},
                    ScriptCase{"opcode 3", {encode({fin | 3, ""})}, {end}, protocol_error},
                    ScriptCase{"opcode 11", {encode({fin | 11, ""})}, {end}, protocol_error},
                    ScriptCase{"ping of 126 bytes", {ping(std::string(126, 'p'))}, {end}, protocol_error},
                    ScriptCase{"ping without fin", {encode({9, "p"})}, {end}, protocol_error},
                    ScriptCase{"close without fin", {encode({8, ""})}, {end}, protocol_error},
                    ScriptCase{"continuation with no open message", {continuation("x")}, {end}, protocol_error},
                    ScriptCase{
                        "text inside an open message", {text("a", false), text("b")}, {proceed, end}, protocol_error},
                    ScriptCase{"binary inside an open message",
                               {text("a", false), encode({fin | 2, "b"})},
                               {proceed, end},
                               protocol_error}),
    [](const auto& info) { return std::to_string(info.index); });

// The limit of 65536 applies to the whole message: 40000 + 40000 is refused with 1009, while 30000
// + 35536 just fits. Replacing byte 2 sets the top byte of the 64-bit length to 7F, a huge size
// with no payload behind it. Lengths written in a longer form than needed are accepted.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FrameScripts,
    testing::Values(
        ScriptCase{"65536 in one frame", {text(std::string(65536, 'a')), text("next")}, {proceed, proceed, end}, ""},
        ScriptCase{"65537 in one frame", {text(std::string(65537, 'a'))}, {end}, close_reply_frame(1009)},
        ScriptCase{"64-bit length beyond any limit",
                   {encode({fin | 2, "", true, LengthForm::bits64}).replace(2, 1, "\x7F")},
                   {end},
                   close_reply_frame(1009)},
        ScriptCase{"two fragments of 40000",
                   {text(std::string(40000, 'a'), false), continuation(std::string(40000, 'a'))},
                   {proceed, end},
                   close_reply_frame(1009)},
        ScriptCase{"fragments adding up to exactly 65536",
                   {encode({2, std::string(30000, '\xFF')}), continuation(std::string(35536, 'a'))},
                   {proceed, proceed, end},
                   ""},
        ScriptCase{"16-bit length of 5", {encode({fin | 1, "hello", true, LengthForm::bits16})}, {proceed, end}, ""},
        ScriptCase{"64-bit length of 2 on a ping",
                   {encode({fin | 9, "hi", true, LengthForm::bits64})},
                   {proceed, end},
                   server_frame(10, "hi")}),
    [](const auto& info) { return std::to_string(info.index); });

// Text is checked across fragments, so the three bytes of U+20AC may come in three frames. A bad
// byte is remembered but answered when the message ends, which is why the pong comes before the
// 1007 close. Binary messages are not checked, and a bad close reason counts as a protocol error,
// 1002 instead of 1007.
INSTANTIATE_TEST_SUITE_P(
    Utf8, FrameScripts,
    testing::Values(
        ScriptCase{"character split across fragments",
                   {text("\xE2", false), continuation("\x82", false), continuation("\xAC")},
                   {proceed, proceed, proceed, end},
                   ""},
        ScriptCase{"invalid sequence", {text("a\xC3\x28")}, {end}, close_reply_frame(1007)},
        ScriptCase{"overlong", {text("\xC0\x80")}, {end}, close_reply_frame(1007)},
        ScriptCase{"surrogate", {text("\xED\xA0\x80")}, {end}, close_reply_frame(1007)},
        ScriptCase{"above U+10FFFF", {text("\xF4\x90\x80\x80")}, {end}, close_reply_frame(1007)},
        ScriptCase{"character left open at the end",
                   {text("\xE2\x82", false), continuation("")},
                   {proceed, end},
                   close_reply_frame(1007)},
        ScriptCase{"invalid early, answered only when the message completes",
                   {text("\xFF", false), ping(""), continuation("ok")},
                   {proceed, proceed, end},
                   server_frame(10, "") + close_reply_frame(1007)},
        ScriptCase{"invalid bytes in a binary message", {encode({fin | 2, "\xFF\xFE"})}, {proceed, end}, ""},
        ScriptCase{
            "close reason that is not UTF-8", {close_frame(close_payload(1000, "\xFF"))}, {end}, protocol_error}),
    [](const auto& info) { return std::to_string(info.index); });

// The text frame "e" after the continuation shows that the message was really finished; had it
// still been open, that frame would have been refused.
INSTANTIATE_TEST_SUITE_P(
    ControlFrames, FrameScripts,
    testing::Values(ScriptCase{"ping between fragments is answered and the message continues",
                               {text("ab", false), ping("hi"), continuation("cd"), text("e")},
                               {proceed, proceed, proceed, proceed, end},
                               server_frame(10, "hi")},
                    ScriptCase{"pong is taken in silently", {encode({fin | 10, "x"})}, {proceed, end}, ""},
                    ScriptCase{"nothing is read after the client's close",
                               {close_frame(close_payload(1000, "bye")), ping("late")},
                               {end},
                               close_reply_frame(1000)}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(FrameReaderTest, RepliesToEachClientCloseCode) {
  struct Case {
    std::string payload;
    std::string reply;
  };
  // An empty payload is a valid close and gets an empty one back. A single byte is half a code and
  // gets 1002.
  std::vector<Case> cases = {{"", server_frame(8, "")}, {"\x03", protocol_error}};
  // Codes that may not be sent in a frame or are not accepted here. 999, 2999 and 5000 lie just
  // outside the accepted ranges that the next loop tests from within.
  for (std::uint16_t code : {999, 1004, 1005, 1006, 1012, 1015, 2999, 5000}) {
    cases.push_back({close_payload(code, "r"), protocol_error});
  }
  // The reason is valid UTF-8 with two-byte characters; the reply repeats the code and drops the
  // reason.
  for (std::uint16_t code : {1000, 1001, 1003, 1007, 1011, 3000, 4999}) {
    cases.push_back({close_payload(code, "gr\xC3\xBC\xC3\x9F"), close_reply_frame(code)});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload));
    // Reader, writer and streams are new for each payload, since a close ends the session and the
    // writer remembers having sent one.
    MemorySource input(close_frame(c.payload));
    auto sink = std::make_unique<MemorySink>();
    MemorySink* out = sink.get();
    LockedWsWriter writer(std::move(sink));
    FrameReader fresh(input);
    EXPECT_EQ(fresh.step(writer), FrameOutcome::end);
    EXPECT_EQ(out->written, c.reply);
    EXPECT_TRUE(writer.writer.close_sent());
  }
}

TEST_F(FrameReaderTest, AnOversizedFrameIsRefusedBeforeItsPayloadIsRead) {
  source.add_bytes(text(std::string(65537, 'a')));
  EXPECT_EQ(reader.step(*shared), FrameOutcome::end);
  // The first 2 bytes and the 8-byte length have been consumed. Refusing at that point means no
  // memory or time is spent on a payload that is too big.
  EXPECT_EQ(source.unread_bytes(), 4u + 65537u);  // masking key and payload
}

TEST_F(FrameReaderTest, AfterTheServersCloseAPingGetsNoPongAndACloseNoReply) {
  {
    // The block ends the guard's hold on the mutex before run passes the same writer to the
    // reader.
    support::PoisonGuard guard(shared->mutex);
    shared->writer.close_once(close_code::going_away, now);
  }
  wire->written.clear();
  source.add_bytes(ping("p")).add_bytes(close_frame(close_payload(1000)));
  // The ping is still taken in and the client's close still ends the session; both just go
  // unanswered. The sink was emptied above, so the server's own close frame does not show up in
  // the check.
  EXPECT_THAT(run(), ElementsAre(proceed, end));
  EXPECT_EQ(wire->written, "");
}

TEST_F(FrameReaderTest, ReadConditions) {
  struct Case {
    std::string name;
    std::function<void(MemorySource&)> script;
    FrameOutcome outcome;
  };
  // The frame has 2 header bytes, 4 key bytes and 5 payload bytes. Cutting it after 4 stops
  // halfway through the key, and after 8 it stops two bytes into the payload.
  const std::string frame = text("hello");
  // A timeout between frames is harmless and gives idle; once the first byte of a frame is in, a
  // timeout ends the session. The payload of 200 needs a 16-bit length, so 3 bytes stop between
  // its two halves.
  const std::vector<Case> cases = {
      {"timeout before a frame", [](MemorySource& s) { s.add_timeout(); }, FrameOutcome::idle},
      {"end of stream before a frame", [](MemorySource&) {}, end},
      {"read failure before a frame", [](MemorySource& s) { s.add_failure(ECONNRESET); }, end},
      {"timeout after the first byte", [&](MemorySource& s) { s.add_bytes(frame.substr(0, 1)).add_timeout(); }, end},
      {"timeout inside the masking key", [&](MemorySource& s) { s.add_bytes(frame.substr(0, 4)).add_timeout(); }, end},
      {"end of stream inside the payload", [&](MemorySource& s) { s.add_bytes(frame.substr(0, 8)); }, end},
      {"failure inside the extended length",
       [](MemorySource& s) { s.add_bytes(text(std::string(200, 'a')).substr(0, 3)).add_failure(EIO); }, end},
      {"a frame delivered one byte per read",
       [&](MemorySource& s) {
         for (char c : frame) s.add_bytes(std::string(1, c));
       },
       proceed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource input;
    c.script(input);
    auto sink = std::make_unique<MemorySink>();
    MemorySink* out = sink.get();
    LockedWsWriter writer(std::move(sink));
    FrameReader fresh(input);
    EXPECT_EQ(fresh.step(writer), c.outcome);
    // A connection that fails or falls silent is dropped without a close frame.
    EXPECT_EQ(out->written, "");
    EXPECT_FALSE(writer.writer.close_sent());
  }
}

TEST_F(FrameReaderTest, APoisonedWriterEndsTheSessionWithoutWriting) {
  // These frames would lead to a pong, to no reply, to a refusal and to a close reply. The text
  // frame shows that the poisoned lock ends the session even when there is nothing to write.
  for (const std::string& frame : {ping("p"), text("ok"), encode({fin | 3, ""}), close_frame("")}) {
    SCOPED_TRACE(testing::PrintToString(frame));
    MemorySource input(frame);
    auto sink = std::make_unique<MemorySink>();
    MemorySink* out = sink.get();
    LockedWsWriter writer(std::move(sink));
    writer.mutex.set_poisoned(true);
    FrameReader fresh(input);
    EXPECT_EQ(fresh.step(writer), FrameOutcome::end);
    EXPECT_EQ(out->written, "");
  }
}

TEST_F(FrameReaderTest, AFailedPongEndsTheSessionWithoutAClose) {
  wire->fail_writes = true;
  source.add_bytes(ping("p"));
  EXPECT_EQ(reader.step(*shared), FrameOutcome::end);
  // After a failed write the reader does not go on to try a close frame on the same connection.
  EXPECT_FALSE(shared->writer.close_sent());
}

TEST_F(FrameReaderTest, AClientThatKeepsSendingAfterTheServersCloseIsEndedAfterTheGrace) {
  const Clock::time_point closed_at = now;
  // Records the time of the close without writing a frame, so the sink stays empty.
  shared->writer.mark_close_sent(closed_at);
  // More pings than the grace allows for, so the end must come from the clock and not from an
  // empty source.
  for (int i = 0; i < 20; ++i) source.add_bytes(ping("p"));
  std::vector<FrameOutcome> outcomes;
  for (int i = 0; i < 20; ++i) {
    outcomes.push_back(reader.step(*shared));
    if (outcomes.back() == end) break;
    now += 1s;
  }
  // The steps run at 0, 1, 2, 3 and 4 seconds after the close and still proceed; the sixth, at 5
  // seconds, ends the session.
  EXPECT_THAT(outcomes, ElementsAre(proceed, proceed, proceed, proceed, proceed, end));
  // The deadline counts from the close itself, so pings that keep coming cannot push it back.
  EXPECT_EQ(source.deadlines_seen().front(), closed_at + closing_grace);
  EXPECT_EQ(wire->written, "");
}

TEST_F(FrameReaderTest, TheGraceAlsoBoundsAFrameThatIsStillArriving) {
  const std::string frame = text("slow frame");
  source.add_bytes(frame.substr(0, 2));
  // The rest comes one byte per chunk, so the reader needs many reads for a single frame.
  for (std::size_t i = 2; i < frame.size(); ++i) source.add_bytes(frame.substr(i, 1));
  shared->writer.mark_close_sent(now);
  int reads = 0;
  FrameReader slow(source, [&] {
    ++reads;
    // Each look at the clock moves it on by a second, which lets the grace run out while the frame
    // is still incomplete.
    return now + std::chrono::seconds(reads);  // a second passes between reads
  });
  EXPECT_EQ(slow.step(*shared), FrameOutcome::end);
  // Bytes left over prove that time ended the step, since the source had not run dry.
  EXPECT_GT(source.unread_bytes(), 0u);
}

TEST_F(FrameReaderTest, ATimeoutWhileClosingIsIdleWithinTheGraceAndEndsAfterIt) {
  shared->writer.mark_close_sent(now);
  source.add_timeout().add_timeout();
  EXPECT_EQ(reader.step(*shared), FrameOutcome::idle);
  // Moves the clock to exactly the end of the grace, which already counts as over; the same
  // timeout that was idle before now ends the session.
  now += closing_grace;
  EXPECT_EQ(reader.step(*shared), FrameOutcome::end);
}

}  // namespace
}  // namespace dorvane_lib::obs_websocket
