#pragma once
// The reader side of one WebSocket connection: reads one client frame per step, checks it,
// unmasks it, assembles data messages and answers through the shared writer (pong, close).
// Data messages are checked and thrown away, so only their length and UTF-8 state are kept.
//
// Owned and used by the session's reader thread alone. Reads take no lock; after every
// complete frame the step holds the writer's mutex once (to answer, or only to see that it is
// not poisoned).
//
// Blocking: a step waits for the first byte of a frame up to the source's receive timeout
// (outcome idle), and for each later part of the frame up to that timeout again (expiry ends
// the session). Once the writer has sent its close, every wait is also bounded by that moment
// plus closing_grace, after which the step ends the session even while the client keeps
// sending.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "obs_http/utf8.hpp"
#include "obs_websocket/byte_io.hpp"
#include "obs_websocket/writer.hpp"

namespace dorvane_lib::obs_websocket {

inline constexpr std::size_t max_frame_bytes = 65536;
inline constexpr std::size_t max_message_bytes = 65536;
inline constexpr std::chrono::seconds closing_grace{5};

enum class FrameOutcome {
  idle,     // the receive timeout ran out before a frame began; nothing read or written
  proceed,  // one complete frame was read and handled; the session goes on
  end,      // the session must end (a close may have been sent first)
};

class FrameReader {
 public:
  using Now = std::function<Clock::time_point()>;

  explicit FrameReader(ByteSource& source, Now now = Clock::now) : source_(source), now_(std::move(now)) {}

  FrameOutcome step(LockedWsWriter& shared);

 private:
  bool read_exact(std::uint8_t* into, std::size_t size, const WsWriter& writer);
  std::optional<Clock::time_point> closing_deadline(const WsWriter& writer) const;
  FrameOutcome read_data_payload(Opcode opcode, bool fin, std::uint64_t length, const std::array<std::uint8_t, 4>& key,
                                 LockedWsWriter& shared);
  FrameOutcome answer_control(Opcode opcode, std::span<const std::uint8_t> payload, LockedWsWriter& shared);
  FrameOutcome close_and_end(std::optional<std::uint16_t> code, LockedWsWriter& shared);

  ByteSource& source_;
  Now now_;
  // The open fragmented message, if any.
  bool message_open_ = false;
  Opcode message_opcode_ = Opcode::text;
  std::size_t message_size_ = 0;
  obs_http::Utf8Validator message_utf8_;
};

// The reply to a client's close payload: nullopt for an empty close, otherwise the code to send
// (the client's own code when it is one a peer may send and the reason is UTF-8, else 1002).
std::optional<std::uint16_t> close_reply(std::span<const std::uint8_t> payload);

}  // namespace dorvane_lib::obs_websocket
