#pragma once
// What the desktop tests need around a real process: private XDG directories, child
// processes with bounded waits, the X server's view of their windows, a window manager, and a
// minimal HTTP client for the WebDriver endpoint on 127.0.0.1.

#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dorvane_test {

using namespace std::chrono_literals;

// Polls `done` every 50 ms until it holds or `limit` has passed; answers its last value.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// A fresh directory tree for one run: state, runtime (0700), data, cache and config homes.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path state_home() const { return root_ / "state"; }
  std::filesystem::path runtime_dir() const { return root_ / "runtime"; }
  // The environment a process of this sandbox runs with (this process's, overridden).
  std::map<std::string, std::string> environment() const;

 private:
  std::filesystem::path root_;
};

// A child process; killed (and reaped) when the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::filesystem::path& output);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  bool running();
  // The exit status once the process has ended within `limit`; -1 for a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  void kill();

 private:
  int pid_ = -1;
  std::optional<int> status_;
};

// Direct children of `pid`, from /proc.
std::vector<int> children_of(int pid);
// Ends `pid` with SIGKILL if it is still there (for processes this test did not fork itself).
void kill_process(int pid);

// The X server as the tests see it.
class X11 {
 public:
  X11();  // opens $DISPLAY
  ~X11();
  bool connected() const { return display_ != nullptr; }

  // Client windows (those with WM_CLASS) whose _NET_WM_PID is `pid` and whose class name is
  // `res_name`, searched through the window manager's frames.
  std::vector<Window> windows_of(int pid, const std::string& res_name);
  bool is_viewable(Window window);
  bool has_property(Window window, const char* name);
  std::optional<std::pair<int, int>> min_size(Window window);  // from WM_NORMAL_HINTS
  int input_shape_rectangles(Window window);                   // 0: pointer events pass through
  Window frame_of(Window window);  // its ancestor just below the root: the window manager's frame
  std::vector<std::string> net_wm_state(Window window);
  std::string title(Window window);
  // Asks the window to close the way a window manager's close button does.
  void send_delete_request(Window window);
  bool window_manager_running();

 private:
  void collect(Window parent, int pid, const std::string& res_name, std::vector<Window>& out);
  Display* display_ = nullptr;
};

// A window manager on $DISPLAY for the life of the object: maximising needs one, and Xvfb
// has none. Nothing is started when one already runs.
class WindowManager {
 public:
  explicit WindowManager(const std::filesystem::path& output);
  bool ready() const { return ready_; }

 private:
  std::optional<Child> child_;
  bool ready_ = false;
};

// A StatusNotifier watcher (python-dbusmock) on the session bus for the life of the object;
// `stop` ends it earlier. A tray host counts only once one is registered with it, as a panel
// registers itself: `host` says whether one is from the start.
enum class TrayHost { Unregistered, Registered };

class StatusNotifierWatcher {
 public:
  StatusNotifierWatcher(const std::map<std::string, std::string>& env, const std::filesystem::path& output,
                        TrayHost host);
  bool ready() const { return ready_; }
  // What a watcher does when a host registers or leaves: the property IsStatusNotifierHostRegistered
  // changes (PropertiesChanged) and StatusNotifierHostRegistered / StatusNotifierHostUnregistered
  // is sent. True when the mock took every call.
  bool set_host(TrayHost host);
  // Ends the watcher; answers once its name has gone from the bus.
  bool stop();

 private:
  bool mock_call(const std::vector<std::string>& method_and_arguments);
  std::map<std::string, std::string> env_;
  std::filesystem::path scratch_;
  std::optional<Child> child_;
  bool ready_ = false;
};

struct HttpResponse {
  int status = 0;
  std::string body;
};

// One request to 127.0.0.1:`port` with a JSON body (or none); nullopt when nothing answered.
std::optional<HttpResponse> http_request(int port, const std::string& method, const std::string& path,
                                         const std::optional<nlohmann::json>& body, std::chrono::milliseconds limit);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_local_port();

std::string read_text(const std::filesystem::path& path);

}  // namespace dorvane_test
