#pragma once
// One request head read from a connection that carries exactly one request.
// Runs on the thread that owns the connection; nothing is shared or locked.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obs_http/response.hpp"
#include "obs_http/tcp_stream.hpp"
#include "support/result.hpp"

namespace dorvane_lib::obs_http {

inline constexpr std::size_t head_read_chunk_bytes = 1024;
inline constexpr std::size_t head_buffer_limit_bytes = 16384;

struct HeadReadLimits {
  // The whole head must arrive within this time after reading starts.
  std::chrono::nanoseconds deadline = std::chrono::seconds(10);
};

struct HttpHeader {
  std::string name;   // as sent
  std::string value;  // UTF-8 (invalid sequences as U+FFFD), White_Space trimmed
};

struct RequestHead {
  std::string method;               // as sent
  std::string path;                 // the request target as sent, query included, not decoded
  std::vector<HttpHeader> headers;  // in arrival order
};

// Reads one request head from `stream`: the head; nullopt when the client closed, went silent
// until the deadline, or sent a head that was refused with 400 "Bad request" (431 once 16384
// bytes are buffered); an error when setting a timeout or a read failed. Bytes after the head
// are left unread. The stream stays open.
Result<std::optional<RequestHead>> read_request_head(ByteStream& stream, const HeadReadLimits& limits = {});

class HttpRequest {
 public:
  std::string method;               // as sent
  std::string path;                 // the request target as sent, query included, not decoded
  std::vector<HttpHeader> headers;  // in arrival order
  TcpStream stream;

  // Takes over the connection and reads one request head.
  // - a request: it owns the connection now; bytes after the head are dropped;
  // - nullopt: the client closed, went silent until the deadline, or sent a head that was
  //   refused with 400 "Bad request" (431 once 16384 bytes are buffered);
  // - an error: setting a timeout or a read failed.
  // In the last two cases the connection is closed before returning. Blocks until the head
  // deadline at most, plus the refusal's write and drain (see write_response).
  static Result<std::optional<HttpRequest>> read(TcpStream stream, const HeadReadLimits& limits = {});

  // Writes the response with write_response, then closes the connection.
  void respond(const HttpResponse& response) &&;

  // Answers 101 with the accept value and hands back the bare connection, its write timeout
  // left at 10 s; no shutdown, no drain. On failure the connection is closed. Blocks up to the
  // write timeout.
  Result<TcpStream> upgrade_to_websocket(std::string_view accept) &&;
};

// "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n
// Sec-WebSocket-Accept: <accept>\r\n\r\n"
std::string upgrade_response_head(std::string_view accept);

}  // namespace dorvane_lib::obs_http
