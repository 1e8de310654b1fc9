#pragma once
// Quit protection: while true, an exit request is turned into "quit-requested" for the front-end.

#include <atomic>

namespace dorvane_lib {

// Written only by the command set_quit_protection (an exchange, sequentially consistent); read by
// the run-event handler and the tray's "quit" item. Starts false and is never persisted.
extern std::atomic<bool> QUIT_PROTECTED;

}  // namespace dorvane_lib
