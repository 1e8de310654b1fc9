/*
 * Chooses the host for feed addresses; a remembered lan_ip is ignored while LAN mode is off.
 */
#include "overlay_server/shared_state.hpp"

namespace dorvane_lib::overlay_server {

std::string SharedState::display_host() const {
  if (lan_enabled && lan_ip) return *lan_ip;
  return std::string(LOOPBACK_HOST);
}

}  // namespace dorvane_lib::overlay_server
