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

const std::string bad_request_400 =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 11\r\n"
    "Connection: close\r\n\r\nBad request";

// Reads on a thread of its own, as the server's connection thread does.
std::future<Result<std::optional<HttpRequest>>> read_async(TcpStream stream, HeadReadLimits limits = {}) {
  return std::async(std::launch::async,
                    [stream = std::move(stream), limits]() mutable { return HttpRequest::read(std::move(stream), limits); });
}

TEST(HttpRequestRead, AcceptsAHeadArrivingOneByteAtATime) {
  auto [server, client] = connect_loopback();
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
  const HttpRequest& request = **outcome;
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/tab/x?t=abc");
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[0].name, "Host");
  EXPECT_EQ(request.headers[0].value, "b");
  EXPECT_EQ(request.headers[1].value, "caf\xEF\xBF\xBD");
  EXPECT_TRUE(request.stream.is_open());
}

TEST(HttpRequestRead, TrimsUnicodeWhiteSpaceFromDecodedValues) {
  auto [server, client] = connect_loopback();
  ASSERT_TRUE(client.write_all("GET / HTTP/1.1\r\nX: \xC2\xA0value\xE3\x80\x80\r\n\r\n"));
  auto outcome = HttpRequest::read(std::move(server));
  ASSERT_TRUE(outcome.ok() && outcome->has_value());
  EXPECT_EQ((*outcome)->headers[0].value, "value");
}

std::string head_with_headers(int count) {
  std::string head = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < count; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
  return head + "\r\n";
}

TEST(HttpRequestRead, SixtyFourHeaderLinesAreAcceptedSixtyFiveRefusedWith400) {
  {
    auto [server, client] = connect_loopback();
    ASSERT_TRUE(client.write_all(head_with_headers(64)));
    auto outcome = HttpRequest::read(std::move(server));
    ASSERT_TRUE(outcome.ok() && outcome->has_value());
    EXPECT_EQ((*outcome)->headers.size(), 64u);
  }
  {
    auto [server, client] = connect_loopback();
    ASSERT_TRUE(client.write_all(head_with_headers(65)));
    auto pending = read_async(std::move(server));
    EXPECT_EQ(read_until_closed(client), bad_request_400);
    client.close();
    auto outcome = pending.get();
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_FALSE(outcome->has_value());
  }
}

TEST(HttpRequestRead, MalformedHeadGets400) {
  auto [server, client] = connect_loopback();
  ASSERT_TRUE(client.write_all("GET / HTTP/1.1\nHost: a\n\n"));
  auto pending = read_async(std::move(server));
  EXPECT_EQ(read_until_closed(client), bad_request_400);
  client.close();
  EXPECT_FALSE(pending.get()->has_value());
}

TEST(HttpRequestRead, HeadStillIncompleteAt16384BufferedBytesGets431) {
  auto [server, client] = connect_loopback();
  auto pending = read_async(std::move(server));
  const std::string partial = "GET / HTTP/1.1\r\nX-Long: " + std::string(16384, 'a');
  ASSERT_TRUE(client.write_all(partial.substr(0, 16384)));
  EXPECT_EQ(read_until_closed(client),
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 11\r\nConnection: close\r\n\r\nBad request");
  client.close();
  auto outcome = pending.get();
  ASSERT_TRUE(outcome.ok());
  EXPECT_FALSE(outcome->has_value());
}

TEST(HttpRequestRead, AHeadCompletingPastTheLimitInItsReadIsAccepted) {
  auto [server, client] = connect_loopback();
  const std::string filler = std::string(16300, 'a');
  const std::string head = "GET /big HTTP/1.1\r\nX-Long: " + filler + "\r\n\r\n";
  ASSERT_LT(head.size(), head_buffer_limit_bytes);
  ASSERT_TRUE(client.write_all(head, std::string(3000, 'b')));  // a body that is never read
  auto outcome = HttpRequest::read(std::move(server));
  ASSERT_TRUE(outcome.ok() && outcome->has_value());
  EXPECT_EQ((*outcome)->path, "/big");
  EXPECT_EQ((*outcome)->headers[0].value, filler);
}

TEST(HttpRequestRead, SilentClientIsClosedAtTheDeadlineWithoutAResponse) {
  auto [server, client] = connect_loopback();
  ASSERT_TRUE(client.write_all("GET / HT"));
  const auto started = std::chrono::steady_clock::now();
  auto outcome = HttpRequest::read(std::move(server), HeadReadLimits{200ms});
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_FALSE(outcome->has_value());
  EXPECT_EQ(read_until_closed(client), "");
}

TEST(HttpRequestRead, ClientClosingBeforeTheHeadGetsNoResponse) {
  auto [server, client] = connect_loopback();
  client.shutdown(ShutdownHow::write);
  auto outcome = HttpRequest::read(std::move(server));
  ASSERT_TRUE(outcome.ok());
  EXPECT_FALSE(outcome->has_value());
  EXPECT_EQ(read_until_closed(client), "");
}

TEST(HttpRequestRead, ResetBeforeTheHeadIsAnIoFailure) {
  auto [server, client] = connect_loopback();
  ASSERT_TRUE(client.write_all("GET / HTTP/1.1\r\n"));
  linger reset{1, 0};
  ASSERT_EQ(::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  client.close();
  // The first read may still see the bytes sent before the reset; the next one fails.
  auto outcome = HttpRequest::read(std::move(server), HeadReadLimits{2s});
  EXPECT_FALSE(outcome.ok());
}

struct ResponseCase {
  std::uint16_t status;
  std::string body;
  std::string expected;
};

TEST(WriteResponse, WritesTheExactHeadThenTheBody) {
  const std::vector<ResponseCase> cases = {
      {200, "hello",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"},
      {404, "Not found",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
       "Connection: close\r\n\r\nNot found"},
      {418, "",
       "HTTP/1.1 418 \r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto [server, client] = connect_loopback();
    HttpResponse response = HttpResponse::from_string(c.body);
    response.status = c.status;
    auto writer = std::async(std::launch::async, [&server = server, response] { write_response(server, response); });
    EXPECT_EQ(read_until_closed(client), c.expected);
    client.close();
    writer.get();
  }
}

TEST(WriteResponse, ReasonPhrasesOfTheFixedTable) {
  const std::vector<std::pair<std::uint16_t, std::string_view>> cases = {
      {101, "Switching Protocols"}, {200, "OK"}, {400, "Bad Request"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"}, {503, "Service Unavailable"}, {201, ""}, {418, ""},
  };
  for (const auto& [status, reason] : cases) EXPECT_EQ(reason_phrase(status), reason) << status;
}

TEST(WriteResponse, ABodyLeftUnreadIsDrainedSoTheCloseDoesNotResetTheConnection) {
  auto [server, client] = connect_loopback();
  ASSERT_TRUE(client.write_all("POST / HTTP/1.1\r\nContent-Length: 20000\r\n\r\n", std::string(20000, 'x')));
  auto outcome = HttpRequest::read(std::move(server));
  ASSERT_TRUE(outcome.ok() && outcome->has_value());
  ResponseLimits limits;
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
  ASSERT_EQ(::getsockopt(client.fd(), SOL_SOCKET, SO_ERROR, &error, &size), 0);
  EXPECT_EQ(error, 0) << os_error_text(error);
}

TEST(WriteResponse, ATricklingClientCannotHoldTheDrainPastItsTotalTime) {
  auto [server, client] = connect_loopback();
  std::atomic<bool> stop{false};
  std::thread trickle([&client = client, &stop] {
    while (!stop && client.write_all("x")) std::this_thread::sleep_for(20ms);
  });
  ResponseLimits limits;
  limits.drain_total_timeout = 300ms;
  auto writer = std::async(std::launch::async, [&server = server, limits] {
    write_response(server, HttpResponse::from_string("ok"), limits);
  });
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
  auto connection = std::move(**outcome).upgrade_to_websocket("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  ASSERT_TRUE(connection.ok()) << connection.error();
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
  EXPECT_FALSE(std::move(**outcome).upgrade_to_websocket("key").ok());
}

}  // namespace
}  // namespace dorvane_lib::obs_http
