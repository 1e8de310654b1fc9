/*
 * Builds a connected TCP pair inside one thread and reads one end of such a pair until its peer
 * closes. The listener exists only long enough to accept a single connection, and the two
 * descriptors are then handed to TcpStream objects.
 */
#include "support/loopback_pair.hpp"

#include <array>
#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dorvane_lib::test {

LoopbackPair connect_loopback() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port. getsockname writes the chosen one back into address,
  // which connect then uses.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listener);
    throw std::runtime_error("listen");
  }
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The kernel completes the connection from the listen backlog, so connect returns before accept4
  // is called and no second thread is needed.
  if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(listener);
    throw std::runtime_error("connect");
  }
  const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  if (server < 0) throw std::runtime_error("accept");
  return {obs_http::TcpStream(server), obs_http::TcpStream(client)};
}

std::string read_until_closed(obs_http::TcpStream& stream) {
  EXPECT_TRUE(stream.set_read_timeout(std::chrono::seconds(5)));
  std::string out;
  std::array<std::uint8_t, 4096> chunk;
  for (;;) {
    const auto got = stream.read_some(chunk);
    // A timeout or an error also ends the loop and returns the bytes read so far, but only
    // end_of_stream passes the check.
    if (got.status != obs_http::IoStatus::ok) {
      EXPECT_EQ(got.status, obs_http::IoStatus::end_of_stream) << "error " << got.error;
      return out;
    }
    out.append(reinterpret_cast<const char*>(chunk.data()), got.size);
  }
}

}  // namespace dorvane_lib::test
