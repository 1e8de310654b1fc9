/*
 * Starts programs as child processes on an X display and watches or steers them from outside,
 * through /proc, X11 properties, D-Bus calls and plain HTTP. Sandbox::environment() yields the
 * variable map that Child passes to execve, and a process id is then the key for finding
 * subprocesses and windows. The window manager and the tray watcher are held as Child objects too,
 * so they end together with their owner. Process exits, window manager start-up and bus name
 * changes are awaited through wait_until, which polls instead of subscribing to events.
 */
#include "desktop_harness.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace dorvane_test {

namespace fs = std::filesystem;

// The condition is tested before the clock, so it runs at least once even with a limit of 0ms;
// Child::running() depends on that. A slow condition can overrun the limit, because the deadline
// is only checked between calls.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// A file that can't be opened yields an empty string, which children_of relies on when a process
// ends during its scan.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---- Sandbox ---------------------------------------------------------------------------------

Sandbox::Sandbox() {
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string.
  std::string pattern = (fs::temp_directory_path() / "dorvane-desktop-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const char* dir : {"state", "runtime", "data", "cache", "config"}) fs::create_directory(root_ / dir);
  // create_directory follows the umask, while a runtime directory is expected to be accessible to
  // its owner alone.
  fs::permissions(runtime_dir(), fs::perms::owner_all, fs::perm_options::replace);
}

Sandbox::~Sandbox() {
  // Helper processes of an ended application (web processes, dconf) may still write for a
  // moment and bring directories back.
  wait_until(
      [&] {
        // The error_code overload reports a failed removal without throwing, which matters inside
        // a destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        // The pause comes between removal and check so that a directory recreated meanwhile is
        // noticed and causes another pass.
        std::this_thread::sleep_for(100ms);
        return !fs::exists(root_);
      },
      3s);
}

// Starts from the test process's own variables, so that settings such as DISPLAY carry over, then
// replaces those that would lead to the user's real directories.
std::map<std::string, std::string> Sandbox::environment() const {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // Splitting at the first equals sign keeps later ones in the value: "A=b=c" gives key "A" and
    // value "b=c".
    const auto equals = text.find('=');
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // A value inherited from the test's own environment must not reach the application.
  env.erase("DORVANE_AUTOMATION");
  env["XDG_STATE_HOME"] = state_home().string();
  env["XDG_RUNTIME_DIR"] = runtime_dir().string();
  env["XDG_DATA_HOME"] = (root_ / "data").string();
  env["XDG_CACHE_HOME"] = (root_ / "cache").string();
  env["XDG_CONFIG_HOME"] = (root_ / "config").string();
  env["GDK_BACKEND"] = "x11";
  env["NO_AT_BRIDGE"] = "1";
  // The session bus would start a keyring whose first use waits for an unlock prompt that no
  // one answers here; process memory keeps the application's secrets for the run.
  env["OVERLAY_KEYCHAIN_MEMORY"] = "1";
  return env;
}

// ---- Processes -------------------------------------------------------------------------------

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const fs::path& output) {
  // The pointer arrays refer to strings owned by argv and env_text, so env_text must be filled
  // before any pointer is taken: growing the vector could move its strings. Building all this
  // before fork also leaves the child with nothing to allocate.
  std::vector<std::string> env_text;
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  std::vector<char*> args, envp;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (const auto& entry : env_text) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  // O_APPEND keeps existing output and lets several writers share the file. O_CLOEXEC drops this
  // descriptor at execve, while the dup2 copies on stdout and stderr survive.
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_ = ::fork();
  // The child gets its own process group, so a Ctrl-C in the terminal doesn't hit it directly.
  // execve does no PATH search, so argv[0] must be a path. If it fails, _exit(127) ends the copy
  // without running the parent's exit handlers or flushing its buffers twice.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  if (pid_ < 0) throw std::runtime_error("fork failed");
}

// May block for about eight seconds if the process ignores SIGTERM and is slow to disappear.
Child::~Child() { kill(); }

bool Child::running() { return !wait_exit(0ms).has_value(); }

// waitpid hands out an exit status only once, so the first result is kept in status_ and later
// calls return it. A process that exits with 3 gives 3, one ended by a signal gives -1, and an
// empty result means that no exit was seen within the limit.
std::optional<int> Child::wait_exit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  wait_until(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return status_.has_value();
      },
      limit);
  return status_;
}

void Child::kill() {
  // After the process has been reaped its id may be reused, so signalling it again could hit a
  // stranger.
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGTERM);
  // SIGTERM leaves three seconds for an orderly shutdown before SIGKILL. The wait after SIGKILL
  // also reaps the process, which would otherwise remain as a zombie.
  if (!wait_exit(3s)) {
    ::kill(pid_, SIGKILL);
    wait_exit(5s);
  }
}

// Finds direct children only; deeper descendants need further calls with the ids returned here.
std::vector<int> children_of(int pid) {
  std::vector<int> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    // The command name stands in parentheses and may itself contain spaces or parentheses, so
    // parsing starts after the last one. For "42 (a) b) S 7", the text from close + 2 is "S 7",
    // giving state S and parent 7.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state;
    int parent = 0;
    fields >> state >> parent;
    if (parent == pid) children.push_back(std::stoi(name));
  }
  return children;
}

void kill_process(int pid) {
  // kill() treats zero and negative ids as process groups or even every reachable process, so only
  // positive ids pass.
  if (pid > 0) ::kill(pid, SIGKILL);
}

// ---- X11 -------------------------------------------------------------------------------------

// Windows come and go while the tests walk the tree; a vanished window is simply skipped.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

X11::X11() {
  // Xlib's default handler ends the process on a protocol error. The replacement applies to the
  // whole process, and failed requests then show up as return values.
  XSetErrorHandler(ignore_x_errors);
  display_ = XOpenDisplay(nullptr);
}

X11::~X11() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

// Walks the tree depth first, because a window manager may have moved the application's windows
// beneath its own frames. Windows are matched on class name, process id and the presence of a
// window type.
void X11::collect(Window parent, int pid, const std::string& res_name, std::vector<Window>& out) {
  Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, parent, &root, &up, &children, &count)) return;
  const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
  for (unsigned i = 0; i < count; ++i) {
    const Window child = children[i];
    XClassHint hint{};
    if (XGetClassHint(display_, child, &hint)) {
      const bool name_matches = hint.res_name != nullptr && res_name == hint.res_name;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      // Xlib delivers 32-bit property items as an array of long, which is 8 bytes per item on
      // 64-bit Linux, hence the read through unsigned long. A property of another type comes back
      // with zero items and fails the count check.
      if (name_matches &&
          XGetWindowProperty(display_, child, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data != nullptr) {
        // GTK's hidden client-leader window carries the same class and pid but no type.
        if (items == 1 && static_cast<int>(*reinterpret_cast<unsigned long*>(data)) == pid &&
            has_property(child, "_NET_WM_WINDOW_TYPE")) {
          out.push_back(child);
        }
        XFree(data);
      }
    }
    collect(child, pid, res_name, out);
  }
  if (children != nullptr) XFree(children);
}

std::vector<Window> X11::windows_of(int pid, const std::string& res_name) {
  std::vector<Window> found;
  // Flushes pending requests and waits until the server has handled them, so the walk sees their
  // effect.
  XSync(display_, False);
  collect(DefaultRootWindow(display_), pid, res_name, found);
  return found;
}

bool X11::has_property(Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display_, name, False);
  // A missing property still returns Success, so only a type other than None proves that it
  // exists.
  const bool found = XGetWindowProperty(display_, window, property, 0, 1, False, AnyPropertyType, &type, &format,
                                        &items, &after, &data) == Success &&
                     type != None;
  if (data != nullptr) XFree(data);
  return found;
}

std::optional<std::pair<int, int>> X11::min_size(Window window) {
  XSizeHints hints{};
  long supplied = 0;
  // The minimum fields mean something only when PMinSize is set.
  if (!XGetWMNormalHints(display_, window, &hints, &supplied) || (hints.flags & PMinSize) == 0) return std::nullopt;
  return std::make_pair(hints.min_width, hints.min_height);
}

// A window without an input shape of its own counts as one rectangle. Zero means an empty input
// region, where clicks pass through, but also results when the window is gone.
int X11::input_shape_rectangles(Window window) {
  int count = 0, ordering = 0;
  XSync(display_, False);
  XRectangle* rectangles = XShapeGetRectangles(display_, window, ShapeInput, &count, &ordering);
  if (rectangles != nullptr) XFree(rectangles);
  return count;
}

// Climbs until the parent is the root. With client C inside frame F below the root, the result is
// F; without a reparenting window manager it is the window itself.
Window X11::frame_of(Window window) {
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return window;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return window;
    window = parent;
  }
}

bool X11::is_viewable(Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display_, window, &attributes)) return false;
  // IsViewable requires mapped ancestors too, so a mapped window inside an unmapped frame gives
  // false.
  return attributes.map_state == IsViewable;
}

std::vector<std::string> X11::net_wm_state(Window window) {
  std::vector<std::string> states;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display_, "_NET_WM_STATE", False);
  // The length of 64 counts 32-bit units, so at most 64 states are read.
  if (XGetWindowProperty(display_, window, property, 0, 64, False, XA_ATOM, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < items; ++i) {
      char* name = XGetAtomName(display_, atoms[i]);
      states.emplace_back(name);
      XFree(name);
    }
    XFree(data);
  }
  return states;
}

std::string X11::title(Window window) {
  char* name = nullptr;
  std::string text;
  if (XFetchName(display_, window, &name) && name != nullptr) {
    text = name;
    XFree(name);
  }
  return text;
}

// Asks the application to close the window, as a window manager's close button does, so its own
// close handling runs and may decline.
void X11::send_delete_request(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  // The flush is needed because no reply is awaited and the request could stay in the output
  // buffer.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

bool X11::window_manager_running() {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
  XSync(display_, False);
  Window wm_window = 0;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                         &after, &data) == Success &&
      data != nullptr && items == 1) {
    wm_window = *reinterpret_cast<Window*>(data);
  }
  if (data != nullptr) XFree(data);
  // A window manager that ended leaves the property behind, naming a window that is gone.
  XWindowAttributes attributes{};
  return wm_window != 0 && XGetWindowAttributes(display_, wm_window, &attributes);
}

WindowManager::WindowManager(const fs::path& output) {
  X11 x11;
  if (!x11.connected()) return;
  // Only one window manager can control a screen, so a running one is reused. child_ then stays
  // empty and the foreign process is left alone.
  if (x11.window_manager_running()) {
    ready_ = true;
    return;
  }
  const char* candidates[] = {"/usr/bin/openbox"};
  for (const char* binary : candidates) {
    if (!fs::exists(binary)) continue;
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const auto equals = text.find('=');
      if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    child_.emplace(std::vector<std::string>{binary, "--sm-disable"}, env, output);
    // The executable running is not enough: readiness means it has announced itself on the root
    // window.
    ready_ = wait_until([&] { return x11.window_manager_running(); }, 10s);
    return;
  }
}

// ---- Tray host -------------------------------------------------------------------------------

namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";

// Whether the bus has an owner for the watcher's name, as gdbus reports it into `scratch`.
bool watcher_owned(const std::map<std::string, std::string>& env, const fs::path& scratch) {
  // Child appends to its output file, so a "true" left from an earlier probe would be found again.
  fs::remove(scratch);
  Child probe({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
               "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", WATCHER_NAME},
              env, scratch);
  const auto status = probe.wait_exit(5s);
  return status && *status == 0 && read_text(scratch).find("true") != std::string::npos;
}

}  // namespace

StatusNotifierWatcher::StatusNotifierWatcher(const std::map<std::string, std::string>& env, const fs::path& output,
                                             TrayHost host)
    : env_(env), scratch_(output.string() + ".probe") {
  child_.emplace(std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", WATCHER_NAME, "/StatusNotifierWatcher",
                                          WATCHER_NAME},
                 env_, output);
  // The steps depend on each other and stop at the first failure: the name must be owned before
  // calls can reach the mock, and the property must exist before set_host updates it. running()
  // rules out a name held by another process after the mock has quit. The property starts as
  // false, so Unregistered needs no further call.
  ready_ =
      wait_until([&] { return watcher_owned(env_, scratch_); }, 15s) && child_->running() &&
      mock_call({"org.freedesktop.DBus.Mock.AddProperty", WATCHER_NAME, "IsStatusNotifierHostRegistered", "<false>"}) &&
      (host == TrayHost::Unregistered || set_host(host));
}

// The first element is the method name and the rest are its arguments in GVariant text form, which
// gdbus parses. Success means gdbus exited with 0 within five seconds.
bool StatusNotifierWatcher::mock_call(const std::vector<std::string>& method_and_arguments) {
  std::vector<std::string> argv = {
      "/usr/bin/gdbus",         "call",    "--session", "--dest", WATCHER_NAME, "--object-path",
      "/StatusNotifierWatcher", "--method"};
  argv.insert(argv.end(), method_and_arguments.begin(), method_and_arguments.end());
  fs::remove(scratch_);
  Child call(argv, env_, scratch_);
  const auto status = call.wait_exit(5s);
  return status && *status == 0;
}

bool StatusNotifierWatcher::set_host(TrayHost host) {
  const bool registered = host == TrayHost::Registered;
  // The property changes before the signal goes out, so a listener that reads it on receipt sees
  // the new value. The signal carries no arguments, and the empty array needs its type "@av"
  // because "[]" alone doesn't state one.
  return mock_call({"org.freedesktop.DBus.Mock.UpdateProperties", WATCHER_NAME,
                    std::string("{'IsStatusNotifierHostRegistered': <") + (registered ? "true" : "false") + ">}"}) &&
         mock_call({"org.freedesktop.DBus.Mock.EmitSignal", WATCHER_NAME,
                    registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", "", "@av []"});
}

bool StatusNotifierWatcher::stop() {
  if (!child_) return true;
  child_->kill();
  child_.reset();
  // The bus releases the name when the mock's connection closes, so this waits until clients can
  // no longer find a watcher.
  return wait_until([&] { return !watcher_owned(env_, scratch_); }, 10s);
}

// ---- HTTP ------------------------------------------------------------------------------------

int free_local_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back. Closing the socket
  // releases the port without reserving it, so it should be used soon.
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Sends one request per connection. "Connection: close" makes the server's close mark the end of
// the reply, so no body length has to be parsed. An empty result covers a refused connection, an
// incomplete send and a reply without a complete HTTP/1.1 header.
std::optional<HttpResponse> http_request(int port, const std::string& method, const std::string& path,
                                         const std::optional<nlohmann::json>& body, std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const std::string content = body ? body->dump() : std::string();
  std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
  if (body) request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(content.size()) + "\r\n";
  request += "\r\n" + content;
  // MSG_NOSIGNAL turns a connection closed by the peer into an error return; SIGPIPE would end the
  // test process.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return std::nullopt;
  }
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    // Waiting in slices of 100ms brings the loop back to the deadline check even when the server
    // stays silent.
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto head_end = received.find("\r\n\r\n");
  if (received.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return std::nullopt;
  HttpResponse response;
  // The prefix "HTTP/1.1 " is 9 characters long, so for "HTTP/1.1 404 Not Found" atoi starts at
  // "404" and stops at the space.
  response.status = std::atoi(received.c_str() + 9);
  response.body = received.substr(head_end + 4);
  return response;
}

}  // namespace dorvane_test
