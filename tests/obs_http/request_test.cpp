// Request reading and response writing over real sockets: timing, closing, resets and the drain.
// The exact bytes are tested in memory (request_bytes_test.cpp).
#include "obs_http/request.hpp"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/loopback_pair.hpp"

namespace dorvane_lib::obs_http {
namespace {

using test::connect_loopback;
using test::read_until_closed;
using namespace std::chrono_literals;

// Reads on a thread of its own, as the server's connection thread does.
std::future<Result<std::optional<HttpRequest>>> read_async(TcpStream stream, HeadReadLimits limits = {}) {
  // The async policy forces a real thread; a deferred task would not start until get(), after the
  // client has done all its writing. The lambda is mutable because the stream is moved out of its
  // capture.
  return std::async(std::launch::async, [stream = std::move(stream), limits]() mutable {
    return HttpRequest::read(std::move(stream), limits);
  });
}

TEST(HttpRequestRead, AcceptsAHeadArrivingOneByteAtATime) {
  auto [server, client] = connect_loopback();
  // Without this the kernel may join small writes into one segment, and the reader would see
  // fewer, larger pieces. The pause after each byte serves the same end.
  ASSERT_TRUE(client.set_nodelay(true));
  auto pending = read_async(std::move(server));
  const std::string head = "GET /tab/x?t=abc HTTP/1.1\r\nHost:   b  \r\nX: caf\xFF\r\n\r\n";
  for (char c : head) {
    ASSERT_TRUE(client.write_all(std::string_view(&c, 1)));
    std::this_thread::sleep_for(1ms);
  }
  auto outcome = pending.get();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  ASSERT_TRUE(outcome->has_value());
  // The first star opens the Result and the second the optional. The reference points into
  // outcome, which has to stay alive.
  const HttpRequest& request = **outcome;
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/tab/x?t=abc");
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[0].name, "Host");
  EXPECT_EQ(request.headers[0].value, "b");
  EXPECT_EQ(request.headers[1].value, "caf\xEF\xBF\xBD");
  // The connection travels inside the request, so it must still be open for the response.
  EXPECT_TRUE(request.stream.is_open());
}

TEST(HttpRequestRead, SilentClientIsClosedAtTheDeadlineWithoutAResponse) {
  auto [server, client] = connect_loopback();
  ASSERT_TRUE(client.write_all("GET / HT"));
  const auto started = std::chrono::steady_clock::now();
  // The stream is moved into the read, so when no request comes back nothing here keeps the
  // connection open.
  auto outcome = HttpRequest::read(std::move(server), HeadReadLimits{200ms});
  // A socket's receive timeout is counted in scheduler ticks and may end up to one tick early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms - 10ms);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(outcome->has_value());
  // The client gets an end of stream with no bytes before it, not an error response.
  EXPECT_EQ(read_until_closed(client), "");
}

TEST(HttpRequestRead, ClientClosingBeforeTheHeadGetsNoResponse) {
  auto [server, client] = connect_loopback();
  // Closes one direction only, so the client could still receive an answer if one were sent.
  client.shutdown(ShutdownHow::write);
  auto outcome = HttpRequest::read(std::move(server));
  ASSERT_TRUE(outcome.ok());
  EXPECT_FALSE(outcome->has_value());
  EXPECT_EQ(read_until_closed(client), "");
}

TEST(HttpRequestRead, ResetBeforeTheHeadIsAnIoFailure) {
  auto [server, client] = connect_loopback();
  ASSERT_TRUE(client.write_all("GET / HTTP/1.1\r\n"));
  // Lingering switched on with a time of 0 makes close() send a reset instead of an orderly end.
  // The head still lacks its empty line, so the reader has to read on and runs into the reset.
  linger reset{1, 0};
  ASSERT_EQ(::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  client.close();
  // The first read may still see the bytes sent before the reset; the next one fails.
  auto outcome = HttpRequest::read(std::move(server), HeadReadLimits{2s});
  // An orderly close gives an ok result without a request; a reset has to come back as an error.
  EXPECT_FALSE(outcome.ok());
}

TEST(WriteResponse, ReasonPhrasesOfTheFixedTable) {
  // Codes outside the table, here 201 and 418, get an empty phrase rather than a made-up one.
  const std::vector<std::pair<std::uint16_t, std::string_view>> cases = {
      {101, "Switching Protocols"},
      {200, "OK"},
      {400, "Bad Request"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
      {201, ""},
      {418, ""},
  };
  for (const auto& [status, reason] : cases) EXPECT_EQ(reason_phrase(status), reason) << status;
}

TEST(WriteResponse, ABodyLeftUnreadIsDrainedSoTheCloseDoesNotResetTheConnection) {
  auto [server, client] = connect_loopback();
  // The test never reads the body on the server side, so whatever did not come in along with the
  // head is left for write_response to drain.
  ASSERT_TRUE(client.write_all("POST / HTTP/1.1\r\nContent-Length: 20000\r\n\r\n", std::string(20000, 'x')));
  auto outcome = HttpRequest::read(std::move(server));
  ASSERT_TRUE(outcome.ok() && outcome->has_value());
  ResponseLimits limits;
  // The client keeps its side open and sends nothing more, so the drain ends by this timeout; a
  // short one keeps the test quick.
  limits.drain_read_timeout = 100ms;
  auto responder = std::async(std::launch::async, [request = std::move(**outcome), limits]() mutable {
    write_response(request.stream, HttpResponse::from_string("ok"), limits);
  });  // the request, and with it the connection, is dropped when the task ends
  EXPECT_THAT(read_until_closed(client), testing::EndsWith("\r\n\r\nok"));
  responder.get();
  // Closing a socket with unread bytes answers with a reset, which a slower client could meet
  // before it has read the response.
  std::this_thread::sleep_for(20ms);
  int error = 0;
  socklen_t size = sizeof error;
  // SO_ERROR returns the socket's pending error. A reset that had arrived would show up here,
  // while an orderly close leaves 0.
  ASSERT_EQ(::getsockopt(client.fd(), SOL_SOCKET, SO_ERROR, &error, &size), 0);
  EXPECT_EQ(error, 0) << os_error_text(error);
}

TEST(WriteResponse, ATricklingClientCannotHoldTheDrainPastItsTotalTime) {
  auto [server, client] = connect_loopback();
  std::atomic<bool> stop{false};
  // Sends a byte about every 20ms, so a limit on the wait for a single read would hardly ever run
  // out; the total of 300ms is what has to stop the drain.
  std::thread trickle([&client = client, &stop] {
    while (!stop && client.write_all("x")) std::this_thread::sleep_for(20ms);
  });
  ResponseLimits limits;
  limits.drain_total_timeout = 300ms;
  auto writer = std::async(std::launch::async, [&server = server, limits] {
    write_response(server, HttpResponse::from_string("ok"), limits);
  });
  // The wait is far longer than 300ms to allow for a slow machine. The result is kept and checked
  // after the join, because leaving the scope with a running std::thread would terminate the
  // program.
  const bool finished = writer.wait_for(10s) == std::future_status::ready;
  stop = true;
  trickle.join();
  EXPECT_TRUE(finished);
}

TEST(Upgrade, WritesOnlyThe101HeadAndHandsTheConnectionBack) {
  auto [server, client] = connect_loopback();
  ASSERT_TRUE(client.write_all("GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n"));
  auto outcome = HttpRequest::read(std::move(server));
  ASSERT_TRUE(outcome.ok() && outcome->has_value());
  // The request is passed as an rvalue because the call takes the connection out of it; from here
  // on the returned connection is the one to use.
  auto connection = std::move(**outcome).upgrade_to_websocket("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  ASSERT_TRUE(connection.ok()) << connection.error();
  // These bytes must follow the empty line of the 101 head directly, which shows that no body was
  // added and that the connection is still writable.
  ASSERT_TRUE(connection->write_all("after"));
  connection->close();
  EXPECT_EQ(read_until_closed(client),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\nafter");
}

TEST(Upgrade, AWriteFailureIsReturned) {
  auto [server, client] = connect_loopback();
  ASSERT_TRUE(client.write_all("GET /ws HTTP/1.1\r\n\r\n"));
  auto outcome = HttpRequest::read(std::move(server));
  ASSERT_TRUE(outcome.ok() && outcome->has_value());
  (*outcome)->stream.shutdown(ShutdownHow::write);
  // The server's own write side was shut just before, so the 101 head cannot go out and the caller
  // must get the error.
  EXPECT_FALSE(std::move(**outcome).upgrade_to_websocket("key").ok());
}

}  // namespace
}  // namespace dorvane_lib::obs_http
