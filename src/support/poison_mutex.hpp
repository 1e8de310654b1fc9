#pragma once
// A mutex that remembers an exception unwinding through a holder, so later users can report
// "... lock poisoned" instead of trusting state that was left half-changed.
//
// PoisonGuard locks on construction. `poisoned()` tells whether the mutex was already poisoned
// when this guard took it; the guard still holds the lock, so a caller may recover or report.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace dorvane_lib::support {

class PoisonMutex {
 public:
  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  // Test hook and recovery: set or clear the poison flag explicitly.
  void set_poisoned(bool value) { poisoned_.store(value, std::memory_order_release); }
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

class PoisonGuard {
 public:
  explicit PoisonGuard(PoisonMutex& mutex)
      : mutex_(mutex),
        lock_(mutex.native()),
        unwinding_at_entry_(std::uncaught_exceptions()),
        was_poisoned_(mutex.is_poisoned()) {}
  ~PoisonGuard() {
    if (std::uncaught_exceptions() > unwinding_at_entry_) mutex_.set_poisoned(true);
  }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;

  bool poisoned() const { return was_poisoned_; }
  std::unique_lock<std::mutex>& lock() { return lock_; }

 private:
  PoisonMutex& mutex_;
  std::unique_lock<std::mutex> lock_;
  int unwinding_at_entry_;
  bool was_poisoned_;
};

}  // namespace dorvane_lib::support
