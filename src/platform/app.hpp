#pragma once
// The desktop layer's interface. Shell code (src/lib and the native services) talks to the
// desktop only through these types; the GTK backend (platform/gtk) and the recording fake
// (platform/fake) implement them.
//
// Threading: unless a function says otherwise it must be called on the main thread (the event
// loop's). Functions marked "any thread" queue their GTK work to the main loop.
//
// The rules every backend keeps are checked here, once, before the backend's `*_impl` hook
// runs: creating a window refuses a label already in use, and creating a window or building the
// tray off the main thread is refused. The fake backend is held to them as the GTK one is.

#include <any>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/context.hpp"
#include "support/result.hpp"

namespace dorvane_lib::platform {

// The bridge keeps members in the order they were written: replies such as {"locale","hour12"}
// have a fixed member order. Modules that read members in key order convert to nlohmann::json.
using Json = nlohmann::ordered_json;

// ---- Windows ---------------------------------------------------------------------------------

struct WindowEvent {
  // QuitShortcut: the user pressed Ctrl+Q in the window (the GTK backend; the key is then not
  // passed on to the page).
  enum class Kind { CloseRequested, Destroyed, Focused, Moved, Resized, QuitShortcut, Other };
  Kind kind = Kind::Other;
  // For CloseRequested: call to keep the window open.
  std::function<void()> prevent_close;
};

struct Position {
  double x = 0;
  double y = 0;
};
struct Size {
  double width = 0;
  double height = 0;
};

enum class ResizeDirection { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // A window created together with its single web view.
  virtual bool is_webview_window() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status close() = 0;
  virtual Status set_skip_taskbar(bool skip) = 0;
  virtual Status unminimize() = 0;
  virtual Status minimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  virtual Status set_always_on_top(bool on_top) = 0;
  virtual Status set_position(Position logical) = 0;
  virtual Status set_size(Size logical) = 0;
  virtual Status start_dragging() = 0;
  virtual Status start_resize_dragging(ResizeDirection direction) = 0;
  virtual Status request_user_attention() = 0;

  virtual Result<Position> outer_position() const = 0;  // physical pixels
  virtual Result<Position> inner_position() const = 0;
  virtual Result<Size> outer_size() const = 0;  // physical pixels
  virtual Result<Size> inner_size() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_focused() const = 0;
  virtual Result<std::string> title() const = 0;

  // Replaces this window's event handler (one per window).
  virtual void on_window_event(std::function<void(const WindowEvent&)> handler) = 0;
};

using WindowPtr = std::shared_ptr<Window>;

// ---- Tray ------------------------------------------------------------------------------------

struct MenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct Menu {
  std::vector<MenuItem> items;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayConfig {
  std::string id;
  RgbaImage icon;
  bool icon_is_template = false;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;
  std::function<void(const std::string& item_id)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

// ---- Run events ------------------------------------------------------------------------------

struct RunEvent {
  // TerminationSignal: the process received SIGTERM, SIGINT or SIGHUP (log-out, shutdown, kill, a
  // closed terminal); the backend does nothing else with it.
  // DesktopEnding: the desktop ends the session without a signal (`desktop_end` says how); the
  // backend answers the desktop when the process exits.
  // TrayHostLost: has_tray_host() has just turned false; nothing shows the tray icon any more.
  enum class Kind { Ready, ExitRequested, Reopen, Exit, TerminationSignal, DesktopEnding, TrayHostLost, Other };
  // Shutdown: logind announces a shutdown or reboot. LogOut: the session manager ends the session.
  // Stop: the session manager tells the application to exit now.
  enum class DesktopEnd { Shutdown, LogOut, Stop };
  Kind kind = Kind::Other;
  std::optional<int> exit_code;      // ExitRequested: the code asked for
  bool has_visible_windows = false;  // Reopen
  int signal_number = 0;             // TerminationSignal
  DesktopEnd desktop_end = DesktopEnd::Shutdown;  // DesktopEnding
  // ExitRequested: call to cancel the exit.
  std::function<void()> prevent_exit;
};

// ---- Notifications ---------------------------------------------------------------------------

struct Notification {
  std::string title;
  std::string body;
};

// ---- The application -------------------------------------------------------------------------

class App {
 public:
  virtual ~App() = default;

  virtual const AppContext& context() const = 0;  // any thread

  // The web view labelled `label` and its window. Any thread (the label map has its own lock).
  virtual WindowPtr get_webview_window(std::string_view label) = 0;
  virtual std::vector<WindowPtr> windows() = 0;  // any thread
  // A window of any kind holds `label`. Any thread.
  bool label_in_use(std::string_view label);
  // Refuses off the main thread (main_thread_only_error) and for a label in use
  // (duplicate_label_error of bridge.hpp), then create_webview_window_impl.
  Result<WindowPtr> create_webview_window(const WindowConfig& options);

  // Events to pages. The payload is delivered as data, never as script text. Any thread.
  virtual Status emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
  virtual Status emit_all(std::string_view event, const Json& payload) = 0;

  // Raises RunEvent::ExitRequested; unless cancelled the loop ends and the process exits with
  // `code`. Any thread.
  virtual void request_exit(int code) = 0;

  virtual Status set_activation_policy_regular() = 0;
  // While held, the desktop's shutdown waits for the application (a logind delay lock, where
  // logind is on the system bus) until it is let go or the process ends. Any thread.
  virtual void set_shutdown_delay(bool held) = 0;
  // The application is certain to exit: a later launch is no longer handed over to this process
  // but waits for it to end and then starts (the GTK backend closes its hand-over socket as it
  // does when the loop stops). Lasts until the process ends. Any thread.
  virtual void stop_taking_launches() = 0;
  virtual Result<std::filesystem::path> app_log_dir() = 0;      // any thread
  virtual Status notify(const Notification& notification) = 0;  // any thread
  virtual Status open_url(std::string_view url) = 0;            // the caller has checked the scope
  // True while a tray host can show the tray icon (on Linux, while the session bus's
  // StatusNotifier watcher has a host registered); the change to false is sent as
  // RunEvent::Kind::TrayHostLost. Any thread.
  virtual bool has_tray_host() = 0;

  virtual Result<MenuItem> create_menu_item(const MenuItem& item) = 0;
  virtual Result<Menu> create_menu(const std::vector<MenuItem>& items) = 0;
  // Refuses off the main thread (main_thread_only_error), then build_tray_impl.
  Status build_tray(TrayConfig config);

  virtual bool on_main_thread() const = 0;  // any thread
  // Queues `task` to the event loop. Any thread.
  virtual Status run_on_main_thread(std::function<void()> task) = 0;
  // Runs `task` on the event loop once `delay` has passed. Any thread.
  virtual Status run_on_main_thread_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // Shared state handed to command bodies (the framework's managed state). Any thread.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 protected:
  // Called on the main thread with a label nobody holds.
  virtual Result<WindowPtr> create_webview_window_impl(const WindowConfig& options) = 0;
  // Called on the main thread.
  virtual Status build_tray_impl(TrayConfig config) = 0;

 private:
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::any> state_;
};

// "<operation> must be called on the main thread"
std::string main_thread_only_error(std::string_view operation);

// ---- Native commands -------------------------------------------------------------------------

// One call from a page. The answer is given exactly once through resolve or reject.
class Invoke {
 public:
  using Reply = std::function<void(bool ok, const Json& value_or_error)>;
  Invoke(std::string command, WindowPtr window, Json args, Reply reply)
      : command_(std::move(command)), window_(std::move(window)), args_(std::move(args)), reply_(std::move(reply)) {}

  const std::string& command() const { return command_; }
  const WindowPtr& window() const { return window_; }
  const Json& args() const { return args_; }

  void resolve(const Json& value) { answer(true, value); }
  void reject(const std::string& error) { answer(false, Json(error)); }
  bool answered() const { return answered_; }
  // Hands the answer on, to be given once later from any thread; here the call counts as answered.
  Reply defer() {
    answered_ = true;
    return std::move(reply_);
  }

 private:
  void answer(bool ok, const Json& value) {
    if (answered_) return;
    answered_ = true;
    if (reply_) reply_(ok, value);
  }
  std::string command_;
  WindowPtr window_;
  Json args_;
  Reply reply_;
  bool answered_ = false;
};

// Returns false for a name it does not know; the bridge then refuses the call.
using CommandHandler = std::function<bool(App& app, Invoke& call)>;

// ---- Assembly --------------------------------------------------------------------------------

struct LogSettings {
  std::string file_stem;  // "Dorvane" gives "Dorvane.log"
  std::uint64_t max_file_size = 10'485'760;
};

enum class PluginKind { Opener, Log, Notification, SingleInstance };

struct AppSpec {
  std::vector<PluginKind> plugins;  // registration order
  LogSettings log;
  std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
  CommandHandler on_command;
  std::function<Status(App&)> setup;
  std::function<void(App&, RunEvent&)> on_run_event;
};

}  // namespace dorvane_lib::platform
