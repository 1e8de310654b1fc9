/*
 * Turns a JSON message from a page into a command call and its reply. dispatch_page_message parses
 * the text, builds an Invoke, checks the caller's permission and hands the call to run_call. Names
 * containing `|` go to the framework operations in the anonymous namespace, which return a
 * Result<Json> that run_call resolves or rejects; other names go to the CommandHandler, which
 * answers through the Invoke itself. No command runs before the permission check, and the argument
 * readers build errors naming key and command, so a command body can pass them on unchanged.
 */
#include "platform/bridge.hpp"

#include <array>
#include <exception>
#include <map>

#include "support/format.hpp"
#include "support/log.hpp"

namespace dorvane_lib::platform {

namespace {

// Has no trailing slash, so a prefix match alone does not prove the origin; is_application_address
// also tests the character that follows.
constexpr std::string_view APPLICATION_ORIGIN = "dorvane://localhost";
// Packaging for Debian is the only bundle we ship.
constexpr std::string_view BUNDLE_TYPE = "deb";

// Indent -1 gives one compact line. The replace handler swaps invalid UTF-8 for U+FFFD, where the
// default handler would throw while an error text is being built.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The reader's view of a wrong value: "integer `3`", "string \"on\"", "object".
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return support::format("boolean `{}`", dump(value));
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return support::format("integer `{}`", dump(value));
    case Json::value_t::number_float: return support::format("floating point `{}`", dump(value));
    // dump adds the JSON quotes and escapes itself, so strings get no backticks like the other
    // scalars.
    case Json::value_t::string: return support::format("string {}", dump(value));
    case Json::value_t::array: return "array";
    default: return "object";
  }
}

// For example, 3 where a boolean is wanted reads "invalid type: integer `3`, expected a boolean".
std::string wrong_type(const Json& value, std::string_view expected) {
  return support::format("invalid type: {}, expected {}", describe(value), expected);
}

// The pointer refers into `object` and is valid only while that lives unchanged. A null pointer
// means a missing key or a non-object; a key holding JSON null still gives a real pointer, so
// callers test is_null() themselves where null matters.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Error arg_error(const Invoke& call, std::string_view key, std::string_view reason) {
  return make_error(invalid_args_error(key, call.command(), reason));
}

// Only a missing key fails here. An explicit null passes and is then refused by the typed readers
// as "invalid type: null, expected ...", while read_value_arg lets it through.
Result<const Json*> required_arg(const Invoke& call, std::string_view key) {
  const Json* value = member(call.args(), key);
  if (!value) return arg_error(call, key, support::format("missing required key {}", key));
  return value;
}

// An operation without a value answers JSON null on success.
Result<Json> done(const Status& status) {
  if (!status) return make_error(status.error());
  return Json(nullptr);
}

// Serves the results Json can be built from directly: bool, double and string. Position and Size
// have their own overloads below, which win over the template on an equal match.
template <class T>
Result<Json> answer(const Result<T>& result) {
  if (!result) return make_error(result.error());
  return Json(*result);
}

Result<Json> answer(const Result<Position>& result) {
  if (!result) return make_error(result.error());
  return Json{{"x", result->x}, {"y", result->y}};
}

Result<Json> answer(const Result<Size>& result) {
  if (!result) return make_error(result.error());
  return Json{{"width", result->width}, {"height", result->height}};
}

// ---- Window options ----------------------------------------------------------------------------
// Options that are absent or null keep their defaults; a wrong type is the reason text.

std::optional<std::string> read_option(const Json& options, const char* key, std::string& out) {
  // The return value is the error: nullopt means the option was read or left alone, a text says
  // why it was refused. `out` is written only after the type check.
  const Json* value = member(options, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) return wrong_type(*value, "a string") + support::format(" for option `{}`", key);
  out = value->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_option(const Json& options, const char* key, std::optional<double>& out) {
  const Json* value = member(options, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_number()) return wrong_type(*value, "a number") + support::format(" for option `{}`", key);
  out = value->get<double>();
  return std::nullopt;
}

// Reads through the optional<double> overload, so an absent or null option shows up as an empty
// `read` and the default already in `out` stays.
std::optional<std::string> read_option(const Json& options, const char* key, double& out) {
  std::optional<double> read;
  if (auto reason = read_option(options, key, read)) return reason;
  if (read) out = *read;
  return std::nullopt;
}

std::optional<std::string> read_option(const Json& options, const char* key, bool& out) {
  const Json* value = member(options, key);
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_boolean()) return wrong_type(*value, "a boolean") + support::format(" for option `{}`", key);
  out = value->get<bool>();
  return std::nullopt;
}

// Collects the page's `options` object into a WindowConfig. `label` is the only required member,
// and members with other names are ignored. Values are checked for type only; create_window judges
// the label and the address.
Result<WindowConfig> read_window_options(const Invoke& call) {
  auto options_arg = required_arg(call, "options");
  if (!options_arg) return make_error(options_arg.error());
  const Json& options = **options_arg;
  if (!options.is_object()) return arg_error(call, "options", wrong_type(options, "an object"));
  const Json* label = member(options, "label");
  if (!label) return arg_error(call, "options", "missing required key label");

  WindowConfig out;
  std::optional<std::string> reason;
  // Once a reason is set, later reads are skipped, so the first bad option in the order below is
  // the one reported: {"center": 1, "width": "9"} complains about `width`, because width is read
  // before center.
  auto step = [&](auto&& read) {
    if (!reason) reason = read();
  };
  // Unlike the other options, a null label is refused, since there is no default to fall back on.
  step([&] {
    return label->is_string() ? std::nullopt : std::optional(wrong_type(*label, "a string") + " for option `label`");
  });
  // get<std::string>() throws on any other type, so it must wait for the check above.
  if (!reason) out.label = label->get<std::string>();
  step([&] { return read_option(options, "url", out.url); });
  step([&] { return read_option(options, "title", out.title); });
  step([&] { return read_option(options, "x", out.x); });
  step([&] { return read_option(options, "y", out.y); });
  step([&] { return read_option(options, "width", out.width); });
  step([&] { return read_option(options, "height", out.height); });
  step([&] { return read_option(options, "minWidth", out.min_width); });
  step([&] { return read_option(options, "minHeight", out.min_height); });
  step([&] { return read_option(options, "center", out.center); });
  step([&] { return read_option(options, "resizable", out.resizable); });
  step([&] { return read_option(options, "decorations", out.decorations); });
  step([&] { return read_option(options, "transparent", out.transparent); });
  step([&] { return read_option(options, "alwaysOnTop", out.always_on_top); });
  step([&] { return read_option(options, "skipTaskbar", out.skip_taskbar); });
  step([&] { return read_option(options, "visible", out.visible); });
  step([&] { return read_option(options, "focus", out.focus); });
  step([&] { return read_option(options, "shadow", out.shadow); });
  step([&] { return read_option(options, "maximized", out.maximized); });
  if (reason) return arg_error(call, "options", *reason);
  return out;
}

// Plain ASCII ranges, so the result does not depend on the locale and every byte of a non-ASCII
// character is refused: "chat/2" passes, "chat 2" does not.
bool is_valid_label(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '/' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// A reference relative to the application scheme ("index.html?window=overlay") or an address
// on the application origin itself. Spaces, control characters and backslashes are refused
// because URL parsers drop or reinterpret them, which could turn a relative reference into a
// foreign one ("/\t/host" reads as "//host").
bool is_application_address(std::string_view url) {
  for (char c : url) {
    // Where char is signed, bytes of non-ASCII characters are negative and would pass as control
    // characters in the `<= 0x20` test without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '\\') return false;
  }
  // A colon makes a scheme only if it comes before any `/`, `?` or `#`. "index.html?t=a:b" meets
  // `?` first and is relative; "mailto:x" meets `:` first and must match the application origin.
  // An empty address has no delimiter and counts as relative.
  const auto first_delimiter = url.find_first_of(":/?#");
  if (first_delimiter == std::string_view::npos || url[first_delimiter] != ':') {
    return !url.starts_with("//");  // a network-path reference names another host
  }
  if (!url.starts_with(APPLICATION_ORIGIN)) return false;
  const auto rest = url.substr(APPLICATION_ORIGIN.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// A failed emit is only logged: by now the window has been created or refused, and the page's call
// still gets its reply.
void announce(App& app, std::string_view event, const Json& payload) {
  if (auto status = app.emit_all(event, payload); !status) {
    eprintln("window|create: emit {} failed: {}", event, status.error());
  }
}

// Reports failure in two ways. Bad options, a bad label, a label in use or a foreign address
// reject the call; once creation has been tried, the call resolves with null either way and the
// outcome travels as WINDOW_CREATED_EVENT or WINDOW_ERROR_EVENT. A page that looks only at the
// reply cannot tell that the backend failed.
Result<Json> create_window(App& app, Invoke& call) {
  auto options = read_window_options(call);
  if (!options) return make_error(options.error());
  if (!is_valid_label(options->label)) {
    return make_error(support::format(
        "window label `{}` must be non-empty and made of letters, digits and `-`, `_`, `/`, `:`", options->label));
  }
  // App::create_webview_window tests this again, but a refusal there would go out as an error
  // event carrying the label of the window that already exists. Testing here turns it into a plain
  // rejection.
  if (app.label_in_use(options->label)) {
    return make_error(duplicate_label_error(options->label));
  }
  if (!is_application_address(options->url)) {
    return make_error(support::format("window address `{}` is outside the application", options->url));
  }
  auto created = app.create_webview_window(*options);
  if (created) {
    announce(app, WINDOW_CREATED_EVENT, Json{{"label", options->label}});
  } else {
    announce(app, WINDOW_ERROR_EVENT, Json{{"label", options->label}, {"error", created.error()}});
  }
  return Json(nullptr);
}

// ---- Window operations ---------------------------------------------------------------------------

// The window named by the optional "label" argument, or the caller. Only a window that may
// create windows (the main window) acts on other windows; every other page acts on its own.
Result<WindowPtr> target_window(App& app, const Invoke& call) {
  // Three layers: `label` is the read result, `*label` the optional argument, `**label` the text.
  // dispatch_page_message turns away a null caller, so `caller` can be dereferenced below.
  auto label = read_optional_string_arg(call, "label");
  if (!label) return make_error(label.error());
  const WindowPtr& caller = call.window();
  if (!*label || **label == caller->label()) return caller;
  // dispatch_page_message has checked that the caller may use the operation, not on which window.
  // A refusal reads "window|hide of window a not allowed on window b", where b is the caller.
  if (!is_allowed(app.context(), caller->label(), "window|create")) {
    return make_error(
        support::format("{} of window {} not allowed on window {}", call.command(), **label, caller->label()));
  }
  auto target = app.get_webview_window(**label);
  // get_webview_window knows only web views, so a window of another kind is searched for by label.
  if (!target) {
    for (const auto& window : app.windows()) {
      if (window && window->label() == **label) target = window;
    }
  }
  if (!target) return make_error(support::format("window {} not found", **label));
  return target;
}

Result<ResizeDirection> read_direction(const Invoke& call) {
  // Matching is exact, so "east" is refused. A new direction needs an entry here, a larger array
  // size and its name in the error text below.
  static const std::array<std::pair<std::string_view, ResizeDirection>, 8> names = {{
      {"East", ResizeDirection::East},
      {"North", ResizeDirection::North},
      {"NorthEast", ResizeDirection::NorthEast},
      {"NorthWest", ResizeDirection::NorthWest},
      {"South", ResizeDirection::South},
      {"SouthEast", ResizeDirection::SouthEast},
      {"SouthWest", ResizeDirection::SouthWest},
      {"West", ResizeDirection::West},
  }};
  auto name = read_string_arg(call, "direction");
  if (!name) return make_error(name.error());
  for (const auto& [text, direction] : names) {
    if (*name == text) return direction;
  }
  return arg_error(call, "direction",
                   support::format("unknown variant `{}`, expected one of East, North, NorthEast, NorthWest, "
                                   "South, SouthEast, SouthWest, West",
                                   *name));
}

using WindowOperation = Result<Json> (*)(Window& window, const Invoke& call);

// Built on the first call and shared afterwards. The keys are full command names, the same strings
// the permission check sees, and run_framework_operation has already resolved the target window
// when an entry runs. An operation added here needs no other routing.
const std::map<std::string, WindowOperation, std::less<>>& window_operations() {
  static const std::map<std::string, WindowOperation, std::less<>> operations = {
      {"window|show", [](Window& w, const Invoke&) { return done(w.show()); }},
      {"window|hide", [](Window& w, const Invoke&) { return done(w.hide()); }},
      {"window|close", [](Window& w, const Invoke&) { return done(w.close()); }},
      {"window|maximize", [](Window& w, const Invoke&) { return done(w.maximize()); }},
      {"window|unmaximize", [](Window& w, const Invoke&) { return done(w.unmaximize()); }},
      {"window|toggle_maximize",
       [](Window& w, const Invoke&) -> Result<Json> {
         // The state is read first; if that fails, the window is left as it is.
         auto maximized = w.is_maximized();
         if (!maximized) return make_error(maximized.error());
         return done(*maximized ? w.unmaximize() : w.maximize());
       }},
      {"window|minimize", [](Window& w, const Invoke&) { return done(w.minimize()); }},
      {"window|set_focus", [](Window& w, const Invoke&) { return done(w.set_focus()); }},
      {"window|start_dragging", [](Window& w, const Invoke&) { return done(w.start_dragging()); }},
      {"window|set_position",
       [](Window& w, const Invoke& call) -> Result<Json> {
         // Both coordinates are read before the window is touched, so a missing `y` moves nothing.
         auto x = read_number_arg(call, "x");
         if (!x) return make_error(x.error());
         auto y = read_number_arg(call, "y");
         if (!y) return make_error(y.error());
         return done(w.set_position({*x, *y}));
       }},
      {"window|set_size",
       [](Window& w, const Invoke& call) -> Result<Json> {
         // Sizes are set in logical units while outer_size answers in physical pixels: at scale
         // factor 2, 800 physical pixels are 400 logical ones.
         auto width = read_number_arg(call, "width");
         if (!width) return make_error(width.error());
         auto height = read_number_arg(call, "height");
         if (!height) return make_error(height.error());
         return done(w.set_size({*width, *height}));
       }},
      {"window|set_always_on_top",
       [](Window& w, const Invoke& call) -> Result<Json> {
         auto value = read_bool_arg(call, "value");
         if (!value) return make_error(value.error());
         return done(w.set_always_on_top(*value));
       }},
      {"window|set_ignore_cursor_events",
       [](Window& w, const Invoke& call) -> Result<Json> {
         auto value = read_bool_arg(call, "value");
         if (!value) return make_error(value.error());
         return done(w.set_ignore_cursor_events(*value));
       }},
      {"window|start_resize_dragging",
       [](Window& w, const Invoke& call) -> Result<Json> {
         auto direction = read_direction(call);
         if (!direction) return make_error(direction.error());
         return done(w.start_resize_dragging(*direction));
       }},
      {"window|outer_position", [](Window& w, const Invoke&) { return answer(w.outer_position()); }},
      {"window|inner_position", [](Window& w, const Invoke&) { return answer(w.inner_position()); }},
      {"window|outer_size", [](Window& w, const Invoke&) { return answer(w.outer_size()); }},
      {"window|inner_size", [](Window& w, const Invoke&) { return answer(w.inner_size()); }},
      {"window|scale_factor", [](Window& w, const Invoke&) { return answer(w.scale_factor()); }},
      {"window|is_maximized", [](Window& w, const Invoke&) { return answer(w.is_maximized()); }},
      {"window|is_minimized", [](Window& w, const Invoke&) { return answer(w.is_minimized()); }},
      {"window|is_visible", [](Window& w, const Invoke&) { return answer(w.is_visible()); }},
      {"window|is_focused", [](Window& w, const Invoke&) { return answer(w.is_focused()); }},
      {"window|title", [](Window& w, const Invoke&) { return answer(w.title()); }},
  };
  return operations;
}

// ---- Other framework operations --------------------------------------------------------------

Result<Json> emit_event(App& app, const Invoke& call, bool to_target) {
  // Stays empty for a broadcast and decides between emit_to and emit_all at the end. An empty
  // target string is still a target and does not become a broadcast.
  std::optional<std::string> target;
  if (to_target) {
    auto label = read_string_arg(call, "target");
    if (!label) return make_error(label.error());
    target = std::move(*label);
  }
  auto event = read_string_arg(call, "event");
  if (!event) return make_error(event.error());
  // Applies to both forms, and also to a call let in by emit_granted, so a page cannot send an
  // event that listeners take as coming from the application.
  if (is_native_only_event(*event)) {
    return make_error(support::format("event {} may only be sent by the application", *event));
  }
  const Json* payload = member(call.args(), "payload");
  // A missing payload is sent as null, so listeners cannot tell it from an explicit null.
  const Json value = payload ? *payload : Json(nullptr);
  return done(target ? app.emit_to(*target, *event, value) : app.emit_all(*event, value));
}

Result<Json> write_log(const Invoke& call) {
  auto level = required_arg(call, "level");
  if (!level) return make_error(level.error());
  const Json& number = **level;
  // Accepts signed and unsigned integers; 3.0 is a floating-point value in JSON terms here and is
  // refused.
  if (!number.is_number_integer()) return arg_error(call, "level", wrong_type(number, "a level from 1 to 5"));
  // An unsigned value too large for int64 wraps to a negative number, for example
  // 18446744073709551615 to -1, and the range test below still refuses it.
  const auto value = number.get<std::int64_t>();
  if (value < 1 || value > 5) {
    return arg_error(call, "level",
                     support::format("invalid value: integer `{}`, expected a level from 1 to 5", value));
  }
  auto message = read_string_arg(call, "message");
  if (!message) return make_error(message.error());
  auto location = read_optional_string_arg(call, "location");
  if (!location) return make_error(location.error());
  // A location "app.js" gives the target "webview::app.js"; a missing, null or empty one gives
  // "webview". The prefix keeps page lines apart from native ones.
  const std::string target = *location && !(*location)->empty() ? "webview::" + **location : "webview";
  // The cast checks nothing itself and relies on the 1 to 5 test above.
  log(static_cast<LogLevel>(value), target, *message);
  return Json(nullptr);
}

Result<Json> open_link(App& app, const Invoke& call) {
  auto url = read_string_arg(call, "url");
  if (!url) return make_error(url.error());
  // App::open_url leaves the scope check to its caller, so this test has to come before it.
  if (!link_in_scope(app.context().link_scope, *url)) {
    return make_error(support::format("opening {} is not allowed by the link scope", *url));
  }
  return done(app.open_url(*url));
}

// Lists windows of every kind, not only web views; the array is empty when there are none.
Result<Json> list_windows(App& app) {
  Json labels = Json::array();
  for (const auto& window : app.windows()) {
    if (window) labels.push_back(window->label());
  }
  return labels;
}

// nullopt: no framework operation of that name.
std::optional<Result<Json>> run_framework_operation(App& app, Invoke& call) {
  // The two layers of the return type differ: nullopt becomes "command ... not found" in run_call,
  // while an error inside the Result is the failure of a known operation and is passed on with its
  // own text.
  const std::string& name = call.command();
  const Identity& identity = app.context().identity;
  if (name == "app|name") return Result<Json>(Json(identity.product_name));
  if (name == "app|version") return Result<Json>(Json(identity.version));
  if (name == "app|identifier") return Result<Json>(Json(identity.identifier));
  if (name == "app|bundle_type") return Result<Json>(Json(BUNDLE_TYPE));
  if (name == "event|emit") return emit_event(app, call, false);
  if (name == "event|emit_to") return emit_event(app, call, true);
  if (name == "log|write") return write_log(call);
  if (name == "opener|open_url") return open_link(app, call);
  if (name == "window|create") return create_window(app, call);
  if (name == "window|list") return list_windows(app);
  const auto& operations = window_operations();
  // The target is resolved only for a known name, so a misspelt operation is reported as not found
  // rather than as a label error. "window|create" is handled earlier because its label names a new
  // window, not a target.
  if (auto it = operations.find(name); it != operations.end()) {
    auto target = target_window(app, call);
    if (!target) return Result<Json>(make_error(target.error()));
    return it->second(**target, call);
  }
  return std::nullopt;
}

// An "event|emit_to" that one of the caller's emit grants covers, although its sets do not hold
// the operation itself.
bool emit_granted(const AppContext& context, std::string_view label, const Invoke& call) {
  if (call.command() != "event|emit_to") return false;
  const Json* target = member(call.args(), "target");
  const Json* event = member(call.args(), "event");
  const Json* payload = member(call.args(), "payload");
  // The type tests must precede the get<std::string>() calls, which throw on other types:
  // dispatch_page_message calls this function outside its try block.
  if (!target || !target->is_string() || !event || !event->is_string() || !payload) return false;
  for (const auto& grant : emit_grants_for_label(context, label)) {
    // Target and event must both equal the grant's. A grant that does not fit is passed over, and
    // a later one may still allow the call.
    if (target->get<std::string>() != grant.target || event->get<std::string>() != grant.event) continue;
    // The grant also ties the payload to the caller: the string under `subject_key` must satisfy
    // is_overlay_window_of for the caller's label. A payload that is not an object has no such
    // member and fails.
    const Json* subject = member(*payload, grant.subject_key);
    if (subject && subject->is_string() && is_overlay_window_of(label, subject->get<std::string>())) return true;
  }
  return false;
}

void run_call(App& app, const CommandHandler& commands, Invoke& call) {
  const std::string& name = call.command();
  // A `|` anywhere in the name selects the framework, so the CommandHandler is not offered such
  // names, not even unknown ones.
  if (name.find('|') != std::string::npos) {
    auto result = run_framework_operation(app, call);
    if (!result) {
      call.reject(command_not_found_error(name));
    } else if (*result) {
      call.resolve(**result);
    } else {
      call.reject(result->error());
    }
    return;
  }
  // An empty handler is tested first because calling an empty std::function throws. If a handler
  // answers and still returns false, the reject has no effect, since Invoke drops a second answer.
  if (!commands || !commands(app, call)) {
    call.reject(command_not_found_error(name));
    return;
  }
  // Keeps the page from waiting for a reply that will not come. A command that called defer()
  // counts as answered, so one that replies later from another thread is not rejected here.
  if (!call.answered()) call.reject(support::format("command {} returned without an answer", name));
}

}  // namespace

bool is_native_only_event(std::string_view event) {
  // Names match exactly, including case. An application event without the prefix must be added
  // here, or a page with emit permission can send it too.
  return event.starts_with(NATIVE_EVENT_PREFIX) || event == "quit-requested" || event == "open-settings" ||
         event == "schedule-alarm";
}

std::string not_allowed_error(std::string_view command, std::string_view label) {
  return support::format("{} not allowed on window {}", command, label);
}

// Used by create_window and App::create_webview_window, so both refusals read the same.
std::string duplicate_label_error(std::string_view label) {
  return support::format("a window labelled `{}` already exists", label);
}

std::string command_not_found_error(std::string_view command) {
  return support::format("command {} not found", command);
}

// For example: "invalid args `x` for command `window|set_position`: missing required key x".
std::string invalid_args_error(std::string_view key, std::string_view command, std::string_view reason) {
  return support::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Nothing is converted: 1 and "true" are refused. The type is tested first because get<bool>()
// would throw instead of returning an error that names the argument.
Result<bool> read_bool_arg(const Invoke& call, std::string_view key) {
  auto value = required_arg(call, key);
  if (!value) return make_error(value.error());
  if (!(*value)->is_boolean()) return arg_error(call, key, wrong_type(**value, "a boolean"));
  return (*value)->get<bool>();
}

Result<std::string> read_string_arg(const Invoke& call, std::string_view key) {
  auto value = required_arg(call, key);
  if (!value) return make_error(value.error());
  if (!(*value)->is_string()) return arg_error(call, key, wrong_type(**value, "a string"));
  return (*value)->get<std::string>();
}

// An empty optional means absent or null. An empty string is returned as a value, so callers that
// treat it as absent, as write_log does, must test for it.
Result<std::optional<std::string>> read_optional_string_arg(const Invoke& call, std::string_view key) {
  const Json* value = member(call.args(), key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return arg_error(call, key, wrong_type(*value, "a string or null"));
  return std::optional<std::string>(value->get<std::string>());
}

// Takes integers as well as fractions, so 3 becomes 3.0; integers beyond 2^53 may lose precision.
Result<double> read_number_arg(const Invoke& call, std::string_view key) {
  auto value = required_arg(call, key);
  if (!value) return make_error(value.error());
  if (!(*value)->is_number()) return arg_error(call, key, wrong_type(**value, "a number"));
  return (*value)->get<double>();
}

// Returns a copy that can outlive the call. JSON null is accepted as a value; only a missing key
// is an error.
Result<Json> read_value_arg(const Invoke& call, std::string_view key) {
  auto value = required_arg(call, key);
  if (!value) return make_error(value.error());
  return **value;
}

void dispatch_page_message(App& app, const CommandHandler& commands, const WindowPtr& caller, std::string_view message,
                           Invoke::Reply reply) {
  // With exceptions turned off, bad input gives a discarded value instead of a throw, which
  // matters because parsing happens outside the try block.
  const Json parsed = Json::parse(message, nullptr, false);
  std::string reason;
  if (parsed.is_discarded()) {
    reason = "the message is not JSON";
  } else if (!parsed.is_object() || !member(parsed, "cmd") || !parsed.at("cmd").is_string()) {
    reason = "the message has no string `cmd`";
  } else if (const Json* args = member(parsed, "args"); args && !args->is_null() && !args->is_object()) {
    reason = "`args` is not an object";
  }
  if (!reason.empty()) {
    // No Invoke exists yet, so the reply is called directly. Past this point `reply` has been
    // moved into the call and answers go through that.
    if (reply) reply(false, Json("invalid bridge message: " + reason));
    return;
  }

  const Json* args = member(parsed, "args");
  // Absent or null `args` become an empty object, so {"cmd":"app|name"} is a complete message and
  // a command that needs arguments reports the missing key.
  Invoke call(parsed.at("cmd").get<std::string>(), caller, args && args->is_object() ? *args : Json::object(),
              std::move(reply));
  const std::string label = caller ? caller->label() : std::string();
  // A null caller is refused before any permission lookup, with an empty label in the error. Emit
  // grants are consulted only when the caller's own sets do not allow the command.
  if (!caller || !(is_allowed(app.context(), label, call.command()) || emit_granted(app.context(), label, call))) {
    call.reject(not_allowed_error(call.command(), label));
    return;
  }
  // Nothing may unwind into the backend's message handler.
  try {
    run_call(app, commands, call);
  } catch (const std::exception& error) {
    // If the command had already answered or deferred before it threw, Invoke ignores this reject,
    // so the page does not get a second reply.
    call.reject(support::format("command {} failed: {}", call.command(), error.what()));
  } catch (...) {
    // Catches thrown values not derived from std::exception, which carry no text to report.
    call.reject(support::format("command {} failed", call.command()));
  }
}

}  // namespace dorvane_lib::platform
