#pragma once

namespace dorvane_lib::obs_websocket {

// Makes the process ignore SIGPIPE, so that a write to a connection the peer has closed fails
// with EPIPE instead of ending the process. Call once at start-up, before any server thread.
void ignore_broken_pipe_signal();

}  // namespace dorvane_lib::obs_websocket
