/*
 * Supplies the WebSocket layer's byte sources and its recording sink. The socket source uses poll
 * to wait for data within a deadline and then leaves the read to the stream. The in-memory source
 * plays its queued events from the front, and the sink collects what is written.
 */
#include "obs_websocket/byte_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace dorvane_lib::obs_websocket {

namespace {

// The socket's own receive timeout; nullopt when there is none (zero) or it cannot be read.
std::optional<std::chrono::nanoseconds> receive_timeout(int fd) {
  timeval value{};
  socklen_t size = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, &size) != 0) return std::nullopt;
  if (value.tv_sec == 0 && value.tv_usec == 0) return std::nullopt;
  return std::chrono::seconds(value.tv_sec) + std::chrono::microseconds(value.tv_usec);
}

}  // namespace

ReadResult SocketSource::read_some(std::span<std::uint8_t> into, std::optional<Clock::time_point> deadline) {
  if (deadline) {
    for (;;) {
      // Rounded up, since 0.3 ms cut to 0 would look like a passed deadline. Computed anew after
      // EINTR, so interruptions do not extend the deadline.
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (wait <= std::chrono::milliseconds::zero()) return {IoStatus::timed_out, 0, ETIMEDOUT};
      // poll ignores SO_RCVTIMEO, so the socket's own limit has to be applied by hand.
      if (auto own = receive_timeout(stream_.fd())) {
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*own));
      }
      pollfd entry{stream_.fd(), POLLIN, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
      // Also true for a hang-up or socket error; the read below then reports which it is.
      if (ready > 0) break;
      if (ready == 0) return {IoStatus::timed_out, 0, ETIMEDOUT};
      if (errno != EINTR) return {IoStatus::failed, 0, errno};
    }
  }
  return stream_.read_some(into);
}

MemorySource& MemorySource::add_bytes(std::string_view bytes) {
  // An empty run would come back as a successful read of zero bytes.
  if (!bytes.empty()) script_.push_back({IoStatus::ok, std::string(bytes)});
  return *this;
}

MemorySource& MemorySource::add_timeout() {
  script_.push_back({IoStatus::timed_out, {}, EAGAIN});
  return *this;
}

MemorySource& MemorySource::add_failure(int error) {
  script_.push_back({IoStatus::failed, {}, error});
  return *this;
}

ReadResult MemorySource::read_some(std::span<std::uint8_t> into, std::optional<Clock::time_point> deadline) {
  deadlines_.push_back(deadline);
  if (script_.empty()) return {IoStatus::end_of_stream, 0, 0};
  Event& next = script_.front();
  if (next.status != IoStatus::ok) {
    // Copied before pop_front, which destroys the event `next` refers to.
    const ReadResult result{next.status, 0, next.error};
    script_.pop_front();
    return result;
  }
  // One read serves one run at most: six bytes read through a four-byte buffer come as 4 and 2,
  // even if another run follows.
  const std::size_t count = std::min(into.size(), next.bytes.size() - next.taken);
  std::memcpy(into.data(), next.bytes.data() + next.taken, count);
  next.taken += count;
  if (next.taken == next.bytes.size()) script_.pop_front();
  return {IoStatus::ok, count, 0};
}

std::size_t MemorySource::unread_bytes() const {
  std::size_t total = 0;
  for (const Event& event : script_) total += event.bytes.size() - event.taken;
  return total;
}

Status MemorySink::write_parts(std::span<const std::string_view> parts) {
  // A failed write leaves both `written` and `writes` unchanged.
  if (fail_writes) return make_error("Broken pipe (os error 32)");
  for (const std::string_view part : parts) written.append(part);
  ++writes;
  return {};
}

}  // namespace dorvane_lib::obs_websocket
