/*
 * Reads one request head from a connection in chunks and then answers the request or turns it into
 * a WebSocket connection. Each chunk is appended to a buffer that is parsed again as a whole,
 * until the head is complete or refused, or reading stops. The connection moves from read into the
 * request and out again through respond or upgrade_to_websocket, so the request holds no open
 * connection after either. The scope that holds it last closes it.
 */
#include "obs_http/request.hpp"

#include "obs_http/head_parser.hpp"
#include "obs_http/utf8.hpp"
#include "support/white_space.hpp"

namespace dorvane_lib::obs_http {

namespace {

constexpr std::string_view bad_request_text = "Bad request";

RequestHead build_head(std::string_view buffer, const HeadParser& parser) {
  RequestHead head;
  head.method = std::string(parser.method().in(buffer));
  head.path = std::string(parser.target().in(buffer));
  head.headers.reserve(parser.headers().size());
  for (const HeaderSlice& header : parser.headers()) {
    const std::string value = decode_utf8_lossy(header.value.in(buffer));
    head.headers.push_back({std::string(header.name.in(buffer)), std::string(support::trim_white_space(value))});
  }
  return head;
}

void refuse(ByteStream& stream, std::size_t buffered) {
  HttpResponse response = HttpResponse::from_string(bad_request_text);
  // An incomplete head gets here only at or above the limit, so 400 is left for malformed ones
  // below it. A head found malformed at 17000 buffered bytes gets 431 too.
  response.status = buffered < head_buffer_limit_bytes ? 400 : 431;
  write_response(stream, response);
}

}  // namespace

Result<std::optional<RequestHead>> read_request_head(ByteStream& stream, const HeadReadLimits& limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  std::string buffer;
  buffer.reserve(head_read_chunk_bytes);
  HeadParser parser;
  for (;;) {
    // The deadline is fixed once and each read gets just the rest of it, so a client that trickles
    // bytes cannot stretch the total. Zero is caught here because set_read_timeout refuses it,
    // which would turn a silent client into an error.
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return std::optional<RequestHead>();
    if (Status set = stream.set_read_timeout(left); !set) return make_error(set.error());

    const std::size_t old_size = buffer.size();
    buffer.resize(old_size + head_read_chunk_bytes);
    const ReadResult got =
        stream.read_some({reinterpret_cast<std::uint8_t*>(buffer.data()) + old_size, head_read_chunk_bytes});
    if (got.status == IoStatus::failed) return make_error(os_error_text(got.error));
    if (got.status != IoStatus::ok) return std::optional<RequestHead>();
    // Cuts off the unused tail of the chunk, or the parser would take its zero bytes for input.
    buffer.resize(old_size + got.size);

    switch (parser.parse(buffer)) {
      case HeadStatus::complete: return std::optional<RequestHead>(build_head(buffer, parser));
      case HeadStatus::incomplete:
        // Tested after parsing, so a head completed by the chunk that crosses the limit still
        // counts: 16000 bytes may grow to 17024.
        if (buffer.size() < head_buffer_limit_bytes) continue;
        refuse(stream, buffer.size());
        return std::optional<RequestHead>();
      case HeadStatus::malformed: refuse(stream, buffer.size()); return std::optional<RequestHead>();
    }
  }
}

Result<std::optional<HttpRequest>> HttpRequest::read(TcpStream stream, const HeadReadLimits& limits) {
  auto head = read_request_head(stream, limits);
  if (!head) return make_error(head.error());
  // On both early returns the by-value stream is still owned here, and its destructor closes the
  // connection.
  if (!*head) return std::optional<HttpRequest>();
  HttpRequest request;
  request.method = std::move((*head)->method);
  request.path = std::move((*head)->path);
  request.headers = std::move((*head)->headers);
  request.stream = std::move(stream);
  return std::optional<HttpRequest>(std::move(request));
}

void HttpRequest::respond(const HttpResponse& response) && {
  // Moved into a local so that the connection closes when this call ends, not when the request
  // object dies.
  TcpStream connection = std::move(stream);
  write_response(connection, response);
}

std::string upgrade_response_head(std::string_view accept) {
  std::string head =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: ";
  head.append(accept);
  head.append("\r\n\r\n");
  return head;
}

Result<TcpStream> HttpRequest::upgrade_to_websocket(std::string_view accept) && {
  TcpStream connection = std::move(stream);
  if (Status set = connection.set_write_timeout(response_write_timeout); !set) return make_error(set.error());
  if (Status written = connection.write_all(upgrade_response_head(accept)); !written) {
    return make_error(written.error());
  }
  return connection;
}

}  // namespace dorvane_lib::obs_http
