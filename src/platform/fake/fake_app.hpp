#pragma once
// The recording desktop backend for tests. Every call with an effect is appended, in order, to
// one journal of readable entries ("control.show", "emit_to control quit-requested null",
// "request_exit 0", "notify <title>|<body>", "tray.build"); queries are not recorded. Any
// operation can be made to fail: fail(operation, error) makes every later call of it return
// `error` until clear_failure(operation). The operation of an entry is its first word, so
// window operations read "<label>.<name>" ("control.show", "ov-1-2.outer_position").
//
// Thread-safe: the App and Window members may be called from any thread (the alarm thread
// does), except where the shared layer refuses calls off the main thread (window creation,
// the tray) as for every backend. Handlers (tray, window events, run events) are called without the lock held.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/app.hpp"

namespace dorvane_lib::platform::fake {

class FakeApp;

struct DeliveredEvent {
  std::string name;
  Json payload;
};

class FakeWindow : public Window {
 public:
  FakeWindow(FakeApp& app, std::string label, bool webview);

  const std::string& label() const override { return label_; }
  bool is_webview_window() const override { return webview_; }

  Status show() override;
  Status hide() override;
  // Raises CloseRequested; unless prevented the window is destroyed and leaves the app.
  Status close() override;
  Status set_skip_taskbar(bool skip) override;
  Status unminimize() override;
  Status minimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Status set_focus() override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status set_always_on_top(bool on_top) override;
  Status set_position(Position logical) override;
  Status set_size(Size logical) override;
  Status start_dragging() override;
  Status start_resize_dragging(ResizeDirection direction) override;
  Status request_user_attention() override;

  Result<Position> outer_position() const override;
  Result<Position> inner_position() const override;
  Result<Size> outer_size() const override;
  Result<Size> inner_size() const override;
  Result<double> scale_factor() const override;
  Result<bool> is_maximized() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_visible() const override;
  Result<bool> is_focused() const override;
  Result<std::string> title() const override;

  void on_window_event(std::function<void(const WindowEvent&)> handler) override;

  // ---- Test side ----
  bool has_event_handler() const;
  // Sends a window event through the installed handler; true when the handler prevented it.
  // A close request that is not prevented does not destroy the window here (the user's close
  // button goes through close()).
  bool send_window_event(WindowEvent::Kind kind);
  bool send_close_request() { return send_window_event(WindowEvent::Kind::CloseRequested); }
  // Events delivered to this window's page by emit_to / emit_all, oldest first.
  std::vector<DeliveredEvent> delivered_events() const;

  bool visible() const;
  bool minimized() const;
  bool maximized() const;
  bool focused() const;
  bool skip_taskbar() const;
  bool ignores_cursor_events() const;
  bool always_on_top() const;
  bool destroyed() const;
  Position position() const;  // logical
  Size size() const;          // logical
  void set_title(std::string title);
  void set_scale(double scale);

 private:
  friend class FakeApp;
  Status record(std::string_view operation, std::string_view detail = {});
  Status check(std::string_view operation) const;

  FakeApp& app_;
  const std::string label_;
  const bool webview_;
  mutable std::mutex mutex_;
  std::function<void(const WindowEvent&)> handler_;
  std::vector<DeliveredEvent> delivered_;
  bool visible_ = true;
  bool minimized_ = false;
  bool maximized_ = false;
  bool focused_ = false;
  bool skip_taskbar_ = false;
  bool ignore_cursor_ = false;
  bool always_on_top_ = false;
  bool destroyed_ = false;
  Position position_{};
  Size size_{800, 600};
  double scale_ = 1.0;
  std::string title_;
};

using FakeWindowPtr = std::shared_ptr<FakeWindow>;

// What a page received for one injected message.
struct PageReply {
  bool ok = false;
  Json value;  // the result, or the error text as a JSON string
};

class FakeApp : public App {
 public:
  // The constructing thread is the fake's main thread.
  explicit FakeApp(AppContext context = {});

  const AppContext& context() const override { return context_; }
  WindowPtr get_webview_window(std::string_view label) override;
  std::vector<WindowPtr> windows() override;

  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  Status emit_all(std::string_view event, const Json& payload) override;

  // Records "request_exit <code>" and passes a cancellable ExitRequested to the run-event
  // handler (on the main thread: called from another thread, it is queued), then records
  // "exit <code>" or "exit prevented".
  void request_exit(int code) override;

  Status set_activation_policy_regular() override;
  // Records "set_shutdown_delay held" or "set_shutdown_delay let go".
  void set_shutdown_delay(bool held) override;
  // Records "stop_taking_launches".
  void stop_taking_launches() override;
  Result<std::filesystem::path> app_log_dir() override;
  // Off the main thread the notification is queued and the call succeeds, as in the GTK backend.
  Status notify(const Notification& notification) override;
  Status open_url(std::string_view url) override;

  Result<MenuItem> create_menu_item(const MenuItem& item) override;
  Result<Menu> create_menu(const std::vector<MenuItem>& items) override;

  bool has_tray_host() override { return tray_host_.load(); }
  bool on_main_thread() const override;
  Status run_on_main_thread(std::function<void()> task) override;
  // Records "run_on_main_thread_after <ms>" and queues the task as run_on_main_thread does: a
  // test passes the time by running the pending tasks.
  Status run_on_main_thread_after(std::chrono::milliseconds delay, std::function<void()> task) override;

  // ---- Test side ----
  // Adds a window without going through create_webview_window's rules.
  FakeWindowPtr add_window(std::string label, bool webview = true);
  FakeWindowPtr window(std::string_view label) const;  // nullptr when absent

  void fail(std::string operation, std::string error);
  void clear_failure(std::string_view operation);

  std::vector<std::string> entries() const;
  void clear_entries();

  void set_command_handler(CommandHandler handler);
  void set_run_event_handler(std::function<void(App&, RunEvent&)> handler);
  // Passes one run event to the handler; true when it called prevent_exit.
  bool send_run_event(RunEvent event);
  // The code of the last exit that went through.
  std::optional<int> exit_code() const;

  void set_app_log_dir(std::filesystem::path dir);
  // Whether a tray host is there (it is, unless a test says otherwise). A host that goes sends
  // RunEvent::Kind::TrayHostLost, as the GTK backend does.
  void set_tray_host(bool present);

  // The tray as built (nullopt before build_tray succeeded).
  std::optional<TrayConfig> tray() const;
  void choose_tray_item(const std::string& item_id);
  void send_tray_event(const TrayIconEvent& event);
  void click_tray(TrayIconEvent::Button button = TrayIconEvent::Button::Left);  // press + release

  // While on, on_main_thread() answers false except inside run_pending_tasks().
  void simulate_off_main_thread(bool off);
  std::size_t pending_task_count() const;
  // Runs queued tasks, including ones queued meanwhile; answers how many ran.
  std::size_t run_pending_tasks();

  // Dispatches `text` as if the page of window `label` had posted it; nullopt when no answer
  // was given. The window must exist.
  std::optional<PageReply> send_page_message(std::string_view label, std::string_view text);

 protected:
  // Records "create_webview_window <label> <url>" and adds a web-view window.
  Result<WindowPtr> create_webview_window_impl(const WindowConfig& options) override;
  // Records "tray.build" and keeps the configuration.
  Status build_tray_impl(TrayConfig config) override;

 private:
  friend class FakeWindow;
  Status record(std::string_view operation, std::string_view detail = {});
  Status check(std::string_view operation) const;
  void append_entry(std::string entry);
  void remove_window(const std::string& label);
  void run_exit_request(int code);

  const AppContext context_;
  const std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
  std::map<std::string, std::string, std::less<>> failures_;
  std::map<std::string, FakeWindowPtr, std::less<>> windows_;
  std::deque<std::function<void()>> tasks_;
  CommandHandler commands_;
  std::function<void(App&, RunEvent&)> run_event_handler_;
  std::optional<int> exit_code_;
  std::filesystem::path log_dir_ = "/tmp/dorvane-fake-logs";
  std::optional<TrayConfig> tray_;
  std::atomic<bool> tray_host_{true};
  bool off_main_ = false;
  std::optional<std::thread::id> pumping_thread_;
};

}  // namespace dorvane_lib::platform::fake
