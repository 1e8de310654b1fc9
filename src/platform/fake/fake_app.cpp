/*
 * An in-memory App and its windows: operations write a text entry to a log and change plain
 * fields, so a caller can inspect what was asked for and the state that resulted. Window
 * operations go through FakeWindow::record to FakeApp::record, which also returns any failure
 * registered for that operation's name; queries use check, which leaves no entry. Work meant for
 * the main thread waits in a queue until run_pending_tasks is called. The app and each window have
 * their own mutex; methods here do not hold both at once, and handlers run with neither held.
 */
#include "platform/fake/fake_app.hpp"

#include <cstdio>
#include <stdexcept>

#include "platform/bridge.hpp"
#include "platform/window_guard.hpp"
#include "support/format.hpp"

namespace dorvane_lib::platform::fake {

namespace {

// Gives at most six significant digits without trailing zeros: 100.0 becomes "100", 12.5 stays
// "12.5", and 1234567 becomes "1.23457e+06". Log expectations must use this form.
std::string number_text(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

std::string_view direction_name(ResizeDirection direction) {
  switch (direction) {
    case ResizeDirection::East: return "East";
    case ResizeDirection::North: return "North";
    case ResizeDirection::NorthEast: return "NorthEast";
    case ResizeDirection::NorthWest: return "NorthWest";
    case ResizeDirection::South: return "South";
    case ResizeDirection::SouthEast: return "SouthEast";
    case ResizeDirection::SouthWest: return "SouthWest";
    case ResizeDirection::West: return "West";
  }
  // Reached only for a value outside the enumerators.
  return "East";
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

// ---- FakeWindow ------------------------------------------------------------------------------

FakeWindow::FakeWindow(FakeApp& app, std::string label, bool webview)
    : app_(app), label_(std::move(label)), webview_(webview) {}

// Prefixes the operation with the label, so set_position(10, 20.5) on "main" is logged as
// "main.set_position 10 20.5". A failure for it is registered under "main.set_position", without
// the numbers.
Status FakeWindow::record(std::string_view operation, std::string_view detail) {
  return app_.record(label_ + "." + std::string(operation), detail);
}

Status FakeWindow::check(std::string_view operation) const { return app_.check(label_ + "." + std::string(operation)); }

Status FakeWindow::show() {
  // The argument is evaluated first, so the entry is written and the app's mutex released before
  // the window's own mutex is taken. The other setters follow the same order.
  return guarded(record("show"), [&] {
    std::lock_guard lock(mutex_);
    visible_ = true;
  });
}

// Hiding also takes the focus away, and show() does not give it back.
Status FakeWindow::hide() {
  return guarded(record("hide"), [&] {
    std::lock_guard lock(mutex_);
    visible_ = false;
    focused_ = false;
  });
}

// Runs the whole closing sequence at once: log, ask the handler, mark as destroyed, tell the
// handler, leave the app's map, then tell the remaining windows. The caller must hold its own
// pointer to the window, because the map's reference is dropped while label_ is still needed.
Status FakeWindow::close() {
  auto status = record("close");
  if (!status) return status;
  // A prevented close still returns success; the window stays in the map with its state unchanged.
  if (send_window_event(WindowEvent::Kind::CloseRequested)) return status;
  {
    // The lock ends with this block, before the Destroyed handler runs, since that handler may
    // call back into this window.
    std::lock_guard lock(mutex_);
    destroyed_ = true;
    visible_ = false;
  }
  send_window_event(WindowEvent::Kind::Destroyed);
  // Must come before the broadcast, so that the closed window is not among the receivers of its
  // own destroyed event.
  app_.remove_window(label_);
  (void)app_.emit_all(WINDOW_DESTROYED_EVENT, Json{{"label", label_}});
  return status;
}

Status FakeWindow::set_skip_taskbar(bool skip) {
  return guarded(record("set_skip_taskbar", bool_text(skip)), [&] {
    std::lock_guard lock(mutex_);
    skip_taskbar_ = skip;
  });
}

Status FakeWindow::unminimize() {
  return guarded(record("unminimize"), [&] {
    std::lock_guard lock(mutex_);
    minimized_ = false;
  });
}

Status FakeWindow::minimize() {
  return guarded(record("minimize"), [&] {
    std::lock_guard lock(mutex_);
    minimized_ = true;
  });
}

Status FakeWindow::maximize() {
  return guarded(record("maximize"), [&] {
    std::lock_guard lock(mutex_);
    maximized_ = true;
  });
}

Status FakeWindow::unmaximize() {
  return guarded(record("unmaximize"), [&] {
    std::lock_guard lock(mutex_);
    maximized_ = false;
  });
}

Status FakeWindow::set_focus() {
  return guarded(record("set_focus"), [&] {
    std::lock_guard lock(mutex_);
    focused_ = true;
  });
}

Status FakeWindow::set_ignore_cursor_events(bool ignore) {
  return guarded(record("set_ignore_cursor_events", bool_text(ignore)), [&] {
    std::lock_guard lock(mutex_);
    ignore_cursor_ = ignore;
  });
}

Status FakeWindow::set_always_on_top(bool on_top) {
  return guarded(record("set_always_on_top", bool_text(on_top)), [&] {
    std::lock_guard lock(mutex_);
    always_on_top_ = on_top;
  });
}

// Stored in logical pixels as given; the scale is applied only when the position is read through
// outer_position or inner_position.
Status FakeWindow::set_position(Position logical) {
  return guarded(record("set_position", number_text(logical.x) + " " + number_text(logical.y)), [&] {
    std::lock_guard lock(mutex_);
    position_ = logical;
  });
}

Status FakeWindow::set_size(Size logical) {
  return guarded(record("set_size", number_text(logical.width) + " " + number_text(logical.height)), [&] {
    std::lock_guard lock(mutex_);
    size_ = logical;
  });
}

// Dragging, resizing by drag and asking for attention are only logged; no window field changes.
Status FakeWindow::start_dragging() { return record("start_dragging"); }

Status FakeWindow::start_resize_dragging(ResizeDirection direction) {
  return record("start_resize_dragging", direction_name(direction));
}

Status FakeWindow::request_user_attention() { return record("request_user_attention"); }

// Converts to physical pixels: a logical position of 100, 50 at scale 2 reads as 200, 100. A
// registered failure is looked up first, and the query leaves no log entry.
Result<Position> FakeWindow::outer_position() const {
  return guarded_read(check("outer_position"), [&] {
    std::lock_guard lock(mutex_);
    return Position{position_.x * scale_, position_.y * scale_};
  });
}

// The fake has no frame or title bar, so the inner position and size equal the outer ones.
Result<Position> FakeWindow::inner_position() const {
  return guarded_read(check("inner_position"), [&] {
    std::lock_guard lock(mutex_);
    return Position{position_.x * scale_, position_.y * scale_};
  });
}

Result<Size> FakeWindow::outer_size() const {
  return guarded_read(check("outer_size"), [&] {
    std::lock_guard lock(mutex_);
    return Size{size_.width * scale_, size_.height * scale_};
  });
}

Result<Size> FakeWindow::inner_size() const {
  return guarded_read(check("inner_size"), [&] {
    std::lock_guard lock(mutex_);
    return Size{size_.width * scale_, size_.height * scale_};
  });
}

Result<double> FakeWindow::scale_factor() const {
  return guarded_read(check("scale_factor"), [&] {
    std::lock_guard lock(mutex_);
    return scale_;
  });
}

Result<bool> FakeWindow::is_maximized() const {
  return guarded_read(check("is_maximized"), [&] { return maximized(); });
}

Result<bool> FakeWindow::is_minimized() const {
  return guarded_read(check("is_minimized"), [&] { return minimized(); });
}

Result<bool> FakeWindow::is_visible() const {
  return guarded_read(check("is_visible"), [&] { return visible(); });
}

Result<bool> FakeWindow::is_focused() const {
  return guarded_read(check("is_focused"), [&] { return focused(); });
}

Result<std::string> FakeWindow::title() const {
  return guarded_read(check("title"), [&] {
    std::lock_guard lock(mutex_);
    return title_;
  });
}

// Holds one handler; a later call replaces the earlier one.
void FakeWindow::on_window_event(std::function<void(const WindowEvent&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

bool FakeWindow::has_event_handler() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(handler_);
}

// Returns true only when the handler called prevent_close during the call; without a handler
// nothing can prevent the event.
bool FakeWindow::send_window_event(WindowEvent::Kind kind) {
  std::function<void(const WindowEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the handler runs without the lock and may call this window's methods or
    // replace itself.
    handler = handler_;
  }
  bool prevented = false;
  WindowEvent event;
  event.kind = kind;
  // Refers to a local variable, so a handler must call it before returning and not keep it for
  // later.
  event.prevent_close = [&prevented] { prevented = true; };
  if (handler) handler(event);
  return prevented;
}

// Returns a copy, so later deliveries do not alter a list already taken.
std::vector<DeliveredEvent> FakeWindow::delivered_events() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

bool FakeWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
bool FakeWindow::minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}
bool FakeWindow::maximized() const {
  std::lock_guard lock(mutex_);
  return maximized_;
}
bool FakeWindow::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}
bool FakeWindow::skip_taskbar() const {
  std::lock_guard lock(mutex_);
  return skip_taskbar_;
}
bool FakeWindow::ignores_cursor_events() const {
  std::lock_guard lock(mutex_);
  return ignore_cursor_;
}
bool FakeWindow::always_on_top() const {
  std::lock_guard lock(mutex_);
  return always_on_top_;
}
bool FakeWindow::destroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}
// The logical position as stored, without the scale that outer_position applies; size() likewise.
Position FakeWindow::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}
Size FakeWindow::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}
void FakeWindow::set_title(std::string title) {
  std::lock_guard lock(mutex_);
  title_ = std::move(title);
}
// Changes only later physical readings; the stored logical position and size stay as they are.
void FakeWindow::set_scale(double scale) {
  std::lock_guard lock(mutex_);
  scale_ = scale;
}

// ---- FakeApp ---------------------------------------------------------------------------------

FakeApp::FakeApp(AppContext context) : context_(std::move(context)), main_thread_(std::this_thread::get_id()) {}

// For entries that are not operations of their own: no failure is looked up, so it cannot report
// one.
void FakeApp::append_entry(std::string entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

// A registered failure hits every matching call until clear_failure removes it, not just the next
// one.
Status FakeApp::check(std::string_view operation) const {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(operation);
  if (it != failures_.end()) return make_error(it->second);
  return {};
}

Status FakeApp::record(std::string_view operation, std::string_view detail) {
  std::string entry(operation);
  if (!detail.empty()) {
    entry.push_back(' ');
    entry.append(detail);
  }
  std::lock_guard lock(mutex_);
  // Logged before the failure lookup, so a failed operation still shows in the entries. The detail
  // is part of the entry but not of the lookup key.
  entries_.push_back(std::move(entry));
  auto it = failures_.find(operation);
  if (it != failures_.end()) return make_error(it->second);
  return {};
}

WindowPtr FakeApp::get_webview_window(std::string_view label) { return window(label); }

std::vector<WindowPtr> FakeApp::windows() {
  // The returned pointers share ownership, so windows removed later stay valid for the caller.
  std::lock_guard lock(mutex_);
  std::vector<WindowPtr> all;
  for (const auto& [label, window] : windows_) all.push_back(window);
  return all;
}

// A registered failure leaves the map untouched, though the attempt is logged as
// "create_webview_window", the label and the url.
Result<WindowPtr> FakeApp::create_webview_window_impl(const WindowConfig& options) {
  if (auto status = record("create_webview_window", options.label + " " + options.url); !status) {
    return make_error(status.error());
  }
  auto created = std::make_shared<FakeWindow>(*this, options.label, true);
  // Filled in without the window's mutex, which is sound because no other thread can reach the
  // window until it enters the map below.
  created->title_ = options.title;
  created->visible_ = options.visible;
  created->always_on_top_ = options.always_on_top;
  created->skip_taskbar_ = options.skip_taskbar;
  created->maximized_ = options.maximized;
  // A window configured without a position starts at 0, 0.
  created->position_ = Position{options.x.value_or(0), options.y.value_or(0)};
  created->size_ = Size{options.width, options.height};
  std::lock_guard lock(mutex_);
  windows_[options.label] = created;
  return WindowPtr(created);
}

// An unknown label is no error: the entry is written and success returned, but nothing is
// delivered. A payload of 1 for event "ready" to "main" is logged as "emit_to main ready 1".
Status FakeApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  auto status = record("emit_to", support::format("{} {} {}", label, event, payload.dump()));
  if (!status) return status;
  if (auto target = window(label)) {
    std::lock_guard lock(target->mutex_);
    target->delivered_.push_back({std::string(event), payload});
  }
  return status;
}

Status FakeApp::emit_all(std::string_view event, const Json& payload) {
  auto status = record("emit_all", support::format("{} {}", event, payload.dump()));
  if (!status) return status;
  // The windows are collected under the app's mutex and served after its release, so it is never
  // held together with a window's mutex. The shared pointers keep each target alive meanwhile.
  std::vector<FakeWindowPtr> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, window] : windows_) targets.push_back(window);
  }
  for (const auto& target : targets) {
    std::lock_guard lock(target->mutex_);
    target->delivered_.push_back({std::string(event), payload});
  }
  return status;
}

// Does not end the process. On the main thread the request is decided before returning; from
// elsewhere it waits for run_pending_tasks, so exit_code() is still unset right after the call.
void FakeApp::request_exit(int code) {
  append_entry(support::format("request_exit {}", code));
  // on_main_thread takes the mutex itself, so it has to be asked before the lock below.
  if (on_main_thread()) {
    run_exit_request(code);
    return;
  }
  std::lock_guard lock(mutex_);
  tasks_.push_back([this, code] { run_exit_request(code); });
}

// For code 3, an unprevented request adds "exit 3" and stores 3; a prevented one adds "exit
// prevented" and leaves the exit code alone.
void FakeApp::run_exit_request(int code) {
  RunEvent event;
  event.kind = RunEvent::Kind::ExitRequested;
  event.exit_code = code;
  if (send_run_event(std::move(event))) {
    append_entry("exit prevented");
    return;
  }
  std::lock_guard lock(mutex_);
  entries_.push_back(support::format("exit {}", code));
  exit_code_ = code;
}

Status FakeApp::set_activation_policy_regular() { return record("set_activation_policy", "regular"); }

// There is no way to return a status here, so a failure registered for this name has no effect
// beyond the entry.
void FakeApp::set_shutdown_delay(bool held) { (void)record("set_shutdown_delay", held ? "held" : "let go"); }

void FakeApp::stop_taking_launches() { (void)record("stop_taking_launches"); }

Result<std::filesystem::path> FakeApp::app_log_dir() {
  if (auto status = record("app_log_dir"); !status) return make_error(status.error());
  std::lock_guard lock(mutex_);
  return log_dir_;
}

Status FakeApp::notify(const Notification& notification) {
  const std::string detail = notification.title + "|" + notification.body;
  if (on_main_thread()) return record("notify", detail);
  // As the GTK backend: shown later on the main thread, whose failure the caller never learns.
  std::lock_guard lock(mutex_);
  // The entry appears only when the queue is run, not at the time of the call. The text is
  // captured by value because the caller's notification may be gone by then.
  tasks_.push_back([this, detail] { (void)record("notify", detail); });
  return {};
}

Status FakeApp::open_url(std::string_view url) { return record("open_url", url); }

Result<MenuItem> FakeApp::create_menu_item(const MenuItem& item) {
  if (auto status = record("menu.create_item", item.id); !status) return make_error(status.error());
  return item;
}

Result<Menu> FakeApp::create_menu(const std::vector<MenuItem>& items) {
  std::string ids;
  for (const auto& item : items) {
    // The comma goes between ids, so items "open" and "quit" log "menu.create open,quit"; an empty
    // list logs just "menu.create".
    if (!ids.empty()) ids.push_back(',');
    ids += item.id;
  }
  if (auto status = record("menu.create", ids); !status) return make_error(status.error());
  return Menu{items};
}

Status FakeApp::build_tray_impl(TrayConfig config) {
  auto status = record("tray.build");
  // Stored only on success, so a failed build keeps the tray of an earlier one.
  if (status) {
    std::lock_guard lock(mutex_);
    tray_ = std::move(config);
  }
  return status;
}

bool FakeApp::on_main_thread() const {
  const auto me = std::this_thread::get_id();
  std::lock_guard lock(mutex_);
  // Whichever thread is running the queue counts as the main thread, even while
  // simulate_off_main_thread is on, so that queued tasks see themselves where they were sent.
  if (pumping_thread_ == me) return true;
  return me == main_thread_ && !off_main_;
}

// Always queues, even when called on the main thread, and leaves no log entry; only a registered
// failure is looked up.
Status FakeApp::run_on_main_thread(std::function<void()> task) {
  if (auto status = check("run_on_main_thread"); !status) return status;
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  return {};
}

// The delay is logged but not waited for. The task joins the same queue, so one delayed by 500 ms
// runs before an undelayed task queued after it.
Status FakeApp::run_on_main_thread_after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (auto status = record("run_on_main_thread_after", support::format("{}", delay.count())); !status) return status;
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  return {};
}

// Puts a window in place directly, without a log entry or a failure lookup. A window already under
// the label is replaced in the map.
FakeWindowPtr FakeApp::add_window(std::string label, bool webview) {
  auto added = std::make_shared<FakeWindow>(*this, label, webview);
  std::lock_guard lock(mutex_);
  windows_[std::move(label)] = added;
  return added;
}

// Gives null for an unknown label.
FakeWindowPtr FakeApp::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void FakeApp::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

// The name is the operation without its detail, such as "open_url", or "main.show" for a window.
// Registering it again replaces the error text.
void FakeApp::fail(std::string operation, std::string error) {
  std::lock_guard lock(mutex_);
  failures_[std::move(operation)] = std::move(error);
}

void FakeApp::clear_failure(std::string_view operation) {
  std::lock_guard lock(mutex_);
  if (auto it = failures_.find(operation); it != failures_.end()) failures_.erase(it);
}

std::vector<std::string> FakeApp::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// Registered failures, queued tasks and windows are kept.
void FakeApp::clear_entries() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void FakeApp::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  commands_ = std::move(handler);
}

void FakeApp::set_run_event_handler(std::function<void(App&, RunEvent&)> handler) {
  std::lock_guard lock(mutex_);
  run_event_handler_ = std::move(handler);
}

// Takes the event by value so that it can attach its own prevent_exit. That callback refers to a
// local variable, so it is valid only while the handler runs.
bool FakeApp::send_run_event(RunEvent event) {
  std::function<void(App&, RunEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the handler can call the app's methods, which take this mutex.
    handler = run_event_handler_;
  }
  bool prevented = false;
  event.prevent_exit = [&prevented] { prevented = true; };
  if (handler) handler(*this, event);
  return prevented;
}

void FakeApp::set_tray_host(bool present) {
  // Only a change from present to absent sends the event; setting false twice sends it once, and
  // setting true never does.
  if (!tray_host_.exchange(present) || present) return;
  RunEvent lost;
  lost.kind = RunEvent::Kind::TrayHostLost;
  send_run_event(std::move(lost));
}

// Stays empty until an exit request has gone through unprevented.
std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void FakeApp::set_app_log_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  log_dir_ = std::move(dir);
}

std::optional<TrayConfig> FakeApp::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

// Does nothing when no tray was built or it has no menu handler. The handler is copied first so
// that it runs without the lock.
void FakeApp::choose_tray_item(const std::string& item_id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (tray_) handler = tray_->on_menu_event;
  }
  if (handler) handler(item_id);
}

void FakeApp::send_tray_event(const TrayIconEvent& event) {
  std::function<void(const TrayIconEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (tray_) handler = tray_->on_icon_event;
  }
  if (handler) handler(event);
}

// One click is two events with the same button, Down and then Up, so a handler must look at the
// state to act once.
void FakeApp::click_tray(TrayIconEvent::Button button) {
  TrayIconEvent event;
  event.kind = TrayIconEvent::Kind::Click;
  event.button = button;
  event.state = TrayIconEvent::ButtonState::Down;
  send_tray_event(event);
  event.state = TrayIconEvent::ButtonState::Up;
  send_tray_event(event);
}

// Makes the constructing thread count as another thread, which sends request_exit and notify down
// their queued paths.
void FakeApp::simulate_off_main_thread(bool off) {
  std::lock_guard lock(mutex_);
  off_main_ = off;
}

std::size_t FakeApp::pending_task_count() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

// Runs tasks in queue order until none are left, including those that tasks add while running, and
// returns how many ran. A task that keeps queueing itself would never let it return.
std::size_t FakeApp::run_pending_tasks() {
  {
    std::lock_guard lock(mutex_);
    pumping_thread_ = std::this_thread::get_id();
  }
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        // Cleared under the same lock as the emptiness check, so that no task can be added between
        // the two.
        pumping_thread_.reset();
        return ran;
      }
      task = std::move(tasks_.front());
      // The task is taken off and the lock released before it runs, so it may queue more work or
      // call the app.
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

// Plays the part of a page in the labelled window. The result is empty when no answer arrived
// before dispatch_page_message returned; an unknown label throws instead.
std::optional<PageReply> FakeApp::send_page_message(std::string_view label, std::string_view text) {
  auto caller = window(label);
  if (!caller) throw std::invalid_argument(support::format("no fake window labelled {}", label));
  CommandHandler commands;
  {
    std::lock_guard lock(mutex_);
    // Copied so that a command can use the app, which locks this mutex, while it runs.
    commands = commands_;
  }
  std::optional<PageReply> reply;
  dispatch_page_message(*this, commands, caller, text, [&reply](bool ok, const Json& value) {
    reply = PageReply{ok, value};
  });
  return reply;
}

}  // namespace dorvane_lib::platform::fake
