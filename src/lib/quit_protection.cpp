/*
 * Keeps the process-wide quit-protection state: two independent atomic flags, and a session list
 * that one mutex guards and that is replaced or copied out whole.
 */
#include "lib/quit_protection.hpp"

#include <mutex>
#include <utility>

namespace dorvane_lib {

std::atomic<bool> QUIT_PROTECTED{false};
std::atomic<bool> START_IN_FLIGHT{false};

namespace {

std::mutex& hosted_lock() {
  static std::mutex lock;
  return lock;
}

std::vector<HostedSession>& hosted() {
  static std::vector<HostedSession> sessions;
  return sessions;
}

}  // namespace

void set_hosted_sessions(std::vector<HostedSession> sessions) {
  std::lock_guard guard(hosted_lock());
  hosted() = std::move(sessions);
}

std::vector<HostedSession> hosted_sessions() {
  std::lock_guard guard(hosted_lock());
  // The copy is finished before the guard unlocks.
  return hosted();
}

}  // namespace dorvane_lib
