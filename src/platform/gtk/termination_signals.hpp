#pragma once
// SIGTERM, SIGINT and SIGHUP are held (blocked) in every thread from the start of the process, so that
// the web engine's helper processes, which inherit the mask, live through a signal sent to the
// whole process group or session. The main loop reads them from a signalfd.

#include <csignal>

namespace dorvane_lib::platform::gtk {

// SIGTERM, SIGINT and SIGHUP.
sigset_t termination_signal_set();

// For its lifetime the calling thread has the termination signals unblocked, so a program it
// starts can be ended by them as usual; the thread's mask is restored at the end. Only where
// GLib's handler for them is installed (run() has started its loop): a signal that arrives
// meanwhile reaches the loop through that handler.
class TerminationSignalsReleased {
 public:
  TerminationSignalsReleased();
  ~TerminationSignalsReleased();
  TerminationSignalsReleased(const TerminationSignalsReleased&) = delete;
  TerminationSignalsReleased& operator=(const TerminationSignalsReleased&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace dorvane_lib::platform::gtk
