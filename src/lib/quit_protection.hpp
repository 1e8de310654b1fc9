#pragma once
// Quit protection: while true, an exit request is turned into "quit-requested" for the front-end.

#include <atomic>

namespace dorvane_lib {

// Written only by the command set_quit_protection (an exchange, sequentially consistent); read by
// the run-event handler and the tray's "quit" item. Starts false and is never persisted.
extern std::atomic<bool> QUIT_PROTECTED;

// True while the page has said a go-live's start call is unanswered; written with QUIT_PROTECTED
// by set_quit_protection ("startInFlight", false when absent). A termination signal's release
// begun meanwhile may take longer (SIGNAL_QUIT_LIMIT_DURING_START).
extern std::atomic<bool> START_IN_FLIGHT;

}  // namespace dorvane_lib
