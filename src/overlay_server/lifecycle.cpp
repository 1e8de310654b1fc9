/*
 * Opens, moves and stops the HTTP listener, and holds the process-wide server through which
 * callers start it, switch LAN mode and ask for its address. ObsServer guards an optional
 * ObsRuntime with its own mutex; the runtime owns the listener and the state shared with
 * connection threads. A rebind stops the old accept thread, binds again, starts a new one and then
 * publishes port, mode and token together. Each accepted connection is counted and given a
 * detached thread that reads a request and hands it to the router. Where both locks are held here,
 * the server's mutex is taken before the shared state's.
 */
#include "overlay_server/lifecycle.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

#include "obs_http/request.hpp"
#include "obs_http/tcp_stream.hpp"
#include "obs_websocket/signals.hpp"
#include "overlay_server/router.hpp"
#include "support/file_descriptor.hpp"
#include "support/format.hpp"
#include "support/log.hpp"

namespace dorvane_lib::overlay_server {

namespace {

using obs_http::os_error_text;
using Counter = std::shared_ptr<std::atomic<std::size_t>>;

// Any address the default route reaches; a connected UDP socket sends nothing to it.
constexpr std::string_view PROBE_ADDRESS = "1.1.1.1";
constexpr std::uint16_t PROBE_PORT = 80;
// Answered by current_port when the shared state's lock is poisoned, since its return type has no
// room for an error.
constexpr std::uint16_t PORT_WHEN_POISONED = 4984;

// One unit of a listener's connection counter, released by whatever ends the connection's
// work, a thread that never started included.
class ConnectionSlot {
 public:
  // Does not count up: the accept loop has already added the unit that this object gives back.
  explicit ConnectionSlot(Counter counter) : counter_(std::move(counter)) {}
  // Moving empties the source's pointer, so the unit is released once, by the last holder, however
  // often the slot is handed on.
  ConnectionSlot(ConnectionSlot&& other) noexcept = default;
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot() {
    if (counter_) counter_->fetch_sub(1);
  }

 private:
  Counter counter_;
};

using support::FileDescriptor;

// Holding the slot by value keeps the connection counted until handle_request returns, which for a
// caption feed is the whole session. A read that fails or yields no request ends here without
// reaching the router.
void http_conn_thread(ConnectionSlot slot, SharedHandle shared, obs_http::TcpStream connection) {
  auto outcome = obs_http::HttpRequest::read(std::move(connection));
  if (outcome.ok() && outcome.value()) handle_request(std::move(shared), std::move(*outcome.value()));
}

// Runs on the accept thread, so a peer that does not read would hold up new connections. The write
// timeout bounds that wait, and without it nothing is written.
void answer_busy(obs_http::TcpStream connection) {
  if (connection.set_write_timeout(BUSY_WRITE_TIMEOUT).ok()) {
    (void)connection.write_all(BUSY_RESPONSE);
  }
  connection.shutdown(obs_http::ShutdownHow::both);
}

// Owns the listening socket, which closes when the loop returns. Whoever joins this thread
// therefore knows that the socket no longer holds the port.
void accept_loop(FileDescriptor listener, SharedHandle shared, std::shared_ptr<std::atomic<bool>> stop,
                 Counter active) {
  for (;;) {
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    // Saved at once because later calls may overwrite errno; it has meaning only when fd is
    // negative.
    const int error = errno;
    // Tested after accept and before the connection is used, so the connection that stop() makes
    // to wake the loop is closed here instead of being served.
    if (stop->load()) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      // These errors concern a single connection or a signal, so accepting goes on at once.
      // Others, such as running out of descriptors, can persist, and without the pause below the
      // loop would spin.
      if (error == ECONNRESET || error == ECONNABORTED || error == EINTR) continue;
      log_warn(LOG_TARGET, ACCEPT_FAILED_WARNING, os_error_text(error));
      std::this_thread::sleep_for(ACCEPT_FAILURE_PAUSE);
      continue;
    }
    obs_http::TcpStream connection(fd);
    // fetch_add returns the count before this connection: at MAX_CONNECTIONS - 1 it is admitted as
    // the last one, at MAX_CONNECTIONS the unit is taken back and the busy answer sent.
    if (active->fetch_add(1) >= MAX_CONNECTIONS) {
      active->fetch_sub(1);
      answer_busy(std::move(connection));
      continue;
    }
    // Should no thread be made, the slot and the connection go with the unrun body.
    (void)support::Thread::start_detached(
        THREAD_STACK_BYTES, [slot = ConnectionSlot(active), shared, connection = std::move(connection)]() mutable {
          http_conn_thread(std::move(slot), std::move(shared), std::move(connection));
        });
  }
}

// A connection to the listener, so that its blocked accept returns; -1 when none within 1 s.
int connect_within(const sockaddr_in& address, std::chrono::milliseconds timeout) {
  // Non-blocking, so that connect returns at once and poll sets the limit on the wait.
  FileDescriptor socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket_fd.get() < 0) return -1;
  if (::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return -1;
    pollfd waiting{socket_fd.get(), POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return -1;
    // A socket also becomes writable when its connect fails; SO_ERROR tells the two apart.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return -1;
  }
  // Ownership passes to the caller; on the failure paths the wrapper closes the socket.
  return socket_fd.release();
}

// Either a listening descriptor with error 0, or -1 with the errno of the step that failed.
struct BindAttempt {
  int fd = -1;
  int error = 0;
};

BindAttempt bind_listener(const sockaddr_in& address) {
  FileDescriptor socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // errno is copied into the result before the wrapper's destructor closes the socket, which could
  // change it; the returns below rely on the same order.
  if (socket_fd.get() < 0) return {-1, errno};
  const int on = 1;
  // Lets the port be bound while closed connections of an earlier listener linger in TIME_WAIT. A
  // socket still listening there yields EADDRINUSE all the same.
  if (::setsockopt(socket_fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return {-1, errno};
  if (::bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {-1, errno};
  if (::listen(socket_fd.get(), LISTEN_BACKLOG) != 0) return {-1, errno};
  return {socket_fd.release(), 0};
}

// A listening socket on `listen_host` at the preferred port or the next one, each retried for
// `retry_window` while an old socket still holds it. `host` is the mode's address in the error.
Result<int> bind_preferred_port(const std::string& host, const std::string& listen_host, std::uint16_t preferred_port,
                                std::chrono::nanoseconds retry_window) {
  // 8000 gives the candidates 8000 and 8001. 65535 has no successor, so it stands for both and is
  // tried once.
  const std::uint16_t second_port = preferred_port == 65535 ? 65535 : static_cast<std::uint16_t>(preferred_port + 1);
  std::vector<std::uint16_t> candidates{preferred_port};
  if (second_port != preferred_port) candidates.push_back(second_port);

  std::string last_failure;
  for (const std::uint16_t port : candidates) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, listen_host.c_str(), &address.sin_addr) != 1) {
      // An address that does not parse would fail for the second port as well, so the search ends
      // here.
      return make_error(support::format(INVALID_BIND_ADDRESS, support::format("{}:{}", listen_host, port)));
    }
    // Each candidate gets its own deadline, so two busy ports can take about twice the window.
    // With a window of zero the deadline has already come at the first check, and a busy port is
    // given up after one attempt.
    const auto deadline = std::chrono::steady_clock::now() + retry_window;
    for (;;) {
      const BindAttempt attempt = bind_listener(address);
      if (attempt.fd >= 0) return attempt.fd;
      // Only a port in use is worth waiting for; another error moves straight on to the next
      // candidate.
      if (attempt.error == EADDRINUSE && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(REBIND_RETRY_PAUSE);
        continue;
      }
      last_failure = os_error_text(attempt.error);
      break;
    }
  }
  // Names both ports, but the reason is that of the last candidate tried.
  return make_error(support::format(BIND_FAILED, host, preferred_port, second_port, last_failure));
}

// Releases every feed client's queue and bumps the rebind count, so that a feed admitted
// before now can no longer register. The caller holds the shared state's lock.
void drop_feeds_locked(SharedState& state) {
  // Only the client lists are emptied; the topics stay in the registry.
  for (auto& [key, topic] : state.registry.topics) topic.clients.clear();
  ++state.rebinds;
}

// False means that the lock was poisoned and nothing was dropped.
bool drop_feeds(SharedCell& shared) {
  support::PoisonGuard guard(shared.mutex);
  if (guard.poisoned()) return false;
  drop_feeds_locked(shared.state);
  return true;
}

Result<std::string> new_lan_token() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return make_error("failed to create the LAN token");
  // Keeps the low four bits and sets the high ones to 4: 0xA7 becomes 0x47, so the 13th digit of
  // the token is "4".
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // UUID version 4
  // Forces the top two bits to 10: 0xFF becomes 0xBF, so the 17th digit is 8, 9, a or b.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string token;
  token.reserve(32);
  for (unsigned char byte : bytes) {
    // High half first: 0x4F becomes "4" then "f", which makes 32 lowercase digits from 16 bytes,
    // the form is_lan_token accepts.
    token.push_back(DIGITS[byte >> 4]);
    token.push_back(DIGITS[byte & 0x0F]);
  }
  return token;
}

}  // namespace

// ---- Listener --------------------------------------------------------------------------------

ListenerHandle::ListenerHandle(sockaddr_in local_addr, std::shared_ptr<std::atomic<bool>> stop_flag,
                               support::Thread thread)
    : local_addr_(local_addr), stop_flag_(std::move(stop_flag)), thread_(std::move(thread)) {}

// Sets the flag, then connects to the listener so that its blocked accept returns and sees it. In
// the reverse order the loop could take the wake-up for a client and block again. A handle without
// a flag, such as one already stopped, is left alone.
void ListenerHandle::stop() && {
  if (!stop_flag_) return;
  stop_flag_->store(true, std::memory_order_seq_cst);
  sockaddr_in wake = local_addr_;
  if (wake.sin_addr.s_addr == htonl(INADDR_ANY)) wake.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FileDescriptor connection(connect_within(wake, WAKE_CONNECT_TIMEOUT));
  support::Thread thread = std::move(thread_);
  // Joined only when the wake-up connected; otherwise accept may still be blocked and the join
  // might not return.
  if (connection.get() >= 0) {
    thread.join();
  } else {
    log_warn(LOG_TARGET, WAKE_FAILED_WARNING);
  }
  stop_flag_.reset();
}

Result<ListenerHandle> start_listener(int listening_fd, SharedHandle shared) {
  // Owns the descriptor from the first line, so the failure returns below close it too.
  FileDescriptor listener(listening_fd);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Reads back the address in use, port included; stop() needs it to connect to this listener.
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return make_error(os_error_text(errno));
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // A fresh counter for each listener: connections left from an earlier one hold their own counter
  // and do not use up this one's limit.
  auto active = std::make_shared<std::atomic<std::size_t>>(0);
  auto thread = support::Thread::start(
      THREAD_STACK_BYTES, [listener = std::move(listener), shared = std::move(shared), stop, active]() mutable {
        accept_loop(std::move(listener), std::move(shared), std::move(stop), std::move(active));
      });
  if (!thread) return Error{thread.error()};
  return ListenerHandle(local, std::move(stop), std::move(*thread));
}

// Checks form only: 32 digits, lowercase, no hyphens. The version and variant digits that
// new_lan_token sets are not looked at.
bool is_lan_token(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Connecting the UDP socket makes the kernel choose a route and with it a source address, which
// getsockname then reads. Without a route connect fails and the answer is none.
std::optional<std::string> probe_lan_address() {
  FileDescriptor socket_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket_fd.get() < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return std::nullopt;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(PROBE_PORT);
  ::inet_pton(AF_INET, std::string(PROBE_ADDRESS).c_str(), &remote.sin_addr);
  if (::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return std::nullopt;
  if ((ntohl(local.sin_addr.s_addr) >> 24) == 127) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

// ---- Shared state and runtime ----------------------------------------------------------------

ObsRuntime::~ObsRuntime() {
  // Ends accepting only; detached connection threads hold their own handle to the shared state and
  // may outlast the runtime.
  if (listener) std::move(*listener).stop();
}

Result<std::uint16_t> ObsRuntime::rebind(bool lan, const ServerOptions& options, std::optional<std::string> token) {
  // Loopback mode carries no token, so one passed in is discarded. A LAN token is made before
  // anything is torn down, so a failure here leaves the old listener and its feeds running.
  if (!lan) {
    token.reset();
  } else if (!token) {
    auto made = new_lan_token();
    if (!made) return Error{made.error()};
    token = std::move(*made);
  }
  if (!drop_feeds(*shared)) return make_error(std::string(RUNTIME_LOCK_POISONED));

  std::chrono::nanoseconds retry_window{0};
  // The old listener has to go first because it may hold the very port wanted next. Only then is a
  // retry window given, as its socket may take a moment to release the port.
  if (listener) {
    std::move(*listener).stop();
    listener.reset();
    retry_window = REBIND_RETRY_WINDOW;
  }

  const std::string host(lan ? ALL_INTERFACES_HOST : LOOPBACK_HOST);
  const std::string listen_host = lan ? options.lan_listen_host : std::string(LOOPBACK_HOST);
  auto bound = bind_preferred_port(host, listen_host, preferred_port, retry_window);
  // The second drop also ends feeds that registered after the first one, since no listener takes
  // the old one's place.
  if (!bound) {
    (void)drop_feeds(*shared);
    return Error{bound.error()};
  }
  const int bound_fd = *bound;

  auto started = start_listener(bound_fd, shared);
  if (!started) {
    (void)drop_feeds(*shared);
    return Error{started.error()};
  }
  // Taken from the socket, because the second candidate may be the one that was bound.
  const std::uint16_t bound_port = ntohs(started->local_addr().sin_port);
  {
    support::PoisonGuard guard(shared->mutex);
    // The new listener keeps serving unseen: its handle is dropped without stopping it.
    if (guard.poisoned()) return make_error(std::string(RUNTIME_LOCK_POISONED));
    SharedState& state = shared->state;
    // Feeds admitted while the rebind ran passed their checks under the old mode and token.
    drop_feeds_locked(state);
    state.port = bound_port;
    state.bind_host = host;
    state.lan_enabled = lan;
    state.lan_token = std::move(token);
    state.lan_ip = lan ? options.lan_address_probe() : std::nullopt;
  }
  listener = std::move(*started);
  return bound_port;
}

Result<ObsServerInfo> ObsRuntime::server_info() const {
  // Copied under one lock, so that port, mode and token belong to the same rebind.
  support::PoisonGuard guard(shared->mutex);
  if (guard.poisoned()) return make_error(std::string(RUNTIME_LOCK_POISONED));
  const SharedState& state = shared->state;
  return ObsServerInfo{state.bind_host, state.display_host(), state.port, state.lan_enabled, state.lan_token};
}

std::uint16_t ObsRuntime::current_port() const {
  support::PoisonGuard guard(shared->mutex);
  if (guard.poisoned()) return PORT_WHEN_POISONED;
  return shared->state.port;
}

// ---- ObsServer -------------------------------------------------------------------------------

ObsServer::ObsServer(ServerOptions options) : options_(std::move(options)) {}

Result<std::uint16_t> ObsServer::start(std::uint16_t port, std::shared_ptr<const AssetSource> assets) {
  support::PoisonGuard guard(mutex_);
  if (guard.poisoned()) return make_error(std::string(RUNTIME_LOCK_POISONED));
  // A repeated start does not rebind. It swaps the assets for later requests, notes the port as
  // the preference for the next rebind and returns the port already in use.
  if (runtime_) {
    runtime_->preferred_port = port;
    {
      support::PoisonGuard shared_guard(runtime_->shared->mutex);
      if (shared_guard.poisoned()) return make_error(std::string(RUNTIME_LOCK_POISONED));
      runtime_->shared->state.assets = std::move(assets);
    }
    return runtime_->current_port();
  }
  // Connection threads are detached and may still run while the process exits: libcrypto must not
  // free its per-thread state under them at exit (this has effect when it is its first set-up).
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  auto cell = std::make_shared<SharedCell>();
  cell->state.assets = std::move(assets);
  cell->state.ws = options_.ws;
  cell->state.render_setup_page = options_.render_setup_page;
  runtime_.emplace(std::move(cell), port);
  // The server begins on loopback without a token. If that fails the runtime is removed again, so
  // a later start sets up from scratch.
  auto bound = runtime_->rebind(false, options_);
  if (!bound) {
    runtime_.reset();
    return Error{bound.error()};
  }
  return runtime_->current_port();
}

// Works in two locked sections with the token store read between them. The first decides whether
// anything is to do and what the store is needed for; the second looks again, as the state may
// have changed meanwhile, and rebinds. Saving or removing the stored token comes last, outside the
// lock.
Result<ObsServerInfo> ObsServer::set_lan_mode(bool enabled, LanTokenRule rule) {
  struct Seen {
    bool lan_enabled = false;
    bool lan_ip_known = false;
    std::optional<std::string> token;
  };
  // Needs mutex_ held and runtime_ set; the copy stays valid after the shared state's lock is
  // released.
  auto look = [this]() -> Result<Seen> {
    support::PoisonGuard shared_guard(runtime_->shared->mutex);
    if (shared_guard.poisoned()) return make_error(std::string(RUNTIME_LOCK_POISONED));
    const SharedState& state = runtime_->shared->state;
    return Seen{state.lan_enabled, state.lan_ip.has_value(), state.lan_token};
  };
  // LAN mode without a known address does not count as there, so asking again rebinds and probes
  // for the address once more.
  auto already_there = [enabled](const Seen& seen) {
    return seen.lan_enabled == enabled && (!enabled || seen.lan_ip_known);
  };

  LanTokenStore store;
  std::uint64_t asked_at = 0;
  {
    support::PoisonGuard guard(mutex_);
    if (guard.poisoned()) return make_error(std::string(RUNTIME_LOCK_POISONED));
    if (!runtime_) return make_error(std::string(SERVER_NOT_STARTED));
    // Counted even when the mode is already right, so that a restore still waiting on the store
    // sees that the host has spoken and stands back.
    if (rule == LanTokenRule::renew) ++host_switches_;
    asked_at = host_switches_;
    auto seen = look();
    if (!seen) return Error{seen.error()};
    if (already_there(*seen)) return runtime_->server_info();
    store = options_.lan_token_store;
    // The store is read only to restore LAN mode when no token is in use. Clearing `load` skips
    // the whole block below, `keep` included.
    if (!(enabled && rule == LanTokenRule::restore && !seen->token)) store.load = nullptr;
  }

  // The stored token is read without the runtime's mutex: the store may wait for an unlock.
  std::optional<std::string> stored;
  if (store.load) {
    auto loaded = store.load();
    if (!loaded) {
      log_warn(LOG_TARGET, LAN_TOKEN_NOT_READ_WARNING);
      return make_error(std::string(LAN_TOKEN_NOT_READ_ERROR));
    }
    // A stored text of the wrong form is treated like none and replaced below.
    if (*loaded && is_lan_token(**loaded)) stored = std::move(*loaded);
    // A token made here is stored before it goes into use, so that no link is made with a token
    // the next start would not have.
    if (!stored && store.keep) {
      auto fresh = new_lan_token();
      if (!fresh) return Error{fresh.error()};
      if (!store.keep(*fresh)) {
        log_warn(LOG_TARGET, LAN_TOKEN_NOT_STORED_WARNING);
        return make_error(std::string(LAN_TOKEN_NOT_STORED_ERROR));
      }
      stored = std::move(*fresh);
    }
  }

  bool made = false;
  bool was_lan = false;
  std::optional<std::string> token;
  Result<ObsServerInfo> info = make_error(std::string(SERVER_NOT_STARTED));
  {
    support::PoisonGuard guard(mutex_);
    if (guard.poisoned()) return make_error(std::string(RUNTIME_LOCK_POISONED));
    if (!runtime_) return make_error(std::string(SERVER_NOT_STARTED));
    auto seen = look();
    if (!seen) return Error{seen.error()};
    // The host's own switch since this restore was asked holds.
    if (host_switches_ != asked_at || already_there(*seen)) return runtime_->server_info();
    was_lan = seen->lan_enabled;
    // A token in use wins over the stored one. Under another rule it stays empty, so a new one is
    // made next and older links stop matching.
    if (enabled && rule == LanTokenRule::restore) token = seen->token ? seen->token : stored;
    // Stays false for a token just loaded or kept, which needs no second save.
    made = enabled && !token;
    if (made) {
      auto fresh = new_lan_token();
      if (!fresh) return Error{fresh.error()};
      token = std::move(*fresh);
    }
    auto bound = runtime_->rebind(enabled, options_, token);
    if (!bound) return Error{bound.error()};
    info = runtime_->server_info();
    // Read again because set_lan_token_store may have replaced the store while the mutex was free.
    store.save = options_.lan_token_store.save;
  }
  // Kept only once it is in use: a failed rebind leaves the stored token as it was.
  if (made && store.save && !store.save(token)) log_warn(LOG_TARGET, LAN_TOKEN_NOT_KEPT_WARNING);
  // The stored token is removed only when LAN mode was really on before. A failed removal is
  // logged, and the switch still counts as done.
  if (!enabled && was_lan && store.save && !store.save(std::nullopt)) log_warn(LOG_TARGET, LAN_TOKEN_NOT_REMOVED_WARNING);
  return info;
}

// A switch already under way keeps the `load` and `keep` it copied, but uses the new `save` if
// this runs before its second locked section.
void ObsServer::set_lan_token_store(LanTokenStore store) {
  support::PoisonGuard guard(mutex_);
  options_.lan_token_store = std::move(store);
}

Result<ObsServerInfo> ObsServer::server_info() {
  support::PoisonGuard guard(mutex_);
  if (guard.poisoned()) return make_error(std::string(RUNTIME_LOCK_POISONED));
  if (!runtime_) return make_error(std::string(SERVER_NOT_STARTED));
  return runtime_->server_info();
}

Status ObsServer::with_runtime(const std::function<Status(ObsRuntime&)>& body) {
  support::PoisonGuard guard(mutex_);
  if (guard.poisoned()) return make_error(std::string(RUNTIME_LOCK_POISONED));
  if (!runtime_) return make_error(std::string(SERVER_NOT_STARTED));
  // The server's mutex stays held while `body` runs, so other calls on the server wait for it.
  return body(*runtime_);
}

// Null until a start has succeeded. The handle shares ownership, so the state lives on even if the
// runtime is removed.
SharedHandle ObsServer::shared() {
  support::PoisonGuard guard(mutex_);
  return runtime_ ? runtime_->shared : nullptr;
}

ObsServer& obs_runtime() {
  // Never destroyed: the server's threads end with the process, not before it.
  static ObsServer* const OBS_RUNTIME = new ObsServer();
  return *OBS_RUNTIME;
}

Result<std::uint16_t> start_obs_server(std::uint16_t port, std::shared_ptr<AssetSource> assets) {
  // A write to a connection the peer has closed must fail, not end the process.
  obs_websocket::ignore_broken_pipe_signal();
  return obs_runtime().start(port, std::move(assets));
}

Result<ObsServerInfo> set_lan_mode(bool enabled, LanTokenRule rule) { return obs_runtime().set_lan_mode(enabled, rule); }

void set_lan_token_store(LanTokenStore store) { obs_runtime().set_lan_token_store(std::move(store)); }

Result<ObsServerInfo> get_server_info() { return obs_runtime().server_info(); }

}  // namespace dorvane_lib::overlay_server
