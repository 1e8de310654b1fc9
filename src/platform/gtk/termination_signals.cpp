/*
 * Blocks one shared set of termination signals in the calling thread, or unblocks it for a scope;
 * threads and child processes created meanwhile inherit that mask.
 */
#include "platform/gtk/termination_signals.hpp"

#include <pthread.h>

#include "platform/gtk/gtk_app.hpp"

namespace dorvane_lib::platform::gtk {

sigset_t termination_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

void hold_termination_signals() {
  const sigset_t held = termination_signal_set();
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

TerminationSignalsReleased::TerminationSignalsReleased() {
  const sigset_t released = termination_signal_set();
  pthread_sigmask(SIG_UNBLOCK, &released, &previous_);
}

// Puts back the saved mask instead of blocking again, so nested scopes unwind correctly.
TerminationSignalsReleased::~TerminationSignalsReleased() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace dorvane_lib::platform::gtk
