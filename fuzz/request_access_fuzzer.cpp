// One request through the real read and routing path: the bytes are read as a request head
// from one end of a socket pair and routed against a server state; the answer is read back from
// the other end.
//
// Input: one byte choosing the mode (bit 0: LAN mode with a token), then the client's bytes.
// Invariants: every request gets exactly one answer with a consistent head ("Connection: close"
// and a Content-Length matching the body, or the bare 101 of an upgrade); a head is refused
// with 431 only once 16384 bytes are buffered; in LAN mode, without
// the exact token in the target, no page or feed is served: no 101, and a 200 only for an
// embedded file; in loopback mode an ASCII Origin or Host naming no local host gets 403.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "obs_http/handshake.hpp"
#include "obs_http/request.hpp"
#include "obs_websocket/signals.hpp"
#include "overlay_server/lifecycle.hpp"
#include "overlay_server/router.hpp"
#include "overlay_server/text.hpp"

namespace {

using namespace dorvane_lib::overlay_server;
namespace obs_http = dorvane_lib::obs_http;

constexpr std::string_view TOKEN = "0123456789abcdef0123456789abcdef";
constexpr std::uint16_t PORT = 4984;

class FixedAssets final : public AssetSource {
 public:
  std::optional<std::string> load(std::string_view path) const override {
    if (path == "index.html") return std::string("<html>browser source</html>");
    if (path == "assets/app.js") return std::string("console.log(1)");
    return std::nullopt;
  }
};

SharedHandle make_state(bool lan) {
  auto shared = std::make_shared<SharedCell>();
  SharedState& state = shared->state;
  state.assets = std::make_shared<FixedAssets>();
  state.port = PORT;
  state.lan_enabled = lan;
  state.bind_host = lan ? "0.0.0.0" : "127.0.0.1";
  if (lan) {
    state.lan_token = std::string(TOKEN);
    state.lan_ip = "192.168.1.20";
  }
  // A feed that opens is ended by the end of its input at once; these only bound the worst case.
  state.ws.read_timeout = std::chrono::milliseconds(200);
  state.ws.write_timeout = std::chrono::milliseconds(200);
  state.registry.find_or_create_topic({"t1", std::nullopt});
  state.registry.find_or_create_topic({"t1", "o1"});
  return shared;
}

// What the client reads until the server has closed its end.
std::string read_answer(int fd) {
  std::string out;
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 5000) <= 0) break;
    char buffer[8192];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// The target with every "%XX" and "+" decoded: whatever the query parser does, an exact token in
// a "t" value must appear here.
std::string decoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool names_no_local_host(const std::optional<std::string>& value) {
  if (!value || is_blank(*value)) return false;
  std::string lower;
  for (char c : *value) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return lower.find("localhost") == std::string::npos && lower.find("127.0.0.1") == std::string::npos &&
         lower.find("[::1]") == std::string::npos;
}

int status_of(std::string_view answer) {
  FUZZ_CHECK(answer.starts_with("HTTP/1.1 ") && answer.size() >= 12);
  return std::stoi(std::string(answer.substr(9, 3)));
}

void check_head(std::string_view answer, int status) {
  const auto end = answer.find("\r\n\r\n");
  FUZZ_CHECK(end != std::string_view::npos);
  const std::string_view head = answer.substr(0, end + 4);
  if (status == 101) {
    FUZZ_CHECK(head.find("\r\nSec-WebSocket-Accept: ") != std::string_view::npos);
    FUZZ_CHECK(head.find("Content-Length") == std::string_view::npos);
    return;
  }
  FUZZ_CHECK(head.ends_with("\r\nConnection: close\r\n\r\n"));
  const std::string_view length_line = "\r\nContent-Length: ";
  const auto length_at = head.find(length_line);
  FUZZ_CHECK(length_at != std::string_view::npos);
  const std::size_t length = std::stoul(std::string(head.substr(length_at + length_line.size())));
  FUZZ_CHECK(answer.size() - head.size() == length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = (dorvane_lib::obs_websocket::ignore_broken_pipe_signal(), true);
  (void)once;
  if (size == 0 || size > 32768) return 0;
  const bool lan = (data[0] & 1) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  int ends[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
  const int client = ends[1];
  // The input fits the pair's buffer; the client then says it has nothing more to send.
  FUZZ_CHECK(::write(client, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) || bytes.empty());
  ::shutdown(client, SHUT_WR);

  auto outcome = obs_http::HttpRequest::read(obs_http::TcpStream(ends[0]));
  if (!outcome.ok() || !outcome.value()) {
    const std::string answer = read_answer(client);
    ::close(client);
    if (!answer.empty()) {
      const int status = status_of(answer);
      FUZZ_CHECK(status == 400 || status == 431);
      // 431 only once the head buffer limit is reached.
      if (status == 431) FUZZ_CHECK(bytes.size() >= obs_http::head_buffer_limit_bytes);
      check_head(answer, status);
    }
    return 0;
  }

  obs_http::HttpRequest request = std::move(*outcome.value());
  const std::string target = request.path;
  const auto origin = header_value(request.headers, "Origin");
  const auto host = header_value(request.headers, "Host");
  handle_request(make_state(lan), std::move(request));
  const std::string answer = read_answer(client);
  ::close(client);

  const int status = status_of(answer);
  check_head(answer, status);
  const std::string path = target.substr(0, target.find('?'));
  if (lan && decoded(target).find(TOKEN) == std::string::npos) {
    FUZZ_CHECK(status != 101);
    if (status == 200) FUZZ_CHECK(path.starts_with("/assets/"));
  }
  if (!lan && (names_no_local_host(origin) || names_no_local_host(host))) FUZZ_CHECK(status == 403);
  return 0;
}
