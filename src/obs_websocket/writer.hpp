#pragma once
// The write side of one WebSocket connection: complete, unfragmented, unmasked server frames,
// and nothing at all once a close has gone out.
//
// Locking: a session's reader and its push thread share one LockedWsWriter. Every send(),
// close_once(), mark_close_sent() and shutdown() happens while its mutex is held, so frames
// from the two threads never interleave and no frame follows a close. close_sent_at() alone
// may be read without the mutex (the reader uses it to bound its reads while closing).

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "obs_websocket/byte_io.hpp"
#include "support/poison_mutex.hpp"
#include "support/result.hpp"

namespace dorvane_lib::obs_websocket {

enum class Opcode : std::uint8_t {
  continuation = 0,
  text = 1,
  binary = 2,
  close = 8,
  ping = 9,
  pong = 10,
};

namespace close_code {
inline constexpr std::uint16_t going_away = 1001;
inline constexpr std::uint16_t protocol_error = 1002;
inline constexpr std::uint16_t invalid_payload = 1007;
inline constexpr std::uint16_t message_too_big = 1009;
}  // namespace close_code

inline constexpr std::string_view close_already_sent_text = "close already sent";

// Fills `header` and returns how many of its bytes the frame header uses (2, 4 or 10).
std::size_t encode_frame_header(Opcode opcode, std::size_t payload_size, std::array<std::uint8_t, 10>& header);

class WsWriter {
 public:
  explicit WsWriter(std::unique_ptr<ByteSink> sink) : sink_(std::move(sink)) {}

  // One complete frame with FIN set, header and payload in one gathered write. Blocks up to
  // the connection's send timeout. Fails with "close already sent", writing nothing, once a
  // close has been sent or attempted. Never marks the close itself.
  Status send(Opcode opcode, std::string_view payload);
  // Several complete text frames, in order, in one gathered write; otherwise as send(). Its
  // header buffers are kept from call to call, so it allocates only when a batch is larger
  // than every one before.
  Status send_texts(std::span<const std::string_view> payloads);

  // Sends a close frame (empty, or carrying `code` as two big-endian bytes) unless one has
  // already gone out, then marks the close as sent whether or not the write succeeded.
  void close_once(std::optional<std::uint16_t> code, Clock::time_point now = Clock::now());

  bool close_sent() const { return close_sent_at_.load(std::memory_order_acquire) != not_sent; }
  // From then on send() refuses everything. Also used when the push thread gives up.
  void mark_close_sent(Clock::time_point now = Clock::now());
  std::optional<Clock::time_point> close_sent_at() const;

  void shutdown(ShutdownHow how) { sink_->shutdown(how); }

 private:
  static constexpr Clock::rep not_sent = std::numeric_limits<Clock::rep>::min();

  std::unique_ptr<ByteSink> sink_;
  std::atomic<Clock::rep> close_sent_at_{not_sent};
  std::vector<std::array<std::uint8_t, 10>> headers_;
  std::vector<std::string_view> parts_;
};

// The writer as the session's two threads share it (through a shared_ptr).
struct LockedWsWriter {
  explicit LockedWsWriter(std::unique_ptr<ByteSink> sink) : writer(std::move(sink)) {}
  support::PoisonMutex mutex;
  WsWriter writer;
};

}  // namespace dorvane_lib::obs_websocket
