#pragma once
// Quit protection: while true, an exit request is turned into "quit-requested" for the front-end.

#include <atomic>
#include <string>
#include <vector>

namespace dorvane_lib {

// Written only by the command set_quit_protection (an exchange, sequentially consistent); read by
// the run-event handler and the tray's "quit" item. Starts false and is never persisted.
extern std::atomic<bool> QUIT_PROTECTED;

// True while the page has said a go-live's start call is unanswered; written with QUIT_PROTECTED
// by set_quit_protection ("startInFlight", false when absent). A termination signal's release
// begun meanwhile may take longer (SIGNAL_QUIT_LIMIT_DURING_START).
extern std::atomic<bool> START_IN_FLIGHT;

// A session the main page hosts, with the connection it holds HOST ownership with.
struct HostedSession {
  std::string session_id;
  std::string connection_id;
  bool operator==(const HostedSession&) const = default;
};

// What the last set_quit_protection said the page hosts ("hosted"; none when absent or while
// protection is off). A main page that starts again after its web process ended reads it back
// (held_sessions) to take those sessions back. Never persisted. Any thread.
void set_hosted_sessions(std::vector<HostedSession> sessions);
std::vector<HostedSession> hosted_sessions();

}  // namespace dorvane_lib
