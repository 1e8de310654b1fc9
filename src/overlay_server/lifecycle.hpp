#pragma once
// The overlay server's life: the process-wide runtime over its shared state (shared_state.hpp),
// binding the listener
// (fallback port, retries while an old socket lets go), LAN mode with its token and address,
// the accept thread with its connection cap, and the connection threads.
//
// Locks: a server's runtime mutex is held for the whole of every command; the shared state's
// mutex is taken only briefly, always after the runtime's, never the other way round.
// Connection threads take the shared state's mutex alone. No socket is written while the
// shared state is locked.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <netinet/in.h>

#include "overlay_server/frames.hpp"
#include "overlay_server/shared_state.hpp"
#include "support/poison_mutex.hpp"
#include "support/result.hpp"
#include "support/thread.hpp"

namespace dorvane_lib::overlay_server {

inline constexpr std::string_view RUNTIME_LOCK_POISONED = "obs runtime lock poisoned";
inline constexpr std::string_view SERVER_NOT_STARTED = "OBS server is not started yet";
inline constexpr std::string_view BIND_FAILED = "failed to bind OBS server at {}:{} or {}: {}";
inline constexpr std::string_view INVALID_BIND_ADDRESS = "invalid bind address: {}";
inline constexpr std::string_view ACCEPT_FAILED_WARNING = "obs listener accept failed: {}";
inline constexpr std::string_view WAKE_FAILED_WARNING = "obs listener could not be woken for shutdown; detaching it";

inline constexpr std::size_t MAX_CONNECTIONS = 128;
inline constexpr int LISTEN_BACKLOG = 128;
// Answered by the accept thread itself to a connection above MAX_CONNECTIONS.
inline constexpr std::string_view BUSY_RESPONSE =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 4\r\nConnection: close\r\n\r\nBusy";
inline constexpr std::chrono::milliseconds BUSY_WRITE_TIMEOUT{200};
inline constexpr std::chrono::milliseconds ACCEPT_FAILURE_PAUSE{50};
inline constexpr std::chrono::seconds WAKE_CONNECT_TIMEOUT{1};
inline constexpr std::chrono::seconds REBIND_RETRY_WINDOW{2};
inline constexpr std::chrono::milliseconds REBIND_RETRY_PAUSE{25};

// How a switch into LAN mode picks its access token.
enum class LanTokenRule {
  // The host switched LAN mode on: a new token, so every link with an earlier one is refused.
  renew,
  // The stored wish switched it on at start: the token in use, else the stored one, else a new one.
  restore,
};

// Keeps the LAN token between runs of the application. Empty functions keep nothing. Both are
// called without the server's locks held. `load` blocks its caller until the store answers;
// `save` may only hand the write on (and report its failure itself). A failed save never stops
// a switch: the token then lasts as long as the process.
struct LanTokenStore {
  std::function<Result<std::optional<std::string>>()> load;
  // None removes the stored token.
  std::function<Status(const std::optional<std::string>&)> save;
  // Stores the token a start's restore made, blocking its caller (as `load` does) until the store
  // answers. Empty: the restore hands its token to `save` once it is in use.
  std::function<Status(const std::string&)> keep;
};

// A start's switch into LAN mode whose stored token could not be read stays in loopback mode
// with this error, so that the links made with the stored token are not replaced unseen.
inline constexpr std::string_view LAN_TOKEN_NOT_READ_ERROR = "the stored LAN token could not be read";
inline constexpr std::string_view LAN_TOKEN_NOT_READ_WARNING =
    "the stored LAN token could not be read; LAN mode stays off until it is asked for again";
// A start's switch into LAN mode that found no stored token stays in loopback mode with this
// error when the new token cannot be stored (a locked keyring): links made with it would change
// at the next start.
inline constexpr std::string_view LAN_TOKEN_NOT_STORED_ERROR = "the new LAN token could not be stored";
inline constexpr std::string_view LAN_TOKEN_NOT_STORED_WARNING =
    "the new LAN token could not be stored; LAN mode stays off until it is asked for again";
inline constexpr std::string_view LAN_TOKEN_NOT_KEPT_WARNING =
    "the LAN token could not be kept; LAN links will change at the next start";
inline constexpr std::string_view LAN_TOKEN_NOT_REMOVED_WARNING = "the stored LAN token could not be removed";

// True for 32 lowercase hexadecimal digits, the form of every token the server makes.
bool is_lan_token(std::string_view text);

// The machine's LAN address, or none. Sends nothing.
using LanAddressProbe = std::function<std::optional<std::string>()>;

// A UDP socket connected towards a public address makes the OS choose the outgoing interface;
// connecting a UDP socket transmits nothing. None when that fails or gives a loopback address.
std::optional<std::string> probe_lan_address();

struct ServerOptions {
  LanAddressProbe lan_address_probe = probe_lan_address;
  // Where a LAN-mode listener really binds; "bindHost" still reads "0.0.0.0". Tests keep it on
  // the loopback address.
  std::string lan_listen_host = std::string(ALL_INTERFACES_HOST);
  WsSettings ws;
  SetupPageRenderer render_setup_page = index_html;
  LanTokenStore lan_token_store;
};

// One accepting listener. The accept thread owns the listening socket and closes it when it
// ends. Dropping the handle without stop() leaves the accept thread running.
class ListenerHandle {
 public:
  ListenerHandle(sockaddr_in local_addr, std::shared_ptr<std::atomic<bool>> stop_flag, support::Thread thread);
  ListenerHandle(ListenerHandle&&) noexcept = default;
  ListenerHandle& operator=(ListenerHandle&&) noexcept = default;

  const sockaddr_in& local_addr() const { return local_addr_; }
  // Sets the stop flag and wakes the accept thread with a connection to itself, then waits for
  // it. When the wake-up cannot connect within 1 s, logs a Warn line and detaches it.
  void stop() &&;

 private:
  sockaddr_in local_addr_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  support::Thread thread_;
};

// Takes over a bound, listening socket and starts its accept thread.
Result<ListenerHandle> start_listener(int listening_fd, SharedHandle shared);

struct ObsRuntime {
  SharedHandle shared;
  std::optional<ListenerHandle> listener;
  std::uint16_t preferred_port = 0;

  ObsRuntime(SharedHandle shared_state, std::uint16_t port) : shared(std::move(shared_state)), preferred_port(port) {}
  ObsRuntime(const ObsRuntime&) = delete;
  ObsRuntime& operator=(const ObsRuntime&) = delete;
  // Stops the listener.
  ~ObsRuntime();

  // Drops every feed client, stops the current listener, binds the requested mode and updates
  // the shared state, dropping the feeds admitted meanwhile. LAN mode takes `token`, or a new
  // one when none is given. The caller holds the runtime's mutex.
  Result<std::uint16_t> rebind(bool lan, const ServerOptions& options, std::optional<std::string> token = std::nullopt);
  Result<ObsServerInfo> server_info() const;
  // The bound port, or 4984 when the shared state's mutex is poisoned.
  std::uint16_t current_port() const;
};

// A runtime holder: the process has one (OBS_RUNTIME); tests make their own and drop them.
class ObsServer {
 public:
  explicit ObsServer(ServerOptions options = {});
  ObsServer(const ObsServer&) = delete;
  ObsServer& operator=(const ObsServer&) = delete;

  // The first success binds loopback mode on `port` (or the next port); later calls only record
  // a new preferred port and asset source and answer the port in use.
  Result<std::uint16_t> start(std::uint16_t port, std::shared_ptr<const AssetSource> assets);
  // A switch into LAN mode picks its token by `rule` and keeps a new one in the token store; a
  // switch to loopback mode removes the stored one. The store is called outside the runtime's
  // mutex, so a slow store delays no other overlay command. A restore that needs the stored
  // token waits for its read, and does nothing when the host has switched meanwhile; when the
  // read fails it answers LAN_TOKEN_NOT_READ_ERROR and the mode stays. A restore that finds no
  // usable token stores a new one (`keep`) before it switches; when that fails it answers
  // LAN_TOKEN_NOT_STORED_ERROR and the mode stays.
  Result<ObsServerInfo> set_lan_mode(bool enabled, LanTokenRule rule = LanTokenRule::renew);
  Result<ObsServerInfo> server_info();
  // Where later switches keep the LAN token.
  void set_lan_token_store(LanTokenStore store);

  // Runs `body` with the runtime's mutex held for its whole call; "obs runtime lock poisoned"
  // or "OBS server is not started yet" instead when it cannot.
  Status with_runtime(const std::function<Status(ObsRuntime&)>& body);

  // For tests: the runtime's mutex, and the shared state (nullptr before a start).
  support::PoisonMutex& mutex() { return mutex_; }
  SharedHandle shared();

 private:
  support::PoisonMutex mutex_;
  std::optional<ObsRuntime> runtime_;
  ServerOptions options_;
  // Switches the host asked for (rule renew), so that a restore that waited for the store
  // gives way to them.
  std::uint64_t host_switches_ = 0;
};

// The process-wide server behind the functions below; never destroyed.
ObsServer& obs_runtime();

// Also makes the process ignore the broken-pipe signal before any server thread runs.

Result<std::uint16_t> start_obs_server(std::uint16_t port, std::shared_ptr<AssetSource> assets);
Result<ObsServerInfo> set_lan_mode(bool enabled, LanTokenRule rule = LanTokenRule::renew);
Result<ObsServerInfo> get_server_info();
void set_lan_token_store(LanTokenStore store);

}  // namespace dorvane_lib::overlay_server
