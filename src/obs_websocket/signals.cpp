/*
 * Sets SIGPIPE to ignored through sigaction(), with an empty signal mask and no flags.
 */
#include "obs_websocket/signals.hpp"

#include <csignal>

namespace dorvane_lib::obs_websocket {

void ignore_broken_pipe_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace dorvane_lib::obs_websocket
