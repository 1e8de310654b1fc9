/*
 * Creates pthreads with a chosen stack size and tracks who must still join or detach each handle.
 * Moves pass that duty on, leaving the source with nothing to do.
 */
#include "support/thread.hpp"

#include <system_error>

namespace dorvane_lib::support {

Result<pthread_t> Thread::spawn(std::size_t stack_bytes, void* (*entry)(void*), void* data, void (*release)(void*),
                                bool detached) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  if (detached) pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t handle{};
  const int error = pthread_create(&handle, &attributes, entry, data);
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error code instead of setting errno. The entry function never ran,
  // so the body is still owned here and must be released.
  if (error != 0) {
    release(data);
    return make_error(std::error_code(error, std::generic_category()).message());
  }
  return handle;
}

Thread::Thread(Thread&& other) noexcept : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Overwriting a joinable handle would lose it, so that thread is detached first and frees its
    // resources when it ends.
    if (joinable_) pthread_detach(handle_);
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable_) pthread_detach(handle_);
}

void Thread::join() {
  if (!joinable_) return;
  pthread_join(handle_, nullptr);
  joinable_ = false;
}

}  // namespace dorvane_lib::support
