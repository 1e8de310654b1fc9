/*
 * Turns the client's byte stream into checked WebSocket frames, one per step(). A step reads the
 * two fixed header bytes, any extended length and the mask key, then passes data frames to
 * read_data_payload() and control frames to answer_control(). A frame that breaks a rule ends the
 * session through close_and_end(), while a failed read ends it without a close. The message_*
 * fields carry a fragmented message from one step to the next, and control frames may arrive
 * between its fragments without touching them.
 */
#include "obs_websocket/frame_reader.hpp"

#include <algorithm>

namespace dorvane_lib::obs_websocket {

namespace {

constexpr std::uint8_t fin_bit = 0x80;
constexpr std::uint8_t rsv_bits = 0x70;
constexpr std::uint8_t mask_bit = 0x80;
constexpr std::size_t max_control_payload_bytes = 125;
constexpr std::size_t payload_chunk_bytes = 4096;

bool is_known_opcode(std::uint8_t opcode) { return opcode <= 2 || (opcode >= 8 && opcode <= 10); }

bool is_control(std::uint8_t opcode) { return opcode >= 8; }

// Leaves out 1004 to 1006 and 1012 to 2999; the protocol reserves 1005 and 1006 for local
// reporting, so they must not appear in a close frame.
bool peer_may_send(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

// `offset` is the position of bytes[0] in the frame's payload, which lets a payload be unmasked in
// pieces: a chunk starting at 4096 begins again at key[0].
void unmask(std::uint8_t* bytes, std::size_t size, const std::array<std::uint8_t, 4>& key, std::uint64_t offset) {
  for (std::size_t i = 0; i < size; ++i) bytes[i] ^= key[(offset + i) & 3];
}

std::string_view as_chars(const std::uint8_t* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

}  // namespace

std::optional<std::uint16_t> close_reply(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return std::nullopt;
  // A single byte cannot hold the two-byte code that a non-empty close must start with.
  if (payload.size() == 1) return close_code::protocol_error;
  // The code is big-endian: 0x03 0xE8 gives 1000.
  const auto code = static_cast<std::uint16_t>((payload[0] << 8) | payload[1]);
  if (!peer_may_send(code) || !obs_http::is_valid_utf8(as_chars(payload.data() + 2, payload.size() - 2))) {
    return close_code::protocol_error;
  }
  return code;
}

std::optional<Clock::time_point> FrameReader::closing_deadline(const WsWriter& writer) const {
  const auto sent_at = writer.close_sent_at();
  if (!sent_at) return std::nullopt;
  return *sent_at + closing_grace;
}

// Loops because a read may bring fewer bytes than asked for. The deadline is worked out anew on
// each pass, since the push thread may send a close while a frame is half read. On false the bytes
// already taken are lost, so callers must end the session; a size of 0 succeeds without reading.
bool FrameReader::read_exact(std::uint8_t* into, std::size_t size, const WsWriter& writer) {
  while (size > 0) {
    const auto deadline = closing_deadline(writer);
    if (deadline && now_() >= *deadline) return false;
    const ReadResult got = source_.read_some({into, size}, deadline);
    if (got.status != IoStatus::ok) return false;
    into += got.size;
    size -= got.size;
  }
  return true;
}

FrameOutcome FrameReader::close_and_end(std::optional<std::uint16_t> code, LockedWsWriter& shared) {
  support::PoisonGuard guard(shared.mutex);
  // With a poisoned mutex nothing is written, but the session still ends.
  if (!guard.poisoned()) shared.writer.close_once(code, now_());
  return FrameOutcome::end;
}

FrameOutcome FrameReader::step(LockedWsWriter& shared) {
  const WsWriter& writer = shared.writer;
  std::uint8_t header[2];

  const auto deadline = closing_deadline(writer);
  if (deadline && now_() >= *deadline) return FrameOutcome::end;
  const ReadResult first = source_.read_some({header, 1}, deadline);
  if (first.status == IoStatus::timed_out) {
    // `deadline` was taken before the wait, so a close sent during it counts as idle here and
    // bounds the next step.
    return deadline && now_() >= *deadline ? FrameOutcome::end : FrameOutcome::idle;
  }
  if (first.status != IoStatus::ok) return FrameOutcome::end;
  if (!read_exact(header + 1, 1, writer)) return FrameOutcome::end;

  const bool fin = (header[0] & fin_bit) != 0;
  const std::uint8_t opcode = header[0] & 0x0F;
  if (!is_known_opcode(opcode)) return close_and_end(close_code::protocol_error, shared);
  if ((header[0] & rsv_bits) != 0) return close_and_end(close_code::protocol_error, shared);
  if ((header[1] & mask_bit) == 0) return close_and_end(close_code::protocol_error, shared);

  std::uint64_t length = header[1] & 0x7F;
  // 126 announces a two-byte length and 127 an eight-byte one, both big-endian: 0x01 0x00 gives
  // 256.
  if (length >= 126) {
    std::uint8_t extended[8];
    const std::size_t size = length == 126 ? 2 : 8;
    if (!read_exact(extended, size, writer)) return FrameOutcome::end;
    length = 0;
    for (std::size_t i = 0; i < size; ++i) length = (length << 8) | extended[i];
  }
  // Tested before the general size limit, so an oversized control frame is answered with 1002, not
  // 1009. It also guarantees that the payload fits the 125-byte buffer below.
  if (is_control(opcode) && (!fin || length > max_control_payload_bytes)) {
    return close_and_end(close_code::protocol_error, shared);
  }
  // Refused before any payload is read. The bound also keeps the sum of message_size_ and length
  // in read_data_payload() from overflowing.
  if (length > max_frame_bytes) return close_and_end(close_code::message_too_big, shared);

  std::array<std::uint8_t, 4> key;
  if (!read_exact(key.data(), key.size(), writer)) return FrameOutcome::end;

  if (!is_control(opcode)) return read_data_payload(static_cast<Opcode>(opcode), fin, length, key, shared);

  std::array<std::uint8_t, max_control_payload_bytes> payload;
  if (!read_exact(payload.data(), length, writer)) return FrameOutcome::end;
  unmask(payload.data(), length, key, 0);
  return answer_control(static_cast<Opcode>(opcode), {payload.data(), length}, shared);
}

FrameOutcome FrameReader::read_data_payload(Opcode opcode, bool fin, std::uint64_t length,
                                            const std::array<std::uint8_t, 4>& key, LockedWsWriter& shared) {
  // The verdict comes from the header, but the whole frame is read before it is answered.
  std::optional<std::uint16_t> refusal;
  // An open message accepts only continuations, and a continuation needs an open message.
  if (message_open_ ? opcode != Opcode::continuation : opcode == Opcode::continuation) {
    refusal = close_code::protocol_error;
  } else if (message_open_ && message_size_ + length > max_message_bytes) {
    // After a first fragment of 60000 bytes, a second of 6000 makes 66000 and is refused. A first
    // frame needs no test here, as max_frame_bytes equals max_message_bytes.
    refusal = close_code::message_too_big;
  }
  if (!refusal && !message_open_) {
    message_opcode_ = opcode;
    message_size_ = 0;
    message_utf8_.reset();
  }
  // Uses the opcode kept from the first frame, because a continuation carries 0 and not the
  // message's type.
  const bool check_text = !refusal && message_opcode_ == Opcode::text;

  std::array<std::uint8_t, payload_chunk_bytes> chunk;
  for (std::uint64_t done = 0; done < length;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - done));
    if (!read_exact(chunk.data(), size, shared.writer)) return FrameOutcome::end;
    // Only text has its content examined; binary and refused payloads are read past while still
    // masked.
    if (check_text) {
      unmask(chunk.data(), size, key, done);
      message_utf8_.feed(as_chars(chunk.data(), size));
    }
    done += size;
  }
  if (refusal) return close_and_end(refusal, shared);

  message_size_ += length;
  message_open_ = !fin;
  // Asked only at the last frame, since a character may be split between two fragments.
  if (fin && message_opcode_ == Opcode::text && !message_utf8_.complete()) {
    return close_and_end(close_code::invalid_payload, shared);
  }
  support::PoisonGuard guard(shared.mutex);
  return guard.poisoned() ? FrameOutcome::end : FrameOutcome::proceed;
}

FrameOutcome FrameReader::answer_control(Opcode opcode, std::span<const std::uint8_t> payload, LockedWsWriter& shared) {
  if (opcode == Opcode::close) return close_and_end(close_reply(payload), shared);
  support::PoisonGuard guard(shared.mutex);
  if (guard.poisoned()) return FrameOutcome::end;
  // Once a close has gone out a ping is passed over: send() would fail and end the session before
  // the client's own close could be read.
  if (opcode == Opcode::ping && !shared.writer.close_sent()) {
    if (!shared.writer.send(Opcode::pong, as_chars(payload.data(), payload.size()))) return FrameOutcome::end;
  }
  return FrameOutcome::proceed;
}

}  // namespace dorvane_lib::obs_websocket
