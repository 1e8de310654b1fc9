/*
 * Encodes server frames and hands header and payload to the sink together. send() and send_texts()
 * refuse once close_sent_at_ holds a time, and close_once() sends its own frame before setting it.
 * That one atomic field is both the closed flag and the moment from which the reader counts its
 * grace period.
 */
#include "obs_websocket/writer.hpp"

namespace dorvane_lib::obs_websocket {

// Picks the shortest length form: 125 bytes need a 2-byte header, 126 need 4 and 65536 need 10.
// The 0x80 in the first byte is FIN.
std::size_t encode_frame_header(Opcode opcode, std::size_t payload_size, std::array<std::uint8_t, 10>& header) {
  header[0] = static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(opcode));
  if (payload_size < 126) {
    header[1] = static_cast<std::uint8_t>(payload_size);
    return 2;
  }
  if (payload_size <= 0xFFFF) {
    header[1] = 126;
    header[2] = static_cast<std::uint8_t>(payload_size >> 8);
    header[3] = static_cast<std::uint8_t>(payload_size);
    return 4;
  }
  header[1] = 127;
  const auto length = static_cast<std::uint64_t>(payload_size);
  for (int i = 0; i < 8; ++i) header[2 + i] = static_cast<std::uint8_t>(length >> (56 - 8 * i));
  return 10;
}

Status WsWriter::send(Opcode opcode, std::string_view payload) {
  if (close_sent()) return make_error(std::string(close_already_sent_text));
  std::array<std::uint8_t, 10> header;
  const std::size_t header_size = encode_frame_header(opcode, payload.size(), header);
  return sink_->write_all({reinterpret_cast<const char*>(header.data()), header_size}, payload);
}

Status WsWriter::send_texts(std::span<const std::string_view> payloads) {
  if (close_sent()) return make_error(std::string(close_already_sent_text));
  // Must grow before the loop: parts_ holds views into headers_, and a resize in between would
  // leave them dangling.
  if (headers_.size() < payloads.size()) headers_.resize(payloads.size());
  parts_.clear();
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const std::size_t header_size = encode_frame_header(Opcode::text, payloads[i].size(), headers_[i]);
    parts_.emplace_back(reinterpret_cast<const char*>(headers_[i].data()), header_size);
    parts_.push_back(payloads[i]);
  }
  return sink_->write_parts(parts_);
}

void WsWriter::close_once(std::optional<std::uint16_t> code, Clock::time_point now) {
  if (close_sent()) return;
  const char payload[2] = {static_cast<char>(code.value_or(0) >> 8), static_cast<char>(code.value_or(0))};
  (void)send(Opcode::close, code ? std::string_view(payload, 2) : std::string_view());
  // Has to follow the send, which would otherwise refuse the close frame itself.
  mark_close_sent(now);
}

void WsWriter::mark_close_sent(Clock::time_point now) {
  Clock::rep stamp = now.time_since_epoch().count();
  // A real time equal to the marker value moves on one tick, so it cannot read as "not sent".
  if (stamp == not_sent) ++stamp;
  Clock::rep expected = not_sent;
  // Succeeds only from not_sent, so the first close time stands and later calls cannot extend the
  // reader's deadline.
  close_sent_at_.compare_exchange_strong(expected, stamp, std::memory_order_acq_rel);
}

std::optional<Clock::time_point> WsWriter::close_sent_at() const {
  const Clock::rep stamp = close_sent_at_.load(std::memory_order_acquire);
  if (stamp == not_sent) return std::nullopt;
  return Clock::time_point(Clock::duration(stamp));
}

}  // namespace dorvane_lib::obs_websocket
