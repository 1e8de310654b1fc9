/*
 * Exercises socket-backed frame writing and reading over real loopback connections. The server end
 * is moved into a sink or source while the test drives the client end directly, so partial sends,
 * resets and timeouts come from the kernel. Work that may block runs in an async task.
 */
#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "frames.hpp"
#include "obs_websocket/frame_reader.hpp"
#include "obs_websocket/signals.hpp"
#include "obs_websocket/writer.hpp"
#include "support/loopback_pair.hpp"

namespace dorvane_lib::obs_websocket {
namespace {

using namespace std::chrono_literals;
using test::connect_loopback;
using test::read_until_closed;

TEST(SocketSink, AFrameLeavesWhole) {
  auto [server, client] = connect_loopback();
  const std::string payload(1 << 20, 'q');  // larger than the socket buffers: several sends
  // The reader has to run during the send: with nobody draining the connection, a payload beyond
  // the socket buffers would block the writer.
  auto received = std::async(std::launch::async, [&client = client] { return read_until_closed(client); });
  {
    WsWriter writer(std::make_unique<SocketSink>(std::move(server)));
    ASSERT_TRUE(writer.send(Opcode::binary, payload));
  }  // the last owner closes the connection
  // 0x82 is FIN plus binary, 0x7F announces a 64-bit length, and 1 << 20 is 0x100000. The explicit
  // 10 keeps the zero bytes in the string.
  EXPECT_EQ(received.get(), std::string("\x82\x7F\x00\x00\x00\x00\x00\x10\x00\x00", 10) + payload);
}

// Runs in its own process (CTest starts one per test), so SIGPIPE still has its default action.
TEST(SocketSink, WritingToAClosedPeerFailsWithoutASignal) {
  auto [server, client] = connect_loopback();
  client.close();
  WsWriter writer(std::make_unique<SocketSink>(std::move(server)));
  Status sent;
  // The kernel may accept the first write after the peer closes; the failure shows only once the
  // reset arrives, hence the retries.
  for (int i = 0; i < 100 && sent.ok(); ++i) {
    sent = writer.send(Opcode::text, "x");
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(sent.ok());
}

TEST(Signals, APlainWriteToAClosedPeerFailsOnceBrokenPipeIsIgnored) {
  ignore_broken_pipe_signal();
  auto [server, client] = connect_loopback();
  client.close();
  ssize_t written = 0;
  for (int i = 0; i < 100 && written >= 0; ++i) {
    // A plain write passes no flag against SIGPIPE, so only the ignored signal keeps the process
    // alive here.
    written = ::write(server.fd(), "x", 1);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_LT(written, 0);
  EXPECT_EQ(errno, EPIPE);
}

TEST(SocketSource, ADeadlineCutsTheWaitShort) {
  auto [server, client] = connect_loopback();
  // Longer than the 10 s wait below, so a read that ignored its 50 ms deadline would fail the test
  // instead of passing through this timeout.
  ASSERT_TRUE(server.set_read_timeout(20s));
  SocketSource source(std::move(server));
  std::uint8_t byte;
  auto read = std::async(std::launch::async, [&] { return source.read_some({&byte, 1}, Clock::now() + 50ms); });
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(read.get().status, IoStatus::timed_out);
}

TEST(SocketSource, TheReceiveTimeoutStillCountsUnderALaterDeadline) {
  auto [server, client] = connect_loopback();
  ASSERT_TRUE(server.set_read_timeout(50ms));
  SocketSource source(std::move(server));
  std::uint8_t byte;
  auto read = std::async(std::launch::async, [&] { return source.read_some({&byte, 1}, Clock::now() + 60s); });
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(read.get().status, IoStatus::timed_out);
}

TEST(SocketSource, ReadsWhatHasArrived) {
  auto [server, client] = connect_loopback();
  ASSERT_TRUE(client.write_all("ab"));
  SocketSource source(std::move(server));
  std::uint8_t bytes[4];
  const ReadResult got = source.read_some(bytes, Clock::now() + 5s);
  EXPECT_EQ(got.status, IoStatus::ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), got.size), "ab");
}

TEST(FrameReaderOverSockets, AnswersAPingAndTheClientsClose) {
  auto [server, client] = connect_loopback();
  ASSERT_TRUE(server.set_read_timeout(5s));
  // Source and sink each take ownership of a handle, so the connection needs two.
  auto reader_handle = server.try_clone();
  ASSERT_TRUE(reader_handle.ok());
  SocketSource source(std::move(*reader_handle));
  LockedWsWriter shared(std::make_unique<SocketSink>(std::move(server)));
  FrameReader reader(source);

  ASSERT_TRUE(client.write_all(test::ping("hey"), test::close_frame(test::close_payload(1000))));
  EXPECT_EQ(reader.step(shared), FrameOutcome::proceed);
  EXPECT_EQ(reader.step(shared), FrameOutcome::end);
  // Both handles live until the test ends; without this shutdown the client would wait for an end
  // of stream that never comes.
  shared.writer.shutdown(ShutdownHow::both);
  EXPECT_EQ(read_until_closed(client),
            test::server_frame(10, "hey") + test::server_frame(8, test::close_payload(1000)));
}

}  // namespace
}  // namespace dorvane_lib::obs_websocket
