#pragma once
// Helpers for the fault tests: the process's thread and descriptor counts, a client that sends
// one byte at a time, and a way to tell when the server has ended a connection.

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "../server_test_support.hpp"

namespace dorvane_lib::overlay_server::testing {

using Clock = std::chrono::steady_clock;

// Entries of a /proc folder such as /proc/self/task (threads) or /proc/self/fd (descriptors,
// the one opened to list them included, so two counts compare alike).
inline std::size_t count_entries(const char* folder) {
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

inline std::size_t thread_count() { return count_entries("/proc/self/task"); }
inline std::size_t descriptor_count() { return count_entries("/proc/self/fd"); }

// True once the server has closed or reset the connection: a read sees the end of the stream or
// an error. Bytes that are still waiting are read and dropped first.
inline bool ended_by_server(int fd, std::chrono::milliseconds wait) {
  pollfd waiting{fd, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(wait.count())) <= 0) return false;
  char buffer[4096];
  const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Sends without blocking; false once the server has closed the connection, which makes a send
// fail with a reset or a broken pipe. A full send buffer is not a failure. Unlike a read, this
// tells a closed connection from one whose write side alone the server has shut down.
inline bool send_while_open(int fd, std::string_view bytes) {
  const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// A masked client frame with FIN set and a payload below 126 bytes.
inline std::string masked_frame(std::uint8_t opcode, std::string_view payload) {
  std::string frame{static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | payload.size())};
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  frame.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return frame;
}

// Sends `bytes` one at a time, `pause` apart. Returns whether every byte went out.
inline bool trickle(RawClient& client, std::string_view bytes, std::chrono::milliseconds pause) {
  for (char byte : bytes) {
    if (!client.send(std::string_view(&byte, 1))) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

}  // namespace dorvane_lib::overlay_server::testing
