#pragma once
// One TCP connection owned by one thread at a time. Closed when the owner drops it.
//
// Timeouts: Linux reads a zero SO_RCVTIMEO/SO_SNDTIMEO as "wait forever", so the setters refuse
// a duration that is not positive and round a positive one up to whole microseconds, never
// down to zero. Every write uses MSG_NOSIGNAL: a peer that has gone away gives EPIPE, not a
// signal.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "obs_http/byte_stream.hpp"
#include "support/result.hpp"

namespace dorvane_lib::obs_http {

// The socket adapter of ByteStream.
class TcpStream final : public ByteStream {
 public:
  TcpStream() = default;
  explicit TcpStream(int fd) noexcept : fd_(fd) {}
  ~TcpStream() override;
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Fails with "timeout must be positive" for zero or negative durations.
  Status set_read_timeout(std::chrono::nanoseconds timeout) override;
  Status set_write_timeout(std::chrono::nanoseconds timeout) override;
  Status set_nodelay(bool on);

  // A second handle on the same connection (dup): options, shutdown and the socket's buffers
  // are shared; each handle closes only its own descriptor.
  Result<TcpStream> try_clone() const;

  // One recv of at most into.size() bytes; EINTR is retried. Blocks up to the read timeout;
  // its expiry gives timed_out.
  ReadResult read_some(std::span<std::uint8_t> into) override;

  // Writes first then second completely, gathered into as few sends as the kernel allows.
  // EINTR is retried, partial writes continued; a timeout, a send of zero bytes or any other
  // error fails at once (the bytes already sent stay sent). Blocks up to the write timeout per
  // send.
  Status write_all(std::string_view first, std::string_view second = {}) override;

  // Writes every part in order, gathered into as few sends as the kernel allows, without
  // allocating. Fails as write_all does, but the whole call blocks at most the write timeout
  // last set on this handle: a send that times out after a part went returns that part, and
  // the next one waits only for what is left.
  Status write_gathered(std::span<const std::string_view> parts);

  // Errors are ignored: shutting down an already dead connection is harmless.
  void shutdown(ShutdownHow how) noexcept override;
  void close() noexcept;

 private:
  int fd_ = -1;
  // As last set on this handle; zero (no limit) when never set.
  std::chrono::nanoseconds write_timeout_{0};
};

}  // namespace dorvane_lib::obs_http
