#include "support/serial_queue.hpp"

#include <utility>

#include "support/thread.hpp"

namespace dorvane_lib::support {

Status SerialQueue::post(std::function<void()> work) {
  std::unique_lock lock(mutex_);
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
    }
    // An item that throws ends only itself.
    try {
      work();
    } catch (...) {
    }
  }
}

}  // namespace dorvane_lib::support
