#pragma once
// Work run one item at a time, in the order posted, on one thread of its own that starts with
// the first item. For blocking work (the secret store) that must keep its order but not hold the
// main loop. Never destroyed while the process runs: its thread ends with the process.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "support/result.hpp"

namespace dorvane_lib::support {

class SerialQueue {
 public:
  explicit SerialQueue(std::size_t stack_bytes) : stack_bytes_(stack_bytes) {}
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Fails, leaving `work` unrun, when the thread cannot be made. Any thread.
  Status post(std::function<void()> work);
  // Waits until every item posted so far has run, at most `bound`; false when some are still
  // queued or running then. Any thread but the queue's own.
  bool drain(std::chrono::milliseconds bound);

 private:
  void serve();

  const std::size_t stack_bytes_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> items_;
  bool started_ = false;
  bool running_ = false;
};

}  // namespace dorvane_lib::support
