/*
 * Hands posted work to a single lazily started thread, with one condition variable announcing new
 * items and another announcing finished ones.
 */
#include "support/serial_queue.hpp"

#include <utility>

#include "support/thread.hpp"

namespace dorvane_lib::support {

Status SerialQueue::post(std::function<void()> work) {
  std::unique_lock lock(mutex_);
  // Checked under the mutex so that concurrent first posts start one thread. After a failed start
  // the flag stays false and the next post tries again.
  if (!started_) {
    auto started = Thread::start_detached(stack_bytes_, [this] { serve(); });
    if (!started) return started;
    started_ = true;
  }
  items_.push_back(std::move(work));
  lock.unlock();
  posted_.notify_one();
  return {};
}

void SerialQueue::serve() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, [this] { return !items_.empty(); });
      work = std::move(items_.front());
      items_.pop_front();
      // Set in the same locked section as the pop; otherwise drain could see an empty queue before
      // the item had run.
      running_ = true;
    }
    // An item that throws ends only itself.
    try {
      work();
    } catch (...) {
    }
    // Destroys the captures before the item counts as finished, so they are gone when drain
    // returns true.
    work = nullptr;
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    idle_.notify_all();
  }
}

bool SerialQueue::drain(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, bound, [this] { return items_.empty() && !running_; });
}

}  // namespace dorvane_lib::support
