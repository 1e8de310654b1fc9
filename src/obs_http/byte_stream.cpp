/*
 * Implements the in-memory stream: reads consume a queue of prepared chunks from the front, while
 * writes and shutdowns are only recorded. Timeouts are checked for being positive but not stored,
 * so no call ever waits.
 */
#include "obs_http/byte_stream.hpp"

#include <algorithm>
#include <cstring>

namespace dorvane_lib::obs_http {

namespace {

Status positive(std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) return make_error("timeout must be positive");
  return {};
}

}  // namespace

MemoryStream::MemoryStream(std::vector<std::string> chunks, bool silent_at_end)
    : chunks_(chunks.begin(), chunks.end()), silent_at_end_(silent_at_end) {}

Status MemoryStream::set_read_timeout(std::chrono::nanoseconds timeout) { return positive(timeout); }

Status MemoryStream::set_write_timeout(std::chrono::nanoseconds timeout) { return positive(timeout); }

ReadResult MemoryStream::read_some(std::span<std::uint8_t> into) {
  while (!chunks_.empty() && chunks_.front().empty()) chunks_.pop_front();
  // Empty chunks are gone by now, so an empty queue alone decides between silence and the end.
  if (chunks_.empty()) return {silent_at_end_ ? IoStatus::timed_out : IoStatus::end_of_stream, 0, 0};
  std::string& next = chunks_.front();
  // A read never joins two chunks: 10 bytes read through a 4-byte buffer arrive as 4, 4 and 2.
  const std::size_t size = std::min(into.size(), next.size());
  std::memcpy(into.data(), next.data(), size);
  next.erase(0, size);
  return {IoStatus::ok, size, 0};
}

Status MemoryStream::write_all(std::string_view first, std::string_view second) {
  // Checked before either part is appended, so a failed write leaves no trace in written_.
  if (!write_error_.empty()) return make_error(write_error_);
  written_.append(first);
  written_.append(second);
  return {};
}

void MemoryStream::shutdown(ShutdownHow how) noexcept { shutdowns_.push_back(how); }

}  // namespace dorvane_lib::obs_http
