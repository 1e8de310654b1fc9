/*
 * Wraps a socket descriptor as a movable owner with timeouts, reads and complete writes. A
 * descriptor of -1 marks a handle without a connection; moves and close set it, so one descriptor
 * is not closed twice. The last write timeout set successfully is remembered beside the
 * descriptor, because write_gathered derives its deadline from it and may shorten the socket's own
 * option meanwhile.
 */
#include "obs_http/tcp_stream.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include "support/format.hpp"

namespace dorvane_lib::obs_http {

namespace {

Error os_error(int error) { return make_error(os_error_text(error)); }

Status set_timeout(int fd, int option, std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) return make_error("timeout must be positive");
  // Rounded up so that a short positive wait never becomes zero, which means "forever".
  const auto micros = std::chrono::ceil<std::chrono::microseconds>(timeout).count();
  timeval value{};
  // 1.5 s becomes 1500000 microseconds, split into tv_sec 1 and tv_usec 500000; 1 ns becomes one
  // microsecond.
  value.tv_sec = static_cast<time_t>(micros / 1'000'000);
  value.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
  if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0) return os_error(errno);
  return {};
}

}  // namespace

std::string os_error_text(int error) {
  return support::format("{} (os error {})", std::generic_category().message(error), error);
}

TcpStream::~TcpStream() { close(); }

TcpStream::TcpStream(TcpStream&& other) noexcept : fd_(other.fd_), write_timeout_(other.write_timeout_) {
  other.fd_ = -1;
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  // Without this test a self-move would close the connection it is meant to keep.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    write_timeout_ = other.write_timeout_;
    other.fd_ = -1;
  }
  return *this;
}

Status TcpStream::set_read_timeout(std::chrono::nanoseconds timeout) { return set_timeout(fd_, SO_RCVTIMEO, timeout); }

Status TcpStream::set_write_timeout(std::chrono::nanoseconds timeout) {
  auto set = set_timeout(fd_, SO_SNDTIMEO, timeout);
  // Stored only on success, so that write_gathered does not count on, or later restore, a timeout
  // the socket refused.
  if (set) write_timeout_ = timeout;
  return set;
}

Status TcpStream::set_nodelay(bool on) {
  const int value = on ? 1 : 0;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) return os_error(errno);
  return {};
}

Result<TcpStream> TcpStream::try_clone() const {
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return os_error(errno);
  // The copy starts with write_timeout_ at zero. The shared SO_SNDTIMEO still bounds its sends,
  // but write_gathered keeps no deadline on it until set_write_timeout is called there.
  return TcpStream(copy);
}

ReadResult TcpStream::read_some(std::span<std::uint8_t> into) {
  for (;;) {
    const ssize_t got = ::recv(fd_, into.data(), into.size(), 0);
    if (got > 0) return {IoStatus::ok, static_cast<std::size_t>(got), 0};
    // recv also gives 0 for an empty buffer, so `into` must not be empty or an open connection
    // looks ended.
    if (got == 0) return {IoStatus::end_of_stream, 0, 0};
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) return {IoStatus::timed_out, 0, error};
    return {IoStatus::failed, 0, error};
  }
}

Status TcpStream::write_all(std::string_view first, std::string_view second) {
  iovec parts[2] = {{const_cast<char*>(first.data()), first.size()}, {const_cast<char*>(second.data()), second.size()}};
  iovec* next = parts;
  int count = 2;
  // Skips leading empty parts; if both are empty nothing is sent, where a send of zero bytes would
  // count as a failure below.
  while (count > 0 && next->iov_len == 0) {
    ++next;
    --count;
  }
  while (count > 0) {
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (sent == 0) return make_error("failed to write whole buffer");
    auto left = static_cast<std::size_t>(sent);
    // Steps over finished parts, and with >= over empty ones too. For parts of 100 and 50 bytes
    // and 120 sent, 20 remain after the first, so the second resumes at byte 20 with 30 to go.
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return {};
}

Status TcpStream::write_gathered(std::span<const std::string_view> parts) {
  // Parts handed to one send; more go in the next.
  constexpr std::size_t WINDOW = 64;
  // With no timeout set, the deadline below equals the start time and must not be consulted.
  const bool timed = write_timeout_ > std::chrono::nanoseconds::zero();
  const auto deadline = std::chrono::steady_clock::now() + write_timeout_;
  bool shortened = false;
  bool short_send = false;
  std::size_t index = 0;   // the first part not wholly sent
  std::size_t offset = 0;  // bytes of it already sent
  // Afterwards `index` names a part with unsent bytes or is past the end. The loops below rely on
  // this: the window is never empty and each pass over the sent bytes makes progress.
  const auto skip_done = [&] {
    while (index < parts.size() && offset == parts[index].size()) {
      ++index;
      offset = 0;
    }
  };
  Status outcome;
  skip_done();
  while (index < parts.size()) {
    if (short_send && timed) {
      const auto remaining = deadline - std::chrono::steady_clock::now();
      if (remaining <= std::chrono::nanoseconds::zero()) {
        outcome = os_error(EAGAIN);
        break;
      }
      // set_timeout has to stand left of ||, or it would no longer be called once `shortened` is
      // true. It bypasses set_write_timeout so that write_timeout_ keeps the value to restore.
      shortened = set_timeout(fd_, SO_SNDTIMEO, remaining).ok() || shortened;
    }
    std::array<iovec, WINDOW> window;
    std::size_t used = 0;
    std::size_t offered = 0;
    // `skip` applies to the first part only. Empty parts take no slot in the window.
    for (std::size_t k = index, skip = offset; k < parts.size() && used < WINDOW; ++k, skip = 0) {
      if (parts[k].size() == skip) continue;
      window[used++] = {const_cast<char*>(parts[k].data()) + skip, parts[k].size() - skip};
      offered += parts[k].size() - skip;
    }
    msghdr message{};
    message.msg_iov = window.data();
    message.msg_iovlen = used;
    const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      outcome = os_error(error);
      break;
    }
    if (sent == 0) {
      outcome = make_error("failed to write whole buffer");
      break;
    }
    // A short send may mean that the timeout ran out midway, so the next one gets just the time
    // left before the deadline.
    short_send = static_cast<std::size_t>(sent) < offered;
    // With parts of 10, 0 and 20 bytes and 15 sent, this finishes the first, skips the empty one
    // and stops at offset 5 of the third.
    for (auto left = static_cast<std::size_t>(sent); left > 0;) {
      const std::size_t rest = parts[index].size() - offset;
      const std::size_t taken = std::min(left, rest);
      offset += taken;
      left -= taken;
      skip_done();
    }
  }
  // Failures leave the loop by break, not return, so that this restore runs for them too.
  if (shortened) (void)set_timeout(fd_, SO_SNDTIMEO, write_timeout_);
  return outcome;
}

void TcpStream::shutdown(ShutdownHow how) noexcept {
  if (fd_ < 0) return;
  const int mode = how == ShutdownHow::read ? SHUT_RD : how == ShutdownHow::write ? SHUT_WR : SHUT_RDWR;
  ::shutdown(fd_, mode);
}

void TcpStream::close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace dorvane_lib::obs_http
