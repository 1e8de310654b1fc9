#pragma once
// Work run one item at a time, in the order posted, on one thread of its own that starts with
// the first item. For blocking work (the secret store) that must keep its order but not hold the
// main loop. Never destroyed while the process runs: its thread ends with the process.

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

 private:
  void serve();

  const std::size_t stack_bytes_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> items_;
  bool started_ = false;
};

}  // namespace dorvane_lib::support
