// The WebSocket frame reader over its byte seam: what a client sends, in pieces, with receive
// timeouts between them, read until the session ends.
//
// Input: one option byte (piece size, timeouts between pieces, whether the server has already
// sent its close), then the client's bytes.
// Invariants: the server writes only whole, unmasked, final pong and close frames; a pong
// carries at most 125 bytes; at most one close goes out, nothing follows it, and it carries
// nothing or a code a server may send; after the server's own close nothing more is written;
// a frame announced above 65536 bytes is answered with 1009 before any of its payload is read;
// the session ends once the input is used up.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "obs_websocket/byte_io.hpp"
#include "obs_websocket/frame_reader.hpp"
#include "obs_websocket/writer.hpp"

namespace {

using namespace dorvane_lib::obs_websocket;

constexpr std::uint16_t PUSH_CLOSE_CODE = close_code::going_away;

bool server_may_send(std::uint16_t code) {
  return code == close_code::going_away || (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) ||
         (code >= 3000 && code <= 4999);
}

struct Written {
  std::uint8_t opcode;
  std::string payload;
};

// Splits what the server wrote into frames; every frame must be whole and well formed.
std::vector<Written> server_frames(std::string_view bytes) {
  std::vector<Written> frames;
  while (!bytes.empty()) {
    FUZZ_CHECK(bytes.size() >= 2);
    const auto b0 = static_cast<std::uint8_t>(bytes[0]);
    const auto b1 = static_cast<std::uint8_t>(bytes[1]);
    FUZZ_CHECK((b0 & 0xF0) == 0x80);  // FIN, no RSV bits
    FUZZ_CHECK((b1 & 0x80) == 0);     // never masked
    const std::size_t length = b1 & 0x7F;
    FUZZ_CHECK(length < 126);  // the reader only writes control frames
    FUZZ_CHECK(bytes.size() >= 2 + length);
    frames.push_back({static_cast<std::uint8_t>(b0 & 0x0F), std::string(bytes.substr(2, length))});
    bytes.remove_prefix(2 + length);
  }
  return frames;
}

// The first client frame's header, when it is a masked data frame announced above the limit.
std::optional<std::size_t> oversized_first_frame_header(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const auto b0 = static_cast<std::uint8_t>(bytes[0]);
  const auto b1 = static_cast<std::uint8_t>(bytes[1]);
  const std::uint8_t opcode = b0 & 0x0F;
  if ((opcode != 1 && opcode != 2) || (b0 & 0x70) != 0 || (b1 & 0x80) == 0) return std::nullopt;
  const std::size_t size = (b1 & 0x7F) == 126 ? 2 : (b1 & 0x7F) == 127 ? 8 : 0;
  if (size == 0 || bytes.size() < 2 + size) return std::nullopt;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < size; ++i) length = (length << 8) | static_cast<std::uint8_t>(bytes[2 + i]);
  if (length <= max_frame_bytes) return std::nullopt;
  return 2 + size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const std::size_t piece = options & 0x40 ? 1 + (options & 0x0F) : 1 << 16;
  const bool timeouts_between_pieces = (options & 0x10) != 0;
  const bool closed_by_server = (options & 0x20) != 0;
  const std::string_view client(reinterpret_cast<const char*>(data + 1), size - 1);

  MemorySource source;
  for (std::size_t at = 0; at < client.size(); at += piece) {
    source.add_bytes(client.substr(at, piece));
    if (timeouts_between_pieces) source.add_timeout();
  }

  auto sink = std::make_unique<MemorySink>();
  MemorySink& written = *sink;
  LockedWsWriter shared(std::move(sink));
  // Each look at the clock moves it on, so the grace after a close runs out within the input.
  Clock::time_point now{};
  FrameReader reader(source, [&now] { return now += std::chrono::milliseconds(50); });
  if (closed_by_server) shared.writer.close_once(PUSH_CLOSE_CODE, now);
  const std::size_t written_before = written.written.size();

  // Every step consumes input or a scripted timeout, so this bound is never what stops it.
  const std::size_t step_limit = 2 * client.size() + 16;
  std::size_t steps = 0;
  while (reader.step(shared) != FrameOutcome::end) FUZZ_CHECK(++steps <= step_limit);

  const std::vector<Written> frames = server_frames(std::string_view(written.written).substr(written_before));
  if (closed_by_server) FUZZ_CHECK(frames.empty());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Written& frame = frames[i];
    FUZZ_CHECK(frame.opcode == static_cast<std::uint8_t>(Opcode::pong) ||
               frame.opcode == static_cast<std::uint8_t>(Opcode::close));
    if (frame.opcode != static_cast<std::uint8_t>(Opcode::close)) continue;
    FUZZ_CHECK(i + 1 == frames.size());
    FUZZ_CHECK(frame.payload.empty() || frame.payload.size() == 2);
    if (frame.payload.size() == 2) {
      const auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(frame.payload[0]) << 8) |
                                                   static_cast<std::uint8_t>(frame.payload[1]));
      FUZZ_CHECK(server_may_send(code));
    }
  }
  if (!frames.empty() && frames.back().opcode == static_cast<std::uint8_t>(Opcode::close)) {
    FUZZ_CHECK(shared.writer.close_sent());
  }

  if (!closed_by_server && !timeouts_between_pieces) {
    if (const auto header = oversized_first_frame_header(client)) {
      FUZZ_CHECK(frames.size() == 1 && frames[0].payload == std::string("\x03\xF1", 2));
      // Header and masking key are not read either: the refusal comes from the length alone.
      FUZZ_CHECK(source.unread_bytes() == client.size() - *header);
    }
  }
  return 0;
}
