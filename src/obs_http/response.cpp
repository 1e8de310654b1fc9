/*
 * Builds plain HTTP/1.1 responses and ends the exchange on a connection after sending one. The
 * order in write_response matters: the write side is shut down first, so the client sees the end
 * of the response, and only then is its remaining input read and thrown away. The stream itself
 * stays open for the caller to close.
 */
#include "obs_http/response.hpp"

#include <algorithm>
#include <array>

#include "support/format.hpp"

namespace dorvane_lib::obs_http {

HttpResponse HttpResponse::from_string(std::string_view text) {
  return HttpResponse{std::string(plain_text_utf8), std::string(text), 200};
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

std::string response_head(const HttpResponse& response) {
  return support::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                         response.status, reason_phrase(response.status), response.content_type, response.body.size());
}

namespace {

void drain(ByteStream& stream, const ResponseLimits& limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.drain_total_timeout;
  std::array<std::uint8_t, drain_chunk_bytes> scratch;
  std::size_t discarded = 0;
  // Checked before each read, so the last chunk may overshoot: at 65535 bytes one more read can
  // add 4096.
  while (discarded < drain_limit_bytes) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return;
    // Without a timeout the read could block for good; the drain is only a courtesy.
    if (!stream.set_read_timeout(std::min<std::chrono::nanoseconds>(limits.drain_read_timeout, left))) return;
    const ReadResult got = stream.read_some(scratch);
    // A single read timeout ends the drain as well, even with total time left.
    if (got.status != IoStatus::ok) return;
    discarded += got.size;
  }
}

}  // namespace

void write_response(ByteStream& stream, const HttpResponse& response, const ResponseLimits& limits) {
  if (!stream.set_write_timeout(limits.write_timeout)) return;
  if (!stream.write_all(response_head(response), response.body)) return;
  stream.shutdown(ShutdownHow::write);
  drain(stream, limits);
}

}  // namespace dorvane_lib::obs_http
