#include "lib/commands.hpp"

#include <array>
#include <atomic>
#include <string_view>

#include "lib/quit_protection.hpp"
#include "platform/bridge.hpp"
#include "platform/log.hpp"

namespace dorvane_lib {

namespace {

constexpr const char* LOG_TARGET = "dorvane_lib";

using platform::Invoke;
using platform::Json;

// ---- Bodies ----------------------------------------------------------------------------------

void exit_app(platform::App& app, Invoke& call) {
  app.request_exit(0);
  call.resolve(nullptr);
}

void set_click_through(platform::App& app, Invoke& call) {
  const auto& window = call.window();
  auto enabled = platform::read_bool_arg(call, "enabled");
  if (!enabled) return call.reject(enabled.error());
  if (auto status = window->set_ignore_cursor_events(*enabled); !status) {
    platform::eprintln("set_click_through: set_ignore_cursor_events failed: {}", status.error());
  }
  call.resolve(nullptr);
}

void set_quit_protection(platform::App& app, Invoke& call) {
  auto is_protected = platform::read_bool_arg(call, "protected");
  if (!is_protected) return call.reject(is_protected.error());
  platform::log_info(LOG_TARGET, "set_quit_protection: protected={}", *is_protected);
  QUIT_PROTECTED.exchange(*is_protected, std::memory_order_seq_cst);
  call.resolve(nullptr);
}

struct Command {
  std::string_view name;
  void (*body)(platform::App&, Invoke&);
};

constexpr std::array COMMANDS{
    Command{"exit_app", exit_app},
    Command{"set_click_through", set_click_through},
    Command{"set_quit_protection", set_quit_protection},
};

}  // namespace

bool handle_command(platform::App& app, Invoke& call) {
  for (const auto& command : COMMANDS) {
    if (command.name == call.command()) {
      command.body(app, call);
      return true;
    }
  }
  return false;
}

}  // namespace dorvane_lib
