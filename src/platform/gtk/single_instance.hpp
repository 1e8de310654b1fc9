#pragma once
// Single-instance hand-over over a Unix socket in a private runtime directory. The first
// process listens; a later one connects, checks that the listener runs as the same user, sends
// {"args": [...], "cwd": "..."} and waits (bounded) until the listener has read it; a socket
// whose process is ending resets the connection unread, and the launch tries again. The
// listener checks its peer's user the same way and ignores connections from anyone else.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane_lib::platform::gtk {

inline constexpr std::string_view SINGLE_INSTANCE_SOCKET_NAME = "single-instance.sock";
inline constexpr std::string_view SINGLE_INSTANCE_LOCK_NAME = "single-instance.lock";
inline constexpr std::size_t MAX_HANDOVER_BYTES = 1 << 20;
inline constexpr int HANDOVER_TIMEOUT_MS = 2000;

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

std::string encode_handover(const Handover& handover);
// nullopt unless `text` is an object with a string array "args" and a string "cwd".
std::optional<Handover> decode_handover(std::string_view text);

// This process's arguments (from /proc/self/cmdline) and working directory.
Handover current_handover();

struct Channel {
  enum class Kind {
    HandedOver,  // a running instance took `mine`: this process should end with status 0
    Listening,   // this process is the first: listen_fd accepts later launches
    Unavailable  // no channel could be opened (see reason): start normally without one
  };
  Kind kind = Kind::Unavailable;
  int listen_fd = -1;
  std::string reason;
};

// Reaches the instance listening at `socket_path` and hands `mine` over, or becomes the
// listener: a stale socket (nobody listening) is removed and bound again. Connect-or-bind runs
// under an flock on SINGLE_INSTANCE_LOCK_NAME beside the socket, so of launches started
// together exactly one listens. The socket's directory must be private (see runtime_dir).
Channel open_channel(const std::filesystem::path& socket_path, const Handover& mine);

// Serves hand-overs on the default GLib main context until destroyed; then stops listening and
// removes the socket. `on_handover` runs on the main context's thread. A connection that stays
// silent or sends more than MAX_HANDOVER_BYTES is dropped after HANDOVER_TIMEOUT_MS.
class HandoverListener {
 public:
  HandoverListener(int listen_fd, std::filesystem::path socket_path, std::function<void(Handover)> on_handover);
  ~HandoverListener();
  HandoverListener(const HandoverListener&) = delete;
  HandoverListener& operator=(const HandoverListener&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace dorvane_lib::platform::gtk
