// The exact bytes of request reading and response writing, over an in-memory stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obs_http/byte_stream.hpp"
#include "obs_http/request.hpp"
#include "obs_http/response.hpp"

namespace dorvane_lib::obs_http {
namespace {

using ::testing::ElementsAre;

// "Bad request" has 11 bytes, hence the length. The 431 answer below carries the same body, so the
// status line is what tells the two apart.
const std::string bad_request_400 =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 11\r\n"
    "Connection: close\r\n\r\nBad request";

// Cuts a text into chunks of one byte, which makes the stream's script the slowest possible
// arrival.
std::vector<std::string> one_byte_each(std::string_view text) {
  std::vector<std::string> chunks;
  for (char c : text) chunks.emplace_back(1, c);
  return chunks;
}

// Names run from X-0 to X-(count - 1); counts of 64 and 65 sit on either side of the header limit.
std::string head_with_headers(int count) {
  std::string head = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < count; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
  return head + "\r\n";
}

TEST(RequestHead, AHeadArrivingOneByteAtATimeIsDecodedAndTrimmed) {
  MemoryStream stream(
      one_byte_each("GET /tab/x?t=abc HTTP/1.1\r\nHost:   b  \r\nX: caf\xFF\r\nY: \xC2\xA0v\xE3\x80\x80\r\n\r\n"));
  auto head = read_request_head(stream);
  // There are two layers to check: ok() rules out an I/O failure, and has_value() says that a head
  // was accepted.
  ASSERT_TRUE(head.ok()) << head.error();
  ASSERT_TRUE(head->has_value());
  EXPECT_EQ((*head)->method, "GET");
  EXPECT_EQ((*head)->path, "/tab/x?t=abc");
  ASSERT_EQ((*head)->headers.size(), 3u);
  EXPECT_EQ((*head)->headers[0].name, "Host");
  EXPECT_EQ((*head)->headers[0].value, "b");
  // 0xFF cannot occur in UTF-8, so it comes back as U+FFFD, whose bytes are EF BF BD.
  EXPECT_EQ((*head)->headers[1].value, "caf\xEF\xBF\xBD");
  // The value was wrapped in U+00A0 and U+3000. Trimming takes off Unicode blanks, not just ASCII
  // ones, so it has to work on whole characters.
  EXPECT_EQ((*head)->headers[2].value, "v");
  // Accepting a head writes nothing and shuts nothing, which leaves the stream ready for the
  // response.
  EXPECT_EQ(stream.written(), "");
  EXPECT_TRUE(stream.shutdowns().empty());
}

// What each head gets: accepted (the header count), or refused with these exact bytes.
TEST(RequestHead, RefusalsAreAnsweredWithTheirExactBytes) {
  const std::string too_large =
      "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 11\r\nConnection: close\r\n\r\nBad request";
  // With this value the head has 19 + 8 + 16300 + 4 = 16331 bytes, just under 16384, and the 3000
  // bytes behind it bring the chunk to 19331. Going over the limit in that way must not refuse a
  // head that is complete.
  const std::string long_value(16300, 'a');
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    int headers;           // -1: refused
    std::string answered;  // the refusal's bytes
  };
  const std::vector<Case> cases = {
      {"64 header lines", {head_with_headers(64)}, 64, ""},
      {"65 header lines", {head_with_headers(65)}, -1, bad_request_400},
      {"bare line feeds", {"GET / HTTP/1.1\nHost: a\n\n"}, -1, bad_request_400},
      {"still incomplete at 16384 bytes", {"GET / HTTP/1.1\r\nX-Long: " + std::string(16384, 'a')}, -1, too_large},
      {"completing past the limit in its read",
       {"GET /big HTTP/1.1\r\nX-Long: " + long_value + "\r\n\r\n" + std::string(3000, 'b')},
       1,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream stream(c.chunks);
    auto head = read_request_head(stream);
    // A refused head is not an error: the result is ok but empty, because the answer has already
    // been written.
    ASSERT_TRUE(head.ok()) << head.error();
    if (c.headers >= 0) {
      ASSERT_TRUE(head->has_value());
      EXPECT_EQ((*head)->headers.size(), static_cast<std::size_t>(c.headers));
      EXPECT_EQ(stream.written(), "");
    } else {
      EXPECT_FALSE(head->has_value());
      EXPECT_EQ(stream.written(), c.answered);
      // Shutting just the write side marks the end of the answer while the client's bytes can
      // still be read.
      EXPECT_THAT(stream.shutdowns(), ElementsAre(ShutdownHow::write));
    }
  }
}

TEST(RequestHead, AClosedOrSilentClientGetsNoAnswer) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent);
    // Closing and falling silent halfway through a head give the same result: ok, no head, nothing
    // written. The lack of an answer is what sets this apart from a refusal.
    MemoryStream stream({"GET / HTT"}, silent);
    auto head = read_request_head(stream);
    ASSERT_TRUE(head.ok());
    EXPECT_FALSE(head->has_value());
    EXPECT_EQ(stream.written(), "");
  }
}

TEST(WriteResponse, WritesTheExactHeadThenTheBodyAndShutsTheWriteSide) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string expected;
  };
  // 418 has no reason phrase, yet the space after the code stays in the status line, and an empty
  // body still gets its Content-Length of 0.
  const std::vector<Case> cases = {
      {200, "hello",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\nConnection: "
       "close\r\n\r\nhello"},
      {404, "Not found",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
       "Connection: close\r\n\r\nNot found"},
      {418, "",
       "HTTP/1.1 418 \r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Input is left waiting on purpose: it must change neither the bytes written nor the single
    // shutdown.
    MemoryStream stream({"what the client still sends"});
    HttpResponse response = HttpResponse::from_string(c.body);
    response.status = c.status;
    write_response(stream, response);
    EXPECT_EQ(stream.written(), c.expected);
    EXPECT_THAT(stream.shutdowns(), ElementsAre(ShutdownHow::write));
  }
}

TEST(WriteResponse, AFailedWriteSkipsTheShutdown) {
  MemoryStream stream;
  stream.fail_writes("Broken pipe (os error 32)");
  write_response(stream, HttpResponse::from_string("x"));
  EXPECT_EQ(stream.written(), "");
  // A good write leaves one shutdown in this list, so an empty list shows that the failure ended
  // the work early.
  EXPECT_TRUE(stream.shutdowns().empty());
}

}  // namespace
}  // namespace dorvane_lib::obs_http
