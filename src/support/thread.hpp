#pragma once
// Threads with small, fixed stacks (the overlay server runs one per feed client).

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <utility>

#include "support/result.hpp"

namespace dorvane_lib::support {

// A thread with a stack of a chosen size. Destroying a joinable thread detaches it. A failure
// escaping the body ends only that thread (a lock it held is then poisoned). Any thread.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  ~Thread();

  // Fails with the OS's text when no thread can be made; `body` (which may own move-only
  // values) is then released unrun.
  template <class Body>
  static Result<Thread> start(std::size_t stack_bytes, Body body) {
    auto started = spawn(stack_bytes, &run<Body>, new Body(std::move(body)), &destroy<Body>, false);
    if (!started) return Error{started.error()};
    Thread thread;
    thread.handle_ = *started;
    thread.joinable_ = true;
    return thread;
  }
  // Runs `body` on its own; `body` is released unrun when no thread can be made.
  template <class Body>
  static Status start_detached(std::size_t stack_bytes, Body body) {
    auto started = spawn(stack_bytes, &run<Body>, new Body(std::move(body)), &destroy<Body>, true);
    if (!started) return Error{started.error()};
    return {};
  }

  bool joinable() const { return joinable_; }
  void join();

 private:
  template <class Body>
  static void* run(void* data) {
    std::unique_ptr<Body> body(static_cast<Body*>(data));
    try {
      (*body)();
    } catch (...) {
    }
    return nullptr;
  }
  template <class Body>
  static void destroy(void* data) {
    delete static_cast<Body*>(data);
  }
  static Result<pthread_t> spawn(std::size_t stack_bytes, void* (*entry)(void*), void* data, void (*release)(void*),
                                 bool detached);

  pthread_t handle_{};
  bool joinable_ = false;
};

}  // namespace dorvane_lib::support
