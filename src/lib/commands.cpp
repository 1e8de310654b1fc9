/*
 * Looks up a page's call by name in COMMANDS and runs the body found there. A body that takes
 * arguments checks them first and rejects the call at the first bad one. It then either calls its
 * subsystem and answers at once, or passes a closure to on_keychain_thread, which defers the reply
 * and answers from the queue. set_quit_protection also leaves START_IN_FLIGHT and QUIT_PROTECTED
 * set for the exit handling in lifecycle.cpp, which reads them when a quit or a termination signal
 * arrives.
 */
#include "lib/commands.hpp"

#include <array>
#include <string>
#include <vector>
#include <atomic>
#include <string_view>
#include <utility>

#include "keychain/store.hpp"
#include "lib/lifecycle.hpp"
#include "lib/quit_protection.hpp"
#include "overlay_server/commands.hpp"
#include "overlay_server/frames.hpp"
#include "overlay_server/lifecycle.hpp"
#include "platform/bridge.hpp"
#include "schedule_alarm/alarm_thread.hpp"
#include "support/log.hpp"
#include "support/serial_queue.hpp"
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

void answer(Invoke& call, const Result<overlay_server::ObsServerInfo>& info) {
  if (!info) return call.reject(info.error());
  call.resolve(overlay_server::server_info_to_json(*info));
}

// The secret store's service is the application identifier.
const std::string& keychain_service(const platform::App& app) { return app.context().identity.identifier; }

// The secret store's calls wait on the Secret Service, for each credential it reads or writes.
// They run one after another, in the order the pages asked, on a thread of their own, so that
// the main loop (which draws the windows' pages) goes on meanwhile.
constexpr std::size_t KEYCHAIN_THREAD_STACK_BYTES = 1024 * 1024;

// The caller may have returned before `body` runs, so `body` must own what it uses: the bodies
// here capture strings by value and neither `call` nor `app`. The reply is shared because two
// paths may need it, the queued job and the refused post below.
void on_keychain_thread(Invoke& call, std::function<Result<Json>()> body) {
  auto reply = std::make_shared<Invoke::Reply>(call.defer());
  auto posted = keychain_queue().post([reply, body = std::move(body)] {
    auto result = body();
    // An error text travels as a JSON string with the flag false, a result with the flag true. An
    // empty reply is skipped, since calling an empty std::function would throw on the queue's
    // thread.
    if (*reply) result ? (*reply)(true, *result) : (*reply)(false, Json(result.error()));
  });
  // A refused post means the job will not run, so the page is answered from here; otherwise its
  // call would stay open.
  if (!posted && *reply) (*reply)(false, Json(posted.error()));
}

// Adapts a Status to what on_keychain_thread expects: success becomes JSON null, and a failure
// keeps its text.
Result<Json> settled(const Status& status) {
  if (!status) return Error{status.error()};
  return Json(nullptr);
}

// ---- Bodies ----------------------------------------------------------------------------------

void exit_app(platform::App& app, Invoke& call) {
  // This is a request, not the exit itself: while QUIT_PROTECTED is set, handle_run_event prevents
  // it and asks the page instead. The call resolves with null in both cases.
  app.request_exit(0);
  call.resolve(nullptr);
}

void set_wake_lock(platform::App& app, Invoke& call) {
  auto enabled = platform::read_bool_arg(call, "enabled");
  if (!enabled) return call.reject(enabled.error());
  log_info(LOG_TARGET, "set_wake_lock: enabled={}", *enabled);
  // `cause` is extra detail for the log line; the page receives status.error() without it.
  std::string cause;
  auto status = wake_lock::set_wake_lock(*enabled, &cause);
  if (!status)
    log_warn(LOG_TARGET, "set_wake_lock failed: {}{}", status.error(), cause.empty() ? "" : " (" + cause + ")");
  answer(call, status);
}

// "restore": true when the page applies the stored wish at start, which keeps the LAN token of
// the last run; absent or false when the host switches, which renews it. A restore into LAN mode
// may read the secret store, so it runs on the keychain queue; the others run here and only
// hand their writes to the queue.
void obs_set_lan_mode(platform::App& app, Invoke& call) {
  auto enabled = platform::read_bool_arg(call, "enabled");
  if (!enabled) return call.reject(enabled.error());
  bool restore = false;
  // Tested for presence first, so an absent "restore" counts as false while one that is present
  // but not a boolean is refused.
  if (call.args().is_object() && call.args().contains("restore")) {
    auto given = platform::read_bool_arg(call, "restore");
    if (!given) return call.reject(given.error());
    restore = *given;
  }
  // Three of the four combinations end here. For example enabled=false with restore=true calls
  // set_lan_mode(false, restore) at once, and enabled=true with restore=false renews the token at
  // once. What is left is true with true, which is why the queued job below can use fixed values.
  if (!restore || !*enabled) {
    const auto rule = restore ? overlay_server::LanTokenRule::restore : overlay_server::LanTokenRule::renew;
    return answer(call, overlay_server::set_lan_mode(*enabled, rule));
  }
  on_keychain_thread(call, []() -> Result<Json> {
    auto info = overlay_server::set_lan_mode(true, overlay_server::LanTokenRule::restore);
    if (!info) return Error{info.error()};
    return overlay_server::server_info_to_json(*info);
  });
}

void obs_get_server_info(platform::App& app, Invoke& call) { answer(call, overlay_server::get_server_info()); }

void obs_publish_frame(platform::App& app, Invoke& call) {
  auto frame = platform::read_value_arg(call, "frame");
  if (!frame) return call.reject(frame.error());
  answer(call, overlay_server::publish_frame(nlohmann::json(*frame)));
}

void obs_register_topic(platform::App& app, Invoke& call) {
  auto value = platform::read_value_arg(call, "topic");
  if (!value) return call.reject(value.error());
  auto topic = overlay_server::read_topic_registration(nlohmann::json(*value));
  // The parser's own reason is wrapped as an argument error on "topic", so a malformed
  // registration reads to the page like any other bad argument.
  if (!topic) return call.reject(platform::invalid_args_error("topic", call.command(), topic.error()));
  answer(call, overlay_server::register_topic(std::move(*topic)));
}

// "tabId" is read before "overlayId", so when both are bad the page hears about "tabId".
void obs_unregister_topic(platform::App& app, Invoke& call) {
  auto tab_id = platform::read_string_arg(call, "tabId");
  if (!tab_id) return call.reject(tab_id.error());
  auto overlay_id = platform::read_optional_string_arg(call, "overlayId");
  if (!overlay_id) return call.reject(overlay_id.error());
  answer(call, overlay_server::unregister_topic(*tab_id, std::move(*overlay_id)));
}

void keychain_get(platform::App& app, Invoke& call) {
  auto key = platform::read_string_arg(call, "key");
  if (!key) return call.reject(key.error());
  // The identifier and the key are owned by the closure, which outlives this function. The
  // qualified keychain::keychain_get is needed: unqualified, the name would find this command
  // body.
  on_keychain_thread(call, [service = keychain_service(app), key = std::move(*key)]() -> Result<Json> {
    auto value = keychain::keychain_get(service, key);
    if (!value) return Error{value.error()};
    // The outer value is the Result and the inner one the optional: a key that is not stored gives
    // null, while a stored empty string gives "".
    return *value ? Json(**value) : Json(nullptr);
  });
}

void keychain_set(platform::App& app, Invoke& call) {
  auto key = platform::read_string_arg(call, "key");
  if (!key) return call.reject(key.error());
  auto value = platform::read_string_arg(call, "value");
  if (!value) return call.reject(value.error());
  on_keychain_thread(call, [service = keychain_service(app), key = std::move(*key), value = std::move(*value)] {
    return settled(keychain::keychain_set(service, key, value));
  });
}

void keychain_remove(platform::App& app, Invoke& call) {
  auto key = platform::read_string_arg(call, "key");
  if (!key) return call.reject(key.error());
  on_keychain_thread(call, [service = keychain_service(app), key = std::move(*key)] {
    return settled(keychain::keychain_remove(service, key));
  });
}

void keychain_clear(platform::App& app, Invoke& call) {
  on_keychain_thread(call, [service = keychain_service(app)] { return settled(keychain::keychain_clear(service)); });
}

void set_click_through(platform::App& app, Invoke& call) {
  const auto& window = call.window();
  auto enabled = platform::read_bool_arg(call, "enabled");
  if (!enabled) return call.reject(enabled.error());
  // A failure here goes to standard error alone; the call still resolves with null, so the page
  // cannot tell from the answer whether the window changed.
  if (auto status = window->set_ignore_cursor_events(*enabled); !status) {
    eprintln("set_click_through: set_ignore_cursor_events failed: {}", status.error());
  }
  call.resolve(nullptr);
}

// "hosted" (optional): the sessions the page hosts, each {"sessionId", "connectionId"} with
// non-empty strings; absent means none.
Result<std::vector<HostedSession>> read_hosted_arg(const Invoke& call) {
  std::vector<HostedSession> sessions;
  if (!call.args().is_object() || !call.args().contains("hosted")) return sessions;
  // The const operator[] needs the key to exist, which the check above ensures.
  const auto& given = call.args()["hosted"];
  const auto refuse = [&call](std::string_view reason) {
    return make_error(platform::invalid_args_error("hosted", call.command(), reason));
  };
  if (!given.is_array()) return refuse("expected an array");
  for (const auto& item : given) {
    if (!item.is_object()) return refuse("expected objects with sessionId and connectionId");
    // Gives an empty string for a missing or non-string member, so the one emptiness test below
    // covers missing, wrongly typed and empty values. For example {"sessionId": 7, "connectionId":
    // "c"} yields "" and "c" and is refused. One bad item refuses the whole list.
    const auto text = [&item](const char* key) -> std::string {
      if (!item.contains(key) || !item[key].is_string()) return {};
      return item[key].get<std::string>();
    };
    HostedSession session{text("sessionId"), text("connectionId")};
    if (session.session_id.empty() || session.connection_id.empty()) {
      return refuse("sessionId and connectionId must be non-empty strings");
    }
    sessions.push_back(std::move(session));
  }
  return sessions;
}

// "startInFlight": true while a go-live's start call is unanswered; absent or false otherwise.
void set_quit_protection(platform::App& app, Invoke& call) {
  // All three arguments are read before any state changes, so a refused call leaves the earlier
  // protection, sessions and start flag as they were.
  auto is_protected = platform::read_bool_arg(call, "protected");
  if (!is_protected) return call.reject(is_protected.error());
  bool start_in_flight = false;
  if (call.args().is_object() && call.args().contains("startInFlight")) {
    auto given = platform::read_bool_arg(call, "startInFlight");
    if (!given) return call.reject(given.error());
    start_in_flight = *given;
  }
  auto hosted = read_hosted_arg(call);
  if (!hosted) return call.reject(hosted.error());
  log_info(LOG_TARGET, "set_quit_protection: protected={}{}{}", *is_protected,
           start_in_flight ? ", startInFlight=true" : "",
           hosted->empty() ? std::string() : ", hosted=" + std::to_string(hosted->size()));
  // Turning protection off empties the list whatever the page sent: protected=false with two
  // sessions stores none. The move has to follow the log line above, which still reads the list's
  // size.
  set_hosted_sessions(*is_protected ? std::move(*hosted) : std::vector<HostedSession>{});
  // Stored before QUIT_PROTECTED, so a reader that sees the protection set by this call also sees
  // its start flag; release_then_exit picks its time limit from that flag.
  START_IN_FLIGHT.exchange(start_in_flight, std::memory_order_seq_cst);
  // The exchange returns the previous value, which lets the last line act on the change from true
  // to false and ignore a repeated false.
  const bool was_protected = QUIT_PROTECTED.exchange(*is_protected, std::memory_order_seq_cst);
  // The shutdown waits while something is hosted, so that it is released first.
  app.set_shutdown_delay(*is_protected);
  // Answered before on_quit_protection_off, which may force the exit when a termination signal or
  // desktop end is waiting for this release.
  call.resolve(nullptr);
  if (was_protected && !*is_protected) on_quit_protection_off(app);
}

// The sessions the last set_quit_protection said the page hosts: [{"sessionId", "connectionId"}].
void held_sessions(platform::App& app, Invoke& call) {
  // Starts as an array so that no sessions gives [] and not null.
  Json list = Json::array();
  for (const auto& session : hosted_sessions()) {
    list.push_back(Json{{"sessionId", session.session_id}, {"connectionId", session.connection_id}});
  }
  call.resolve(std::move(list));
}

void set_schedule_alarms(platform::App& app, Invoke& call) {
  auto group = platform::read_string_arg(call, "group");
  if (!group) return call.reject(group.error());
  auto value = platform::read_value_arg(call, "alarms");
  if (!value) return call.reject(value.error());
  auto alarms = schedule_alarm::read_schedule_alarms(nlohmann::json(*value));
  if (!alarms) return call.reject(platform::invalid_args_error("alarms", call.command(), alarms.error()));
  // The state is looked up after the alarms have parsed. When it is not managed, the error names
  // "state", which is not an argument the page sends.
  auto state = app.state<schedule_alarm::ScheduleAlarms>();
  if (!state) return call.reject(platform::invalid_args_error("state", call.command(), "alarm state is not managed"));
  schedule_alarm::set_schedule_alarms(*state, *group, std::move(*alarms));
  call.resolve(nullptr);
}

void system_clock_format(platform::App& app, Invoke& call) {
  auto format = system_clock::system_clock_format();
  call.resolve(format ? system_clock::to_json(*format) : Json(nullptr));
}

// A plain function pointer keeps the table constexpr, so every body has this signature even where
// it does not use `app`.
struct Command {
  std::string_view name;
  void (*body)(platform::App&, Invoke&);
};

// The array's size is deduced, so a new command needs just its entry here; handle_command and
// command_names both walk this table.
constexpr std::array COMMANDS{
    Command{"exit_app", exit_app},
    Command{"set_wake_lock", set_wake_lock},
    Command{"obs_set_lan_mode", obs_set_lan_mode},
    Command{"obs_get_server_info", obs_get_server_info},
    Command{"obs_publish_frame", obs_publish_frame},
    Command{"obs_register_topic", obs_register_topic},
    Command{"obs_unregister_topic", obs_unregister_topic},
    Command{"keychain_get", keychain_get},
    Command{"keychain_set", keychain_set},
    Command{"keychain_remove", keychain_remove},
    Command{"keychain_clear", keychain_clear},
    Command{"set_click_through", set_click_through},
    Command{"set_quit_protection", set_quit_protection},
    Command{"held_sessions", held_sessions},
    Command{"set_schedule_alarms", set_schedule_alarms},
    Command{"system_clock_format", system_clock_format},
};

}  // namespace

// Created on first use, once even if threads race for it, and deliberately not freed: the Exit
// handler stops waiting after KEYCHAIN_EXIT_BOUND, so a job may still be running while static
// objects are destroyed.
support::SerialQueue& keychain_queue() {
  static auto* const QUEUE = new support::SerialQueue(KEYCHAIN_THREAD_STACK_BYTES);
  return *QUEUE;
}

// The views point at the string literals in COMMANDS, so they stay valid after the vector is gone.
std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const auto& command : COMMANDS) names.push_back(command.name);
  return names;
}

// True means the name was found, not that the command succeeded: a rejected or deferred call also
// returns true.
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
