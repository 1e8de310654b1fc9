#pragma once
// One HTTP response and the writer that sends it and ends the connection's exchange.
// Runs on the thread that owns the connection; nothing is shared or locked.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "obs_http/byte_stream.hpp"

namespace dorvane_lib::obs_http {

inline constexpr std::string_view plain_text_utf8 = "text/plain; charset=utf-8";

struct HttpResponse {
  std::string content_type;
  std::string body;  // bytes
  std::uint16_t status = 200;

  // Status 200, plain UTF-8 text; callers change the status where they need another.
  static HttpResponse from_string(std::string_view text);
};

// Empty for a status outside the fixed table; the status line then ends with the blank.
std::string_view reason_phrase(std::uint16_t status);

// "HTTP/1.1 <status> <reason>\r\nContent-Type: ..\r\nContent-Length: ..\r\nConnection: close\r\n\r\n"
std::string response_head(const HttpResponse& response);

inline constexpr std::chrono::seconds response_write_timeout{10};

struct ResponseLimits {
  std::chrono::nanoseconds write_timeout = response_write_timeout;
  // After the response, what the client still sends is discarded so that closing does not
  // reset the connection under the client's feet; this bounds how long that may take.
  std::chrono::nanoseconds drain_read_timeout = std::chrono::seconds(1);
  std::chrono::nanoseconds drain_total_timeout = std::chrono::seconds(2);
};

inline constexpr std::size_t drain_chunk_bytes = 4096;
inline constexpr std::size_t drain_limit_bytes = 65536;

// Writes head and body, shuts the write side down and discards what the client still sends
// (until it closes, a read fails, 64 KiB have been discarded or the drain time is up).
// Reports nothing: a failed step skips the rest. The caller keeps the connection and closes it
// by dropping it. Blocks for at most the write timeout per blocked send plus the drain time.
void write_response(ByteStream& stream, const HttpResponse& response, const ResponseLimits& limits = {});

}  // namespace dorvane_lib::obs_http
