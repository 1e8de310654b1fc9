/*
 * Runs the HTTP request head parser over tables of complete, unfinished and malformed heads. A
 * case goes in as one buffer or as a buffer that grows by a byte per call, and collect then turns
 * the parser's positions into owned strings for comparison. Both routes must give the same answer,
 * so the result cannot depend on how the bytes were cut up. The later tests cover the header count
 * limit, bytes behind the head, and calls made after the parser has already decided.
 */
#include "obs_http/head_parser.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvane_lib::obs_http {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Holds copies rather than views, since the buffer in parse_bytewise is gone once that function
// returns.
struct Parsed {
  HeadStatus status;
  std::string method;
  std::string target;
  Headers headers;
  std::size_t head_length = 0;
};

// The parser hands out positions that are resolved against a buffer, so this must be the same text
// the last parse call saw. For a status other than complete the strings stay empty and the length
// stays 0.
Parsed collect(const HeadParser& parser, std::string_view buffer, HeadStatus status) {
  Parsed out{status, {}, {}, {}, 0};
  if (status != HeadStatus::complete) return out;
  out.method = std::string(parser.method().in(buffer));
  out.target = std::string(parser.target().in(buffer));
  for (const auto& header : parser.headers()) {
    out.headers.emplace_back(std::string(header.name.in(buffer)), std::string(header.value.in(buffer)));
  }
  out.head_length = parser.head_length();
  return out;
}

Parsed parse_whole(std::string_view bytes) {
  HeadParser parser;
  // The parser is passed by reference and parse runs before collect's body, so collect sees the
  // finished state.
  return collect(parser, bytes, parser.parse(bytes));
}

// Grows a buffer one byte per call, as a trickling client would, so the buffer also moves.
Parsed parse_bytewise(std::string_view bytes) {
  HeadParser parser;
  std::string buffer;
  // Parsing the empty buffer first gives the empty input a status too, as the loop below does not
  // run for it.
  HeadStatus status = parser.parse(buffer);
  for (char c : bytes) {
    buffer.push_back(c);
    status = parser.parse(buffer);
  }
  return collect(parser, buffer, status);
}

// No head length is listed: the bytes of a case are exactly one head, so their size is the
// expected length.
struct CompleteCase {
  std::string bytes;
  std::string method;
  std::string target;
  Headers headers;
};

TEST(HeadParser, CompleteHeads) {
  // Values lose blanks and tabs at both ends but keep those inside, so " \t b  c \t" becomes "b
  // c". Names keep their spelling, bytes above 0x7F pass through undecoded, and a repeated name
  // stays two entries in order.
  const std::vector<CompleteCase> cases = {
      {"GET /tab/x?t=abc HTTP/1.1\r\n\r\n", "GET", "/tab/x?t=abc", {}},
      {"GET / HTTP/1.1\r\nHost: a\r\nX-Empty:\r\nX-Pad: \t b  c \t\r\n\r\n",
       "GET",
       "/",
       {{"Host", "a"}, {"X-Empty", ""}, {"X-Pad", "b  c"}}},
      {"GET http://127.0.0.1:4984/ HTTP/1.1\r\nhOsT:x\r\n\r\n", "GET", "http://127.0.0.1:4984/", {{"hOsT", "x"}}},
      {"OPTIONS * HTTP/1.0\r\n\r\n", "OPTIONS", "*", {}},
      {"POST /%20?a=b&c HTTP/1.1\r\nX: caf\xC3\xA9 \xFF\r\nX: second\r\n\r\n",
       "POST",
       "/%20?a=b&c",
       {{"X", "caf\xC3\xA9 \xFF"}, {"X", "second"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    for (const Parsed& parsed : {parse_whole(c.bytes), parse_bytewise(c.bytes)}) {
      ASSERT_EQ(parsed.status, HeadStatus::complete);
      EXPECT_EQ(parsed.method, c.method);
      EXPECT_EQ(parsed.target, c.target);
      EXPECT_EQ(parsed.headers, c.headers);
      EXPECT_EQ(parsed.head_length, c.bytes.size());
    }
  }
}

TEST(HeadParser, BytesAfterTheHeadAreNotPartOfIt) {
  const std::string head = "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  const Parsed parsed = parse_whole(head + "hello" + "\x01\x02");
  ASSERT_EQ(parsed.status, HeadStatus::complete);
  // The length is the offset where the body starts, whatever follows it.
  EXPECT_EQ(parsed.head_length, head.size());
}

TEST(HeadParser, IncompleteHeads) {
  // These are beginnings that could still become a valid head. Even a finished header line is not
  // enough, because another header or the closing empty line may follow.
  const std::vector<std::string> cases = {
      "",
      "G",
      "GET",
      "GET ",
      "GET /",
      "GET / ",
      "GET / HTTP/1.",
      "GET / HTTP/1.1",
      "GET / HTTP/1.1\r",
      "GET / HTTP/1.1\r\n",
      "GET / HTTP/1.1\r\nHost",
      "GET / HTTP/1.1\r\nHost:",
      "GET / HTTP/1.1\r\nHost: a ",
      "GET / HTTP/1.1\r\nHost: a\r",
      "GET / HTTP/1.1\r\nHost: a\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\n\r",
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(parse_whole(bytes).status, HeadStatus::incomplete);
    EXPECT_EQ(parse_bytewise(bytes).status, HeadStatus::incomplete);
  }
}

TEST(HeadParser, MalformedHeads) {
  const std::vector<std::string> cases = {
      " GET / HTTP/1.1\r\n\r\n",            // blank before the method
      "\r\nGET / HTTP/1.1\r\n\r\n",         // empty line before the request line
      "GE(T / HTTP/1.1\r\n\r\n",            // not a token
      "GET  / HTTP/1.1\r\n\r\n",            // two blanks
      "GET /caf\xC3\xA9 HTTP/1.1\r\n\r\n",  // raw non-ASCII target
      "GET /\x01 HTTP/1.1\r\n\r\n",
      "GET / HTTP/2.0\r\n\r\n",
      "GET / http/1.1\r\n\r\n",
      "GET / HTTP/1.10\r\n\r\n",
      "GET / HTTP/1.1 \r\n\r\n",
      "GET / HTTP/1.1\n\n",                  // bare LF
      "GET / HTTP/1.1\rX\n\r\n",             // CR without LF
      "GET / HTTP/1.1\r\nHost : a\r\n\r\n",  // blank before the colon
      "GET / HTTP/1.1\r\n: a\r\n\r\n",       // empty name
      "GET / HTTP/1.1\r\nHost\r\n\r\n",      // no colon
      "GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\x01\x62\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\x7F\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\nX: b\r\n\r\n",
      "GET / HTTP/1.1\r\n\rX",
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(parse_whole(bytes).status, HeadStatus::malformed);
    // The bytewise run goes on feeding after the offending byte, so it also checks that a refusal
    // is not taken back.
    EXPECT_EQ(parse_bytewise(bytes).status, HeadStatus::malformed);
  }
}

std::string head_with_headers(int count) {
  std::string head = "GET / HTTP/1.1\r\n";
  // Numbers the names from 0 to count - 1, so a count of 2 gives X-0 and X-1.
  for (int i = 0; i < count; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
  return head + "\r\n";
}

TEST(HeadParser, SixtyFourHeaderLinesFitSixtyFiveDoNot) {
  const Parsed fits = parse_whole(head_with_headers(64));
  ASSERT_EQ(fits.status, HeadStatus::complete);
  EXPECT_EQ(fits.headers.size(), 64u);
  // Numbering starts at 0, so the 64th line is X-63.
  EXPECT_EQ(fits.headers.back().first, "X-63");
  EXPECT_EQ(parse_whole(head_with_headers(65)).status, HeadStatus::malformed);
}

TEST(HeadParser, AnAnswerOnceGivenStays) {
  HeadParser parser;
  std::string buffer = "GET / HTTP/1.1\r\n\r\n";
  ASSERT_EQ(parser.parse(buffer), HeadStatus::complete);
  // The added control byte would be refused inside a head; a finished parser must not look at it.
  buffer += "garbage\x01";
  EXPECT_EQ(parser.parse(buffer), HeadStatus::complete);
  // The request line has 14 bytes and the two line ends add 4.
  EXPECT_EQ(parser.head_length(), 18u);

  HeadParser refused;
  // The control byte is refused at once, without waiting for the end of the line.
  ASSERT_EQ(refused.parse("GET\x01"), HeadStatus::malformed);
  EXPECT_EQ(refused.parse("GET\x01 / HTTP/1.1\r\n\r\n"), HeadStatus::malformed);
}

}  // namespace
}  // namespace dorvane_lib::obs_http
