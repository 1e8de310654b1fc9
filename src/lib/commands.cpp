#include "lib/commands.hpp"

#include <array>
#include <atomic>
#include <string_view>

#include "keychain/store.hpp"
#include "lib/quit_protection.hpp"
#include "platform/bridge.hpp"
#include "platform/log.hpp"
#include "system_clock/clock_format.hpp"
#include "wake_lock/wake_lock.hpp"

namespace dorvane_lib {

namespace {

constexpr const char* LOG_TARGET = "dorvane_lib";

using platform::Invoke;
using platform::Json;

void answer(Invoke& call, const Status& status) {
  if (!status) return call.reject(status.error());
  call.resolve(nullptr);
}

// The secret store's service is the application identifier.
const std::string& keychain_service(const platform::App& app) { return app.context().identity.identifier; }

// ---- Bodies ----------------------------------------------------------------------------------

void exit_app(platform::App& app, Invoke& call) {
  app.request_exit(0);
  call.resolve(nullptr);
}

void set_wake_lock(platform::App& app, Invoke& call) {
  auto enabled = platform::read_bool_arg(call, "enabled");
  if (!enabled) return call.reject(enabled.error());
  platform::log_info(LOG_TARGET, "set_wake_lock: enabled={}", *enabled);
  auto status = wake_lock::set_wake_lock(*enabled);
  if (!status) platform::log_warn(LOG_TARGET, "set_wake_lock failed: {}", status.error());
  answer(call, status);
}

void keychain_get(platform::App& app, Invoke& call) {
  auto key = platform::read_string_arg(call, "key");
  if (!key) return call.reject(key.error());
  auto value = keychain::keychain_get(keychain_service(app), *key);
  if (!value) return call.reject(value.error());
  call.resolve(*value ? Json(**value) : Json(nullptr));
}

void keychain_set(platform::App& app, Invoke& call) {
  auto key = platform::read_string_arg(call, "key");
  if (!key) return call.reject(key.error());
  auto value = platform::read_string_arg(call, "value");
  if (!value) return call.reject(value.error());
  answer(call, keychain::keychain_set(keychain_service(app), *key, *value));
}

void keychain_remove(platform::App& app, Invoke& call) {
  auto key = platform::read_string_arg(call, "key");
  if (!key) return call.reject(key.error());
  answer(call, keychain::keychain_remove(keychain_service(app), *key));
}

void keychain_clear(platform::App& app, Invoke& call) { answer(call, keychain::keychain_clear(keychain_service(app))); }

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

void system_clock_format(platform::App& app, Invoke& call) {
  auto format = system_clock::system_clock_format();
  call.resolve(format ? system_clock::to_json(*format) : Json(nullptr));
}

struct Command {
  std::string_view name;
  void (*body)(platform::App&, Invoke&);
};

constexpr std::array COMMANDS{
    Command{"exit_app", exit_app},
    Command{"set_wake_lock", set_wake_lock},
    Command{"keychain_get", keychain_get},
    Command{"keychain_set", keychain_set},
    Command{"keychain_remove", keychain_remove},
    Command{"keychain_clear", keychain_clear},
    Command{"set_click_through", set_click_through},
    Command{"set_quit_protection", set_quit_protection},
    Command{"system_clock_format", system_clock_format},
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
