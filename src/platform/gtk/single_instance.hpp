#pragma once
// Single-instance hand-over over a Unix socket in a private runtime directory. The first
// process listens and holds a lock for as long as it lives; a later one connects, checks that the
// listener runs as the same user, sends {"args": [...], "cwd": "..."} and waits (bounded) until
// the listener has read it. An instance that is ending closes its socket (a connection it had not
// delivered yet is refused with one byte, one in its backlog is reset), and a launch that finds
// it so waits, bounded, until the ending process has gone before it starts itself. The listener
// checks its peer's user the same way and ignores connections from anyone else.

#include <chrono>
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
// Locked by the listening instance from its start until its process ends.
inline constexpr std::string_view SINGLE_INSTANCE_RUNNING_NAME = "single-instance.running";
inline constexpr std::size_t MAX_HANDOVER_BYTES = 1 << 20;
inline constexpr int HANDOVER_TIMEOUT_MS = 2000;
// How long a launch waits for an ending instance to go. An instance stops taking launches as the
// release of a hosted session begins (8 s at most, while a go-live's start is in flight), and its
// exit then waits for the secret store's queued writes (5 s at most) before the process ends.
inline constexpr std::chrono::milliseconds ENDING_INSTANCE_WAIT{20'000};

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
  // Listening: the lock on SINGLE_INSTANCE_RUNNING_NAME, to be held until the process ends (-1
  // when the wait for an ending instance ran out and this one listens without it).
  int running_lock_fd = -1;
  std::string reason;
};

// Reaches the instance listening at `socket_path` and hands `mine` over, or becomes the
// listener: a stale socket (nobody listening, nobody holding the running lock) is removed and
// bound again. While an instance is ending (its socket refuses the hand-over or nobody listens
// while its running lock is held) the launch tries again every 50 ms for `ending_wait`; then it
// listens anyway where nobody listens, and is Unavailable where the ending socket still answers.
// Connect-or-bind runs under an flock on SINGLE_INSTANCE_LOCK_NAME beside the socket, so of
// launches started together exactly one listens. The socket's directory must be private (see
// runtime_dir).
Channel open_channel(const std::filesystem::path& socket_path, const Handover& mine,
                     std::chrono::milliseconds ending_wait = ENDING_INSTANCE_WAIT);

// Serves hand-overs on the default GLib main context until destroyed; then stops listening,
// refuses the connections it has not delivered, and removes the socket's path if it is still the
// one bound when the listener started (a successor's socket there is left alone). `on_handover`
// runs on the main context's thread. A connection that stays silent or sends more than
// MAX_HANDOVER_BYTES is dropped after HANDOVER_TIMEOUT_MS.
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
