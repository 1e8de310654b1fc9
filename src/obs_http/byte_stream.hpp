#pragma once
// The byte seam under HTTP request reading and response writing: a connection as a stream of
// bytes with read and write timeouts. TcpStream is the socket adapter; MemoryStream serves the
// exact-bytes tests and the fuzzers without a socket. One owner thread at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace dorvane_lib::obs_http {

enum class IoStatus { ok, end_of_stream, timed_out, failed };

struct ReadResult {
  IoStatus status = IoStatus::ok;
  std::size_t size = 0;  // bytes read when ok (never 0 then)
  int error = 0;         // errno when failed
};

enum class ShutdownHow { read, write, both };

// "<strerror text> (os error <n>)".
std::string os_error_text(int error);

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Fail with "timeout must be positive" for zero or negative durations.
  virtual Status set_read_timeout(std::chrono::nanoseconds timeout) = 0;
  virtual Status set_write_timeout(std::chrono::nanoseconds timeout) = 0;
  // At most into.size() bytes; timed_out once the read timeout runs out.
  virtual ReadResult read_some(std::span<std::uint8_t> into) = 0;
  // Writes first then second completely, or fails.
  virtual Status write_all(std::string_view first, std::string_view second = {}) = 0;
  virtual void shutdown(ShutdownHow how) noexcept = 0;
};

// Hands out `chunks` one read at a time (a chunk larger than the buffer over several reads),
// then the end of the stream, or a timeout when `silent_at_end`. Records what is written and
// each shutdown.
class MemoryStream final : public ByteStream {
 public:
  explicit MemoryStream(std::vector<std::string> chunks = {}, bool silent_at_end = false);

  Status set_read_timeout(std::chrono::nanoseconds timeout) override;
  Status set_write_timeout(std::chrono::nanoseconds timeout) override;
  ReadResult read_some(std::span<std::uint8_t> into) override;
  Status write_all(std::string_view first, std::string_view second = {}) override;
  void shutdown(ShutdownHow how) noexcept override;

  // Every later write fails with `error`.
  void fail_writes(std::string error) { write_error_ = std::move(error); }
  const std::string& written() const { return written_; }
  const std::vector<ShutdownHow>& shutdowns() const { return shutdowns_; }

 private:
  std::deque<std::string> chunks_;
  bool silent_at_end_;
  std::string written_;
  std::string write_error_;
  std::vector<ShutdownHow> shutdowns_;
};

}  // namespace dorvane_lib::obs_http
