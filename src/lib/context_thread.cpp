/*
 * Runs the given builder on a separate pthread and hands its result back through a ContextJob on
 * the caller's stack. The join makes that sharing sound without a lock, and a failure at any stage
 * ends the process.
 */
#include "lib/context_thread.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "support/log.hpp"

namespace dorvane_lib {

namespace {

struct ContextJob {
  std::function<platform::AppContext()> build;
  std::optional<platform::AppContext> context;  // empty when `build` failed
  std::string failure;
};

void* run_context_job(void* raw) {
  auto& job = *static_cast<ContextJob*>(raw);
  // Linux allows 15 characters plus the terminator, and this name has exactly 15; a longer one
  // would not be set.
  pthread_setname_np(pthread_self(), CONTEXT_THREAD_NAME);
  // An exception leaving a thread's entry function would end in std::terminate, so it is kept as
  // text for the caller to print.
  try {
    job.context = job.build();
  } catch (const std::exception& error) {
    job.failure = error.what();
  } catch (...) {
    job.failure = "unknown exception";
  }
  return nullptr;
}

// Pthread calls return the error number rather than setting errno, hence the parameter.
[[noreturn]] void fail_thread_creation(int error) {
  eprintln("unable to create thread with 8MiB stack: {}", std::strerror(error));
  std::exit(STARTUP_FAILURE_STATUS);
}

}  // namespace

platform::AppContext build_context_on_thread(std::function<platform::AppContext()> build) {
  ContextJob job{std::move(build), std::nullopt, {}};
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) fail_thread_creation(error);
  if (int error = pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK_BYTES); error != 0) {
    fail_thread_creation(error);
  }
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, run_context_job, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) fail_thread_creation(error);
  // Must come before `job` is read or goes out of scope, as the thread writes to it.
  pthread_join(thread, nullptr);
  if (!job.context) {
    eprintln("the generated application context panicked during creation: {}", job.failure);
    std::exit(STARTUP_FAILURE_STATUS);
  }
  return std::move(*job.context);
}

}  // namespace dorvane_lib
