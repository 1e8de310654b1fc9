#pragma once
// What the server's threads share: the state behind one mutex (asset source, mode, token,
// topics), the feed sessions' settings and the server's names and hosts. Locking rules:
// lifecycle.hpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "overlay_server/pages.hpp"
#include "overlay_server/topic_registry.hpp"
#include "support/poison_mutex.hpp"

namespace dorvane_lib::overlay_server {

inline constexpr std::string_view LOG_TARGET = "dorvane_lib::overlay_server";

// Threads of the server run with small stacks: one push thread per feed client.
inline constexpr std::size_t THREAD_STACK_BYTES = 256 * 1024;

inline constexpr std::string_view LOOPBACK_HOST = "127.0.0.1";
inline constexpr std::string_view ALL_INTERFACES_HOST = "0.0.0.0";

// The embedded front-end files. `path` has no leading "/" ("index.html", "assets/x.js").
// Called from many connection threads at once.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  virtual std::optional<std::string> load(std::string_view path) const = 0;
};

// Copied into every feed session when it starts.
struct WsSettings {
  // Each expiry before the first byte of a frame is one idle period.
  std::chrono::nanoseconds read_timeout = std::chrono::seconds(20);
  std::chrono::nanoseconds write_timeout = std::chrono::seconds(5);
  // Idle pings sent without any frame coming back before the next idle period ends the feed.
  std::uint32_t idle_ping_limit = 2;
};

struct SharedState {
  std::shared_ptr<const AssetSource> assets;
  std::string bind_host = std::string(LOOPBACK_HOST);
  // 32 lowercase hexadecimal digits, present exactly while LAN mode is on. Never logged.
  std::optional<std::string> lan_token;
  // The machine's LAN address found at the last rebind into LAN mode.
  std::optional<std::string> lan_ip;
  WsSettings ws;
  SetupPageRenderer render_setup_page = index_html;
  TopicRegistry registry;
  std::uint16_t port = 0;
  bool lan_enabled = false;
  // Bumped each time every feed is dropped: when a rebind starts, and again in the same hold of
  // the lock that changes mode and token (or when the rebind fails). A feed admitted under an
  // earlier count is not registered, so no feed admitted under the old mode or token survives.
  std::uint64_t rebinds = 0;

  // The host for feed addresses: the LAN address in LAN mode when known, else "127.0.0.1".
  std::string display_host() const;
};

struct SharedCell {
  support::PoisonMutex mutex;
  SharedState state;
};
using SharedHandle = std::shared_ptr<SharedCell>;

}  // namespace dorvane_lib::overlay_server
