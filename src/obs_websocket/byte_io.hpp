#pragma once
// The byte seam under the WebSocket frame layer: a source the reader pulls from and a sink the
// writer pushes to, each with a socket implementation and an in-memory one for tests and
// fuzzers. A source belongs to one reader thread; a sink is used only under its writer's mutex.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "obs_http/tcp_stream.hpp"
#include "support/result.hpp"

namespace dorvane_lib::obs_websocket {

using Clock = std::chrono::steady_clock;
using obs_http::IoStatus;
using obs_http::ReadResult;
using obs_http::ShutdownHow;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most into.size() (> 0) bytes. Gives timed_out when the receive timeout runs out
  // or, if a deadline is given, once it has passed, whichever comes first.
  virtual ReadResult read_some(std::span<std::uint8_t> into, std::optional<Clock::time_point> deadline) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes every part in order completely, as one gathered write, or fails; see
  // obs_http::TcpStream::write_gathered.
  virtual Status write_parts(std::span<const std::string_view> parts) = 0;
  Status write_all(std::string_view first, std::string_view second) {
    const std::string_view parts[] = {first, second};
    return write_parts(parts);
  }
  virtual void shutdown(ShutdownHow how) = 0;
};

// Reads a socket within its own receive timeout (SO_RCVTIMEO); a deadline shortens the wait
// with poll(). Owns its handle on the connection.
class SocketSource final : public ByteSource {
 public:
  explicit SocketSource(obs_http::TcpStream stream) : stream_(std::move(stream)) {}
  ReadResult read_some(std::span<std::uint8_t> into, std::optional<Clock::time_point> deadline) override;

 private:
  obs_http::TcpStream stream_;
};

// Owns its handle on the connection; the last owner of the writer closes it.
class SocketSink final : public ByteSink {
 public:
  explicit SocketSink(obs_http::TcpStream stream) : stream_(std::move(stream)) {}
  Status write_parts(std::span<const std::string_view> parts) override { return stream_.write_gathered(parts); }
  void shutdown(ShutdownHow how) override { stream_.shutdown(how); }

 private:
  obs_http::TcpStream stream_;
};

// Plays back a script: byte runs (handed out as the reader asks, possibly across several
// reads), receive timeouts and read failures; end of stream once the script is used up.
// Deadlines are ignored: tests drive them through the reader's clock.
class MemorySource final : public ByteSource {
 public:
  MemorySource() = default;
  explicit MemorySource(std::string_view bytes) { add_bytes(bytes); }

  MemorySource& add_bytes(std::string_view bytes);
  MemorySource& add_timeout();
  MemorySource& add_failure(int error);

  ReadResult read_some(std::span<std::uint8_t> into, std::optional<Clock::time_point> deadline) override;

  // Bytes of the script not read yet.
  std::size_t unread_bytes() const;
  // Deadlines the reader passed along, one per read.
  const std::vector<std::optional<Clock::time_point>>& deadlines_seen() const { return deadlines_; }

 private:
  struct Event {
    IoStatus status;
    std::string bytes;
    int error = 0;
    std::size_t taken = 0;  // bytes already handed out
  };
  std::deque<Event> script_;
  std::vector<std::optional<Clock::time_point>> deadlines_;
};

// Records what is written; can be told to fail every write.
class MemorySink final : public ByteSink {
 public:
  Status write_parts(std::span<const std::string_view> parts) override;
  void shutdown(ShutdownHow how) override { shutdowns.push_back(how); }

  std::string written;
  std::size_t writes = 0;  // write_parts calls that wrote
  std::vector<ShutdownHow> shutdowns;
  bool fail_writes = false;
};

}  // namespace dorvane_lib::obs_websocket
