#pragma once
// Helpers for tests that run a real server on 127.0.0.1: an in-memory asset source, options
// that keep every listener on the loopback address, a raw TCP client and a small WebSocket
// client. Every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "overlay_server/lifecycle.hpp"
#include "support/format.hpp"

namespace dorvane_lib::overlay_server::testing {

using namespace std::chrono_literals;

class MapAssets final : public AssetSource {
 public:
  explicit MapAssets(std::map<std::string, std::string, std::less<>> files = {}) : files_(std::move(files)) {}
  std::optional<std::string> load(std::string_view path) const override {
    const auto found = files_.find(path);
    if (found == files_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

// LAN mode binds 127.0.0.1 in tests; the probe answers what the test says.
inline ServerOptions loopback_options(std::optional<std::string> lan_ip = "192.168.1.20", WsSettings ws = {}) {
  ServerOptions options;
  options.lan_address_probe = [lan_ip] { return lan_ip; };
  options.lan_listen_host = "127.0.0.1";
  options.ws = ws;
  return options;
}

using Label = std::optional<std::string>;

inline TopicRegistration topic(std::string tab_id, Label overlay_id = {}, Label session_id = {},
                               Label session_name = {}, Label venue_name = {}, Label overlay_name = {},
                               Label language = {}) {
  return TopicRegistration{std::move(tab_id),       std::move(overlay_id), std::move(session_id),
                           std::move(session_name), std::move(venue_name), std::move(overlay_name),
                           std::move(language)};
}

// A listening socket on 127.0.0.1 that holds a port. `port` 0 asks the OS for a free one.
class PortHolder {
 public:
  explicit PortHolder(std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  PortHolder(PortHolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}
  ~PortHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Two consecutive ports P and P+1, both held; release them to let a server bind. They lie below
// the kernel's range of ports for outgoing connections (32768 and up by default), so that no
// connection of a test running beside this one takes a port while it is released.
inline std::pair<PortHolder, PortHolder> hold_port_pair() {
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> below_outgoing(20000, 32000);
  for (int attempt = 0; attempt < 50; ++attempt) {
    PortHolder first(static_cast<std::uint16_t>(below_outgoing(pick)));
    if (!first.ok()) continue;
    PortHolder second(static_cast<std::uint16_t>(first.port() + 1));
    if (second.ok()) return {std::move(first), std::move(second)};
  }
  return {PortHolder(1), PortHolder(1)};
}

// A blocking TCP client with bounded reads.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  RawClient(RawClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}
  ~RawClient() { close(); }

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Everything until the peer closes (or resets), waiting at most `timeout` in all.
  std::string read_all(std::chrono::milliseconds timeout = 5000ms) {
    std::string out = std::move(pending_);
    pending_.clear();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (wait_readable(deadline)) {
      char buffer[8192];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }

  // Exactly `size` bytes, or fewer when the peer closes or the time runs out.
  std::string read_exact(std::size_t size, std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pending_.size() < size && wait_readable(deadline)) {
      char buffer[8192];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t taken = std::min(size, pending_.size());
    std::string out = pending_.substr(0, taken);
    pending_.erase(0, taken);
    return out;
  }

  // True when the peer has closed (or reset) the connection within `timeout` with nothing
  // more to read.
  bool closed_within(std::chrono::milliseconds timeout) {
    if (!pending_.empty()) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!wait_readable(deadline)) return false;
    char byte;
    const ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK);
    return got <= 0;
  }

 private:
  bool wait_readable(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd_, POLLIN, 0};
    return ::poll(&waiting, 1, static_cast<int>(left.count())) > 0;
  }

  int fd_ = -1;
  std::string pending_;
};

// One request with the given head lines (without the request line); the whole answer.
inline std::string http_exchange(std::uint16_t port, std::string_view request_line, std::string_view header_lines) {
  RawClient client(port);
  if (!client.connected()) return {};
  client.send(std::string(request_line) + "\r\n" + std::string(header_lines) + "\r\n");
  return client.read_all();
}

inline std::string http_get(std::uint16_t port, std::string_view target, std::string_view header_lines = "") {
  return http_exchange(port, "GET " + std::string(target) + " HTTP/1.1", header_lines);
}

inline int status_of(const std::string& response) {
  if (response.size() < 12 || !response.starts_with("HTTP/1.1 ")) return 0;
  return std::stoi(response.substr(9, 3));
}

inline std::string body_of(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

inline std::string header_of(const std::string& response, std::string_view name) {
  const std::string prefix = "\r\n" + std::string(name) + ": ";
  const auto start = response.find(prefix);
  if (start == std::string::npos) return {};
  const auto end = response.find("\r\n", start + prefix.size());
  return response.substr(start + prefix.size(), end - start - prefix.size());
}

struct WsMessage {
  std::uint8_t opcode = 0;
  std::string payload;
};

// A client of the "/ws" feed.
class WsClient {
 public:
  // Sends the upgrade and reads the answer head; `upgraded()` tells whether it was 101.
  WsClient(std::uint16_t port, std::string_view target, std::string_view extra_headers = "") : client_(port) {
    client_.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(UPGRADE_LINES) +
                 std::string(extra_headers) + "\r\n");
    read_head();
  }
  // A client that has sent its upgrade head itself; reads the answer head.
  explicit WsClient(RawClient client) : client_(std::move(client)) { read_head(); }

  static constexpr std::string_view UPGRADE_LINES =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

  void read_head() {
    std::string head;
    while (!head.ends_with("\r\n\r\n")) {
      const std::string byte = client_.read_exact(1);
      if (byte.empty()) break;
      head += byte;
    }
    head_ = head;
  }

  bool upgraded() const { return head_.starts_with("HTTP/1.1 101 "); }
  const std::string& head() const { return head_; }
  RawClient& raw() { return client_; }

  // The next server frame, or none when the connection ends or nothing comes in time.
  std::optional<WsMessage> next(std::chrono::milliseconds timeout = 5000ms) {
    const std::string header = client_.read_exact(2, timeout);
    if (header.size() < 2) return std::nullopt;
    WsMessage message;
    message.opcode = static_cast<std::uint8_t>(header[0]) & 0x0F;
    std::uint64_t length = static_cast<std::uint8_t>(header[1]) & 0x7F;
    if (length >= 126) {
      const std::string extended = client_.read_exact(length == 126 ? 2 : 8, timeout);
      length = 0;
      for (char c : extended) length = (length << 8) | static_cast<std::uint8_t>(c);
    }
    message.payload = client_.read_exact(static_cast<std::size_t>(length), timeout);
    if (message.payload.size() != length) return std::nullopt;
    return message;
  }

  // The next text message's payload, skipping pings.
  std::optional<std::string> next_text(std::chrono::milliseconds timeout = 5000ms) {
    for (;;) {
      auto message = next(timeout);
      if (!message) return std::nullopt;
      if (message->opcode == 9) continue;
      if (message->opcode != 1) return std::nullopt;
      return message->payload;
    }
  }

  // A masked client frame.
  bool send_frame(std::uint8_t opcode, std::string_view payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
      frame.push_back(static_cast<char>(0x80 | payload.size()));
    } else {
      frame.push_back(static_cast<char>(0x80 | 126));
      frame.push_back(static_cast<char>(payload.size() >> 8));
      frame.push_back(static_cast<char>(payload.size() & 0xFF));
    }
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(key, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
    return client_.send(frame);
  }

 private:
  RawClient client_;
  std::string head_;
};

// Polls `condition` every 10 ms for at most `timeout`.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// The number of feed clients of one topic, read under the shared state's lock.
inline std::size_t client_count(const SharedHandle& shared, const TopicKey& key) {
  support::PoisonGuard guard(shared->mutex);
  const auto topic = shared->state.registry.topics.find(key);
  return topic == shared->state.registry.topics.end() ? 0 : topic->second.clients.size();
}

// The number of topics in the registry, read under the shared state's lock.
inline std::size_t topic_count(const SharedHandle& shared) {
  support::PoisonGuard guard(shared->mutex);
  return shared->state.registry.topics.size();
}

}  // namespace dorvane_lib::overlay_server::testing
