/*
 * Makes one process per user the running instance and lets later launches pass it their arguments
 * and working directory. open_channel connects to the socket: if someone answers, it sends the
 * hand-over as JSON; if nobody listens, it becomes the listener itself. Two file locks support
 * this, one held briefly while a launch connects or binds, the other held by the running instance.
 * HandoverListener then serves the socket from the GLib main loop, reading each connection to its
 * end before delivering it, and refuses the unfinished ones when it is destroyed.
 */
#include "platform/gtk/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/file_descriptor.hpp"

namespace dorvane_lib::platform::gtk {

namespace {

constexpr std::chrono::milliseconds HANDOVER_RETRY_PAUSE{50};

// The kernel supplies these credentials, so the peer can't make them up. When they can't be read,
// the peer counts as another user.
bool peer_is_same_user(int fd) {
  struct ucred credentials {};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // A path of exactly the array's size is refused too, since the terminating zero needs a byte:
  // with Linux's 108 bytes, 107 characters fit.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

void set_timeouts(int fd, int milliseconds) {
  // Split into seconds and microseconds: 1500 ms gives 1 s and 500000 µs.
  timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// Sends the rest again after a partial write. On false, errno still tells hand_over why the send
// failed.
bool send_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the process.
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The byte an ending listener answers a connection with that it read but did not deliver.
constexpr char REFUSED = '\x15';

enum class HandOverOutcome { Taken, NotTaken };

// Sends the hand-over on a connected socket, then waits until the listener closes its end. A
// listener reads the message whole before it closes, so a reset means nobody read it: the
// process behind the socket was ending (its backlog and unread data are reset as it goes); an
// ending listener answers one it read but did not deliver with a byte. A listener that stays
// silent past the timeout is alive and is left the launch.
HandOverOutcome hand_over(int fd, const Handover& mine) {
  set_timeouts(fd, HANDOVER_TIMEOUT_MS);
  if (!send_all(fd, encode_handover(mine))) {
    // EAGAIN here means the send timeout ran out: the listener is alive but slow, and the launch
    // is left to it.
    return errno == EAGAIN || errno == EWOULDBLOCK ? HandOverOutcome::Taken : HandOverOutcome::NotTaken;
  }
  ::shutdown(fd, SHUT_WR);
  // The half-close above is what the listener takes as the end of the message. What it sends back
  // is not examined: any byte at all is a refusal, while a plain close or a timeout falls through
  // to Taken.
  char scratch[64];
  while (true) {
    const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 || (n < 0 && errno == ECONNRESET)) return HandOverOutcome::NotTaken;
    return HandOverOutcome::Taken;
  }
}

enum class ConnectOutcome { Connected, NobodyListening, Failed };

ConnectOutcome try_connect(const sockaddr_un& address, support::FileDescriptor& out, std::string& reason) {
  support::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    reason = std::string("socket failed: ") + std::strerror(errno);
    return ConnectOutcome::Failed;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    out = std::move(fd);
    return ConnectOutcome::Connected;
  }
  // Copied at once, because later calls may change errno.
  const int error = errno;
  // ENOENT means there is no socket file, ECONNREFUSED that a file is there but no process listens
  // on it. Both let the launch try to become the listener.
  if (error == ECONNREFUSED || error == ENOENT) return ConnectOutcome::NobodyListening;
  reason = std::string("connect failed: ") + std::strerror(error);
  return ConnectOutcome::Failed;
}

// The lock beside the socket, held while a launch connects or binds, so that no launch finds
// the socket between another one's bind and listen and removes it as stale.
support::FileDescriptor lock_beside(const std::filesystem::path& socket_path, std::string& reason) {
  const auto lock_path = socket_path.parent_path() / std::string(SINGLE_INSTANCE_LOCK_NAME);
  // O_CLOEXEC matters for the lock itself: flock belongs to the open file, so a descriptor
  // inherited by a started program would keep it locked. O_NOFOLLOW refuses a symbolic link in the
  // file's place.
  support::FileDescriptor fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    reason = std::string("opening the lock failed: ") + std::strerror(errno);
    return fd;
  }
  // Waits without a limit until the launch holding the lock releases it.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    reason = std::string("locking failed: ") + std::strerror(errno);
    return {};
  }
  return fd;
}

enum class RunningLock { Taken, Held, Failed };

// The running instance's lock, taken without waiting: Held while another process has it.
RunningLock try_running_lock(const std::filesystem::path& socket_path, support::FileDescriptor& out,
                             std::string& reason) {
  const auto lock_path = socket_path.parent_path() / std::string(SINGLE_INSTANCE_RUNNING_NAME);
  support::FileDescriptor fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    reason = std::string("opening the running lock failed: ") + std::strerror(errno);
    return RunningLock::Failed;
  }
  // LOCK_NB makes a held lock show as EWOULDBLOCK. `out` is set only when the lock was taken.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return RunningLock::Held;
    reason = std::string("locking the running lock failed: ") + std::strerror(errno);
    return RunningLock::Failed;
  }
  out = std::move(fd);
  return RunningLock::Taken;
}

}  // namespace

std::string encode_handover(const Handover& handover) {
  nlohmann::ordered_json message = {{"args", handover.args}, {"cwd", handover.cwd}};
  // Arguments and paths need not be valid UTF-8; the replace handler substitutes bad bytes where
  // dump would otherwise throw.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Handover> decode_handover(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which the is_object test turns
  // away.
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto args = message.find("args");
  const auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) return std::nullopt;
  Handover handover;
  for (const auto& arg : *args) {
    // One argument of another type rejects the whole message, so a hand-over is never delivered in
    // part.
    if (!arg.is_string()) return std::nullopt;
    handover.args.push_back(arg.get<std::string>());
  }
  handover.cwd = cwd->get<std::string>();
  return handover;
}

Handover current_handover() {
  Handover handover;
  // The kernel ends each argument with a zero byte: "app\0--x\0" gives "app" and "--x". Two zeros
  // in a row keep an empty argument.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < raw.size()) {
    const auto end = raw.find('\0', start);
    handover.args.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::error_code error;
  // When the directory can't be read, this overload returns an empty path instead of throwing, and
  // cwd stays empty.
  handover.cwd = std::filesystem::current_path(error).string();
  return handover;
}

// Each round takes the launch lock, then tries to connect. It ends with the launch handed over,
// with a reason for failing, or by leaving the loop to bind the socket. Rounds repeat after a
// pause while the other instance is ending, up to `ending_wait`.
Channel open_channel(const std::filesystem::path& socket_path, const Handover& mine,
                     std::chrono::milliseconds ending_wait) {
  Channel channel;
  sockaddr_un address{};
  if (!fill_address(socket_path, address)) {
    channel.reason = "socket path too long";
    return channel;
  }
  // An instance that is ending can still accept a connection it will never deliver, or have
  // closed its socket while its process still runs; the launch tries again until it has gone.
  const auto deadline = std::chrono::steady_clock::now() + ending_wait;
  support::FileDescriptor lock;
  support::FileDescriptor running;
  while (true) {
    lock = lock_beside(socket_path, channel.reason);
    if (!lock.valid()) return channel;
    // Read before the attempt, so even a wait of zero gets one full try, and the last try starts
    // after the deadline.
    const bool waited_out = std::chrono::steady_clock::now() >= deadline;
    support::FileDescriptor peer;
    const ConnectOutcome outcome = try_connect(address, peer, channel.reason);
    if (outcome == ConnectOutcome::Failed) return channel;
    if (outcome == ConnectOutcome::NobodyListening) {
      const RunningLock taken = try_running_lock(socket_path, running, channel.reason);
      if (taken == RunningLock::Failed) return channel;
      // Leaves with `lock` still held; it must stay so until listen() below has succeeded.
      if (taken == RunningLock::Taken || waited_out) break;  // past the wait: listen without it
      // Released for the pause, so other launches are not held up meanwhile.
      lock.reset();
    } else {
      // Connected, so nothing will be bound in this round. Keeping the lock through the hand-over
      // would make other launches wait for its timeouts.
      lock.reset();
      if (!peer_is_same_user(peer.get())) {
        channel.reason = "the listening process belongs to another user";
        return channel;
      }
      if (hand_over(peer.get(), mine) == HandOverOutcome::Taken) {
        channel.kind = Channel::Kind::HandedOver;
        return channel;
      }
      if (waited_out) {
        channel.reason = "the running instance is ending and still holds its socket";
        return channel;
      }
    }
    std::this_thread::sleep_for(HANDOVER_RETRY_PAUSE);
  }
  ::unlink(socket_path.c_str());  // stale: its process is gone
  // Non-blocking, because on_acceptable accepts in a loop until nothing is pending and must not
  // stall the main loop.
  support::FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) {
    channel.reason = std::string("socket failed: ") + std::strerror(errno);
    return channel;
  }
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    channel.reason = std::string("bind failed: ") + std::strerror(errno);
    return channel;
  }
  ::chmod(socket_path.c_str(), 0600);
  // From here connections queue up in the backlog, even before a HandoverListener is there to
  // accept them.
  if (::listen(listener.get(), 16) != 0) {
    channel.reason = std::string("listen failed: ") + std::strerror(errno);
    ::unlink(socket_path.c_str());
    return channel;
  }
  channel.kind = Channel::Kind::Listening;
  // The caller now owns both descriptors. The running lock has to stay open while the instance
  // lives, since its release tells a waiting launch that the instance has gone.
  channel.listen_fd = listener.release();
  channel.running_lock_fd = running.release();
  return channel;
}

// ---- Listener ------------------------------------------------------------------------------

struct HandoverListener::State {
  // One launch being read. It owns its socket; `state` points back to the listener's state, which
  // keeps it in `connections` until drop().
  struct Connection {
    State* state;
    support::FileDescriptor fd;
    std::string received;
    guint read_source = 0;
    guint timeout_source = 0;
  };

  support::FileDescriptor listen_fd;
  std::filesystem::path socket_path;
  std::optional<std::pair<dev_t, ino_t>> bound;  // the socket file this listener serves
  std::function<void(Handover)> on_handover;
  guint accept_source = 0;
  std::vector<Connection*> connections;

  // Removes the sources that still have an id, then frees the connection, which closes its socket.
  // A callback that is about to return G_SOURCE_REMOVE must zero its own id first, or its source
  // would be removed twice.
  void drop(Connection* connection) {
    if (connection->read_source != 0) g_source_remove(connection->read_source);
    if (connection->timeout_source != 0) g_source_remove(connection->timeout_source);
    std::erase(connections, connection);
    delete connection;
  }

  static gboolean on_timeout(gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    connection->timeout_source = 0;
    connection->state->drop(connection);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    // Copied out because the connection is freed by drop() before the handler is called.
    State* state = connection->state;
    char buffer[4096];
    while (true) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        connection->received.append(buffer, static_cast<std::size_t>(n));
        // An oversized message leaves the loop and is dropped without being delivered.
        if (connection->received.size() > MAX_HANDOVER_BYTES) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // Nothing more for now: what has arrived stays in `received` and the source waits for the
      // rest, until the connection's timeout.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      if (n == 0) {  // the sender finished: deliver, then close so it may exit
        // Decoded before drop() frees the text. Closing before the handler runs means the sender
        // does not wait for it. A message that can't be decoded is closed the same way but not
        // delivered.
        auto handover = decode_handover(connection->received);
        connection->read_source = 0;
        state->drop(connection);
        if (handover) state->on_handover(std::move(*handover));
        return G_SOURCE_REMOVE;
      }
      break;
    }
    connection->read_source = 0;
    state->drop(connection);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_acceptable(gint, GIOCondition, gpointer data) {
    auto* state = static_cast<State*>(data);
    while (true) {
      support::FileDescriptor fd(::accept4(state->listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      // Usually the queue is empty; any other error also ends this round, and the source stays for
      // the next.
      if (!fd.valid()) break;
      // The descriptor closes as it goes out of scope, before anything is read from the other
      // user's process.
      if (!peer_is_same_user(fd.get())) continue;
      auto* connection = new Connection{state, std::move(fd), {}};
      state->connections.push_back(connection);
      connection->read_source = g_unix_fd_add(connection->fd.get(), G_IO_IN, on_readable, connection);
      connection->timeout_source = g_timeout_add(HANDOVER_TIMEOUT_MS, on_timeout, connection);
    }
    return G_SOURCE_CONTINUE;
  }
};

HandoverListener::HandoverListener(int listen_fd, std::filesystem::path socket_path,
                                   std::function<void(Handover)> on_handover)
    : state_(std::make_unique<State>()) {
  // The listener owns the descriptor from here on.
  state_->listen_fd.reset(listen_fd);
  state_->socket_path = std::move(socket_path);
  state_->on_handover = std::move(on_handover);
  // Device and inode identify the socket file itself, so the destructor can tell it from another
  // one bound later at the same path.
  if (struct stat file{}; ::lstat(state_->socket_path.c_str(), &file) == 0) {
    state_->bound = std::pair{file.st_dev, file.st_ino};
  }
  state_->accept_source = g_unix_fd_add(listen_fd, G_IO_IN, State::on_acceptable, state_.get());
}

HandoverListener::~HandoverListener() {
  // Accepting stops first, so no connection can join the list while it is emptied below.
  if (state_->accept_source != 0) g_source_remove(state_->accept_source);
  state_->listen_fd.reset();  // the backlog's connections are reset
  // A connection read whole but not yet delivered would see a plain close as taken.
  while (!state_->connections.empty()) {
    // drop() erases the connection from the vector, which is what ends this loop.
    auto* connection = state_->connections.back();
    (void)::send(connection->fd.get(), &REFUSED, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    state_->drop(connection);
  }
  struct stat file {};
  // A launch that gave up waiting may have put its own socket at this path; that file has another
  // identity and is left in place.
  if (state_->bound && ::lstat(state_->socket_path.c_str(), &file) == 0 &&
      std::pair{file.st_dev, file.st_ino} == *state_->bound) {
    ::unlink(state_->socket_path.c_str());
  }
}

}  // namespace dorvane_lib::platform::gtk
