// The real application under the test run's X display: start-up log, the main window, close to
// hide, the tray's middle click, a tray host that is missing or goes, single-instance hand-over,
// and the entry page over the application scheme.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop_harness.hpp"

namespace dorvane_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool has(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// Shared ground for tests that run the real binary. GoogleTest makes a new fixture for each test,
// so sandbox_ and x11_ are not carried over. Both outlive the Child and watcher objects local to a
// test body, which keeps the sandbox's paths usable for as long as those objects exist.
class DesktopApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use x11_ without
    // checking it again.
    ASSERT_TRUE(x11_.connected()) << "no X display: run under xvfb-run";
    // One window manager for the whole program, ended with it.
    static WindowManager window_manager("/dev/null");
    ASSERT_TRUE(window_manager.ready()) << "no window manager could be started";
  }

  std::unique_ptr<Child> launch(const std::string& name) { return launch(name, sandbox_.environment()); }

  // `name` picks the output file that output_of later reads, so launches within one test need
  // different names. Passing `env` lets a test remove or add variables before the start.
  std::unique_ptr<Child> launch(const std::string& name, const std::map<std::string, std::string>& env) {
    return std::make_unique<Child>(std::vector<std::string>{DORVANE_BINARY}, env, sandbox_.root() / (name + ".out"));
  }

  // The log file, wherever the application's identifier puts it under the state home.
  std::optional<fs::path> log_file() {
    // With an error_code, a state directory that does not exist yet gives an empty walk instead of
    // an exception, so a test may poll for the log before the application has created it.
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox_.state_home(), error)) {
      if (entry.path().filename() == "Dorvane.log") return entry.path();
    }
    return std::nullopt;
  }

  std::string log_text() {
    auto path = log_file();
    // No log yet reads as empty text, which lets the waits below search the result without a
    // separate check.
    return path ? read_text(*path) : std::string();
  }

  // The window of `pid` titled `title` once it is on screen (GTK also makes short-lived helper
  // windows).
  std::optional<Window> shown_window(int pid, const std::string& title, std::chrono::milliseconds limit = 30s) {
    std::optional<Window> found;
    // The result of the wait is not needed, since `found` stays empty when the limit runs out.
    // Windows are listed afresh on each poll because the wanted one may be created, titled or
    // mapped at any moment. If several match, the last one listed is returned.
    wait_until(
        [&] {
          for (Window window : x11_.windows_of(pid, "dorvane")) {
            if (x11_.title(window) == title && x11_.is_viewable(window)) found = window;
          }
          return found.has_value();
        },
        limit);
    return found;
  }
  std::optional<Window> main_window(int pid, std::chrono::milliseconds limit = 30s) {
    return shown_window(pid, "Dorvane", limit);
  }

  std::string output_of(const std::string& name) { return read_text(sandbox_.root() / (name + ".out")); }

  std::size_t log_count(const std::string& line) {
    const std::string text = log_text();
    std::size_t count = 0;
    // Counts occurrences of the text anywhere in the log, not whole lines, so `line` can leave out
    // the time stamp and level.
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  }
  // Waits until the application has logged that a tray host is registered `times` times in all.
  bool tray_host_seen(std::size_t times = 1) {
    // The count covers the whole log, so waiting for a second registration takes `times` = 2; with
    // 1, the first entry would satisfy it at once.
    return wait_until([&] { return log_count("tray: a tray host is registered") >= times; }, 10s);
  }

  X11 x11_;
  Sandbox sandbox_;
};

TEST_F(DesktopApp, StartsLoggingAndShowsTheMaximisedMainWindow) {
  auto app = launch("first");
  // Waiting for the newline, not just for the file, ensures that the first line is complete before
  // it is matched.
  ASSERT_TRUE(wait_until([&] { return log_text().find('\n') != std::string::npos; }, 30s))
      << "Dorvane.log never got a line\n"
      << output_of("first");
  const std::string text = log_text();
  const std::string first_line = text.substr(0, text.find('\n'));
  // regex_match has to cover the whole line, so extra text before or after the expected entry
  // fails too.
  EXPECT_TRUE(std::regex_match(
      first_line,
      std::regex(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[dorvane_lib\]\[INFO\] startup: Dorvane launching)")))
      << first_line;

  const auto window = main_window(app->pid());
  ASSERT_TRUE(window) << "no main window on screen\n" << output_of("first");
  // The window manager sets these states in its own time, so they are polled; one read just after
  // mapping could miss them. Both directions are required, as a window may be maximised in just
  // one.
  EXPECT_TRUE(wait_until(
      [&] {
        const auto states = x11_.net_wm_state(*window);
        return has(states, "_NET_WM_STATE_MAXIMIZED_VERT") && has(states, "_NET_WM_STATE_MAXIMIZED_HORZ");
      },
      20s))
      << "the main window is not maximised";
  EXPECT_EQ(x11_.min_size(*window), std::make_pair(1120, 700));
  EXPECT_TRUE(x11_.has_property(*window, "_NET_WM_ICON")) << "the default window icon is missing";
  EXPECT_TRUE(app->running());
}

TEST_F(DesktopApp, CloseHidesTheWindowAndASecondLaunchBringsItBack) {
  // The watcher is up before the application starts, so that a tray host can be found. Without a
  // host, closing minimises the window instead of hiding it, and the checks below would not hold.
  StatusNotifierWatcher watcher(sandbox_.environment(), sandbox_.root() / "watcher.out", TrayHost::Registered);
  ASSERT_TRUE(watcher.ready()) << read_text(sandbox_.root() / "watcher.out");
  auto first = launch("first");
  const auto window = main_window(first->pid());
  ASSERT_TRUE(window) << "no main window on screen\n" << output_of("first");
  // The setup hook must have run (it installs the close handler) before the close request.
  ASSERT_TRUE(wait_until([&] { return log_text().find("startup: Dorvane launching") != std::string::npos; }, 20s));
  // The application learns of the host asynchronously. A close request sent before this entry
  // could still be handled as if there were no tray.
  ASSERT_TRUE(tray_host_seen()) << log_text();

  x11_.send_delete_request(*window);
  EXPECT_TRUE(wait_until([&] { return !x11_.is_viewable(*window); }, 10s)) << "closing did not hide the window";
  // Expects the wait to run out: an empty result means the process was still alive after half a
  // second.
  EXPECT_FALSE(first->wait_exit(500ms)) << "closing the main window ended the process";

  auto second = launch("second");
  const auto status = second->wait_exit(20s);
  ASSERT_TRUE(status) << "the second launch did not end\n" << output_of("second");
  // Status 0 means that handing over to the running instance counts as success, not as a failed
  // start.
  EXPECT_EQ(*status, 0) << output_of("second");
  EXPECT_TRUE(wait_until([&] { return x11_.is_viewable(*window); }, 10s)) << "the hand-over did not show the window";
  EXPECT_TRUE(first->running());

  const std::string text = log_text();
  // Both processes run in the same sandbox and so log to the same place. A single launch entry
  // shows that the second one stopped before its setup hook.
  std::size_t launches = 0;
  for (auto at = text.find("startup: Dorvane launching"); at != std::string::npos;
       at = text.find("startup: Dorvane launching", at + 1)) {
    ++launches;
  }
  EXPECT_EQ(launches, 1u) << "the second launch got as far as the setup hook";
}

// What a panel does on a middle click: the tray item's secondary activation, called on the
// application's own bus connection. False when the call could not be made.
bool middle_click_tray(int app_pid) {
  // The item lives on the application's own connection, whose unique name is not known here. So
  // the bus is asked for its names, each unique name is matched to a process id, and the item is
  // called on a connection that belongs to `app_pid`.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  // Errors are dropped and show up as a null reply. Each call may take up to two seconds, so a
  // peer that does not answer cannot hang the test.
  const auto call = [&](const char* dest, const char* path, const char* interface, const char* method,
                        GVariant* arguments) {
    return g_dbus_connection_call_sync(bus, dest, path, interface, method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       2000, nullptr, nullptr);
  };
  bool called = false;
  GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr);
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  if (names != nullptr) g_variant_get(names, "(as)", &iter);
  // "&s" borrows the string from the list, so `name` must not be freed and is not used after
  // `names` is released. The loop stops at the first successful call, so one run of this function
  // delivers at most one click.
  while (iter != nullptr && !called && g_variant_iter_next(iter, "&s", &name)) {
    // A well-known name belongs to a connection that is listed under its unique name as well, so
    // looking at those starting with a colon is enough.
    if (name[0] != ':') continue;
    GVariant* pid = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", name));
    // Stays 0 when the connection has gone since the list was made, and 0 matches no launched
    // process.
    guint32 owner = 0;
    if (pid != nullptr) {
      g_variant_get(pid, "(u)", &owner);
      g_variant_unref(pid);
    }
    if (static_cast<int>(owner) != app_pid) continue;
    // A process can have more than one bus connection. One that lacks the tray item answers with
    // an error, hence a null reply, and the search moves on.
    GVariant* answer = call(name, "/org/ayatana/NotificationItem/dorvane_tray", "org.kde.StatusNotifierItem",
                            "SecondaryActivate", g_variant_new("(ii)", 0, 0));
    if (answer != nullptr) {
      called = true;
      g_variant_unref(answer);
    }
  }
  if (iter != nullptr) g_variant_iter_free(iter);
  if (names != nullptr) g_variant_unref(names);
  g_object_unref(bus);
  return called;
}

TEST_F(DesktopApp, AMiddleClickOnTheTrayIconBringsTheHiddenWindowBack) {
  StatusNotifierWatcher watcher(sandbox_.environment(), sandbox_.root() / "watcher.out", TrayHost::Registered);
  ASSERT_TRUE(watcher.ready()) << read_text(sandbox_.root() / "watcher.out");
  auto app = launch("first");
  const auto window = main_window(app->pid());
  ASSERT_TRUE(window) << "no main window on screen\n" << output_of("first");
  ASSERT_TRUE(wait_until([&] { return log_text().find("startup: Dorvane launching") != std::string::npos; }, 20s));
  ASSERT_TRUE(tray_host_seen()) << log_text();
  x11_.send_delete_request(*window);
  ASSERT_TRUE(wait_until([&] { return !x11_.is_viewable(*window); }, 10s)) << "closing did not hide the window";

  // Retried because the tray item may reach the bus later than the window reaches the screen. The
  // first call that gets an answer ends the wait.
  ASSERT_TRUE(wait_until([&] { return middle_click_tray(app->pid()); }, 10s)) << "no tray item on the bus";
  EXPECT_TRUE(wait_until([&] { return x11_.is_viewable(*window); }, 10s)) << "the middle click did not show the window";
  // The secondary activation must show the window by itself; this entry would mean it had gone
  // through the menu instead.
  EXPECT_EQ(log_text().find("tray: open"), std::string::npos) << "the middle click chose the menu's Open";
}

// Without a tray host a hidden window could only come back through another launch, so closing
// minimises it; the watcher is looked up at start and followed as it comes and goes.
TEST_F(DesktopApp, WithoutATrayHostCloseMinimisesUntilOneAppears) {
  const std::string warning =
      "close: no tray host (org.kde.StatusNotifierWatcher with a registered host) on the session bus";
  // A window hidden to the tray and a minimised one can both be off screen, so is_viewable alone
  // cannot tell them apart. The HIDDEN state, which the window manager puts on a minimised window,
  // does.
  const auto minimised = [&](Window window) { return has(x11_.net_wm_state(window), "_NET_WM_STATE_HIDDEN"); };
  // Uses another launch, whose hand-over restores the window, and waits for that launch to end. A
  // failed ASSERT in here leaves just the lambda: the failure is recorded and the test body
  // carries on.
  const auto bring_back = [&](const std::string& name, Window window) {
    auto again = launch(name);
    ASSERT_TRUE(again->wait_exit(20s)) << output_of(name);
    ASSERT_TRUE(wait_until([&] { return x11_.is_viewable(window) && !minimised(window); }, 10s)) << "not shown again";
  };

  auto app = launch("first");
  const auto window = main_window(app->pid());
  ASSERT_TRUE(window) << "no main window on screen\n" << output_of("first");
  ASSERT_TRUE(wait_until([&] { return log_text().find("startup: Dorvane launching") != std::string::npos; }, 20s));

  x11_.send_delete_request(*window);
  EXPECT_TRUE(wait_until([&] { return minimised(*window); }, 10s)) << "closing did not minimise the window";
  EXPECT_TRUE(wait_until([&] { return log_text().find(warning) != std::string::npos; }, 5s)) << log_text();

  // This time the watcher arrives after the application, which must notice it while running and
  // change what closing does.
  StatusNotifierWatcher watcher(sandbox_.environment(), sandbox_.root() / "watcher.out", TrayHost::Registered);
  ASSERT_TRUE(watcher.ready()) << read_text(sandbox_.root() / "watcher.out");
  ASSERT_TRUE(tray_host_seen()) << log_text();
  bring_back("second", *window);
  x11_.send_delete_request(*window);
  EXPECT_TRUE(wait_until([&] { return !x11_.is_viewable(*window); }, 10s)) << "with a tray host closing did not hide";
  // Off screen is not enough here: a window that was merely minimised again would not be viewable
  // either.
  EXPECT_FALSE(minimised(*window));

  // The window is hidden at this point. It is brought back and closed once more to show that the
  // loss of the watcher also changes what later close requests do.
  ASSERT_TRUE(watcher.stop());
  bring_back("third", *window);
  x11_.send_delete_request(*window);
  EXPECT_TRUE(wait_until([&] { return minimised(*window); }, 10s)) << "after the host went closing did not minimise";
  EXPECT_TRUE(app->running());

  const std::string text = log_text();
  // The first and last occurrence are the same one. Two closes have minimised the window by now,
  // so the warning has to be given once per run and not once per close.
  EXPECT_EQ(text.find(warning), text.rfind(warning)) << "the warning was logged more than once\n" << text;
}

// A watcher with no host behind it shows no icon: closing minimises. Once a host registers,
// closing hides; when it unregisters while the window is hidden, the window comes back minimised.
TEST_F(DesktopApp, AWatcherWithoutARegisteredHostIsNoTray) {
  const auto minimised = [&](Window window) { return has(x11_.net_wm_state(window), "_NET_WM_STATE_HIDDEN"); };
  StatusNotifierWatcher watcher(sandbox_.environment(), sandbox_.root() / "watcher.out", TrayHost::Unregistered);
  ASSERT_TRUE(watcher.ready()) << read_text(sandbox_.root() / "watcher.out");
  auto app = launch("first");
  const auto window = main_window(app->pid());
  ASSERT_TRUE(window) << "no main window on screen\n" << output_of("first");
  ASSERT_TRUE(wait_until([&] { return log_text().find("startup: Dorvane launching") != std::string::npos; }, 20s));

  x11_.send_delete_request(*window);
  EXPECT_TRUE(wait_until([&] { return minimised(*window); }, 10s)) << "closing did not minimise the window";
  // A minimised window has to stay on the task bar, which is where the user finds it when there is
  // no tray icon.
  EXPECT_FALSE(has(x11_.net_wm_state(*window), "_NET_WM_STATE_SKIP_TASKBAR"));
  // Shows that the watcher's presence alone was not taken for a tray host.
  EXPECT_EQ(log_count("tray: a tray host is registered"), 0u) << log_text();

  ASSERT_TRUE(watcher.set_host(TrayHost::Registered));
  ASSERT_TRUE(tray_host_seen()) << log_text();
  // The window is still minimised from the first close; it must be on screen again before closing
  // it can show the other behaviour.
  auto again = launch("second");
  ASSERT_TRUE(again->wait_exit(20s)) << output_of("second");
  ASSERT_TRUE(wait_until([&] { return x11_.is_viewable(*window) && !minimised(*window); }, 10s)) << "not shown again";
  x11_.send_delete_request(*window);
  ASSERT_TRUE(wait_until([&] { return !x11_.is_viewable(*window); }, 10s)) << "with a host closing did not hide";
  ASSERT_FALSE(minimised(*window));

  // No close request is sent this time. The window is already hidden, and the application has to
  // react to the host's going by itself.
  ASSERT_TRUE(watcher.set_host(TrayHost::Unregistered));
  EXPECT_TRUE(wait_until([&] { return minimised(*window); }, 10s)) << "the hidden window did not come back minimised";
  EXPECT_FALSE(has(x11_.net_wm_state(*window), "_NET_WM_STATE_SKIP_TASKBAR")) << "it is not on the task bar";
  EXPECT_TRUE(app->running());
}

// A watcher that leaves the bus takes the tray with it: the hidden window comes back minimised.
TEST_F(DesktopApp, AHiddenWindowComesBackMinimisedWhenTheWatcherLeaves) {
  const auto minimised = [&](Window window) { return has(x11_.net_wm_state(window), "_NET_WM_STATE_HIDDEN"); };
  StatusNotifierWatcher watcher(sandbox_.environment(), sandbox_.root() / "watcher.out", TrayHost::Registered);
  ASSERT_TRUE(watcher.ready()) << read_text(sandbox_.root() / "watcher.out");
  auto app = launch("first");
  const auto window = main_window(app->pid());
  ASSERT_TRUE(window) << "no main window on screen\n" << output_of("first");
  ASSERT_TRUE(wait_until([&] { return log_text().find("startup: Dorvane launching") != std::string::npos; }, 20s));
  ASSERT_TRUE(tray_host_seen()) << log_text();
  x11_.send_delete_request(*window);
  ASSERT_TRUE(wait_until([&] { return !x11_.is_viewable(*window); }, 10s)) << "closing did not hide the window";

  ASSERT_TRUE(watcher.stop());
  // Coming back minimised, not on screen, leaves the window reachable from the task bar without
  // putting it in front of the user's work.
  EXPECT_TRUE(wait_until([&] { return minimised(*window); }, 10s)) << "the hidden window did not come back minimised";
  EXPECT_FALSE(has(x11_.net_wm_state(*window), "_NET_WM_STATE_SKIP_TASKBAR")) << "it is not on the task bar";
  // Exactly one entry: the loss is to be reported, and reported once.
  EXPECT_EQ(log_count("tray: the tray host went while the main window was hidden"), 1u) << log_text();
  EXPECT_TRUE(app->running());
}

// Browser sources are set to 4984: a server elsewhere must say so, and the terminal learns
// where the log is.
TEST_F(DesktopApp, SaysWhereItLogsAndWhenTheOverlayServerIsNotOn4984) {
  // Occupies port 4984 on the loopback address before the launch, so that the application's server
  // has to settle for another port.
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(blocker, 0);
  const int reuse = 1;
  ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(4984);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed bind means another process holds the port, which serves as well.
  if (::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ::listen(blocker, 1);

  auto app = launch("first");
  const std::string warning = "[WARN] setup: OBS server listens on port ";
  // The socket stays bound until the warning has been logged; releasing it earlier could let the
  // server have the port after all.
  EXPECT_TRUE(wait_until([&] { return log_text().find(warning) != std::string::npos; }, 30s)) << log_text();
  ::close(blocker);
  const auto path = log_file();
  ASSERT_TRUE(path);
  // The printed path must be the very file found under the state home, and the trailing newline
  // keeps a longer path from matching.
  EXPECT_NE(output_of("first").find("Dorvane log: " + path->string() + "\n"), std::string::npos) << output_of("first");
  EXPECT_NE(log_text().find("port 4984 was taken"), std::string::npos);
}

TEST_F(DesktopApp, WithoutADisplayStartUpFailsWithStatus101) {
  auto env = sandbox_.environment();
  // Both variables go, so that GTK finds neither an X nor a Wayland display to open.
  env.erase("DISPLAY");
  env.erase("WAYLAND_DISPLAY");
  auto app = launch("headless", env);
  const auto status = app->wait_exit(20s);
  ASSERT_TRUE(status) << "start-up without a display did not end";
  EXPECT_EQ(*status, 101);
  EXPECT_NE(output_of("headless").find("error: the application could not be built: cannot open display"),
            std::string::npos)
      << output_of("headless");
}

TEST_F(DesktopApp, WithoutARuntimeDirectoryASecondLaunchStillHandsOver) {
  auto env = sandbox_.environment();
  env.erase("XDG_RUNTIME_DIR");
  // With no runtime directory the application falls back to the temporary one. Pointing TMPDIR at
  // a new, empty directory means that whatever turns up in it was made by the two launches.
  const fs::path tmp = sandbox_.root() / "tmp";
  fs::create_directory(tmp);
  env["TMPDIR"] = tmp.string();

  auto first = launch("first", env);
  // The first instance must be up before the second starts, or the two would race for the role;
  // that race has a test of its own.
  ASSERT_TRUE(main_window(first->pid())) << "no main window on screen\n" << output_of("first");
  auto second = launch("second", env);
  const auto status = second->wait_exit(20s);
  ASSERT_TRUE(status) << "the second launch did not end\n" << output_of("second");
  EXPECT_EQ(*status, 0) << output_of("second");
  EXPECT_TRUE(first->running()) << output_of("first");

  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(tmp)) made.push_back(entry.path());
  // One entry for two launches: both arrived at the same directory, without which they could not
  // have met.
  ASSERT_EQ(made.size(), 1u);
  // The name ends in the user id, such as "-1000", so different users get different directories
  // under a shared temporary directory.
  EXPECT_TRUE(made[0].filename().string().ends_with("-" + std::to_string(::getuid()))) << made[0];
  struct stat info {};
  // lstat does not follow links, so a symbolic link to a directory would fail the S_ISDIR check.
  ASSERT_EQ(::lstat(made[0].c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The mask drops the file type bits and leaves the permissions, which must give access to the
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(DesktopApp, LaunchesStartedTogetherLeaveExactlyOne) {
  std::vector<std::unique_ptr<Child>> launches;
  // None of the launches is waited for, so all four compete for the single-instance role.
  for (int i = 0; i < 4; ++i) launches.push_back(launch("launch-" + std::to_string(i)));
  const auto ended = [&] {
    return std::count_if(launches.begin(), launches.end(), [](auto& child) { return !child->running(); });
  };
  // Polls for exactly three. The second wait then gives the last one two more seconds to end
  // wrongly, since reaching three does not prove that it stays.
  ASSERT_TRUE(wait_until([&] { return ended() == 3; }, 30s)) << ended() << " of 4 launches ended";
  EXPECT_FALSE(wait_until([&] { return ended() > 3; }, 2s)) << "the surviving instance ended";
  for (std::size_t i = 0; i < launches.size(); ++i) {
    if (launches[i]->running()) continue;
    // These have already ended, so no waiting time is needed. An empty result would compare
    // unequal to 0 and fail as well.
    EXPECT_EQ(launches[i]->wait_exit(0ms), 0) << output_of("launch-" + std::to_string(i));
  }
}

// An instance that is ending has closed its hand-over socket and still runs (it holds its running
// lock until its process goes): a launch then waits for it instead of starting beside it, and
// starts once it has gone.
TEST_F(DesktopApp, ALaunchDuringAnExitWaitsForTheEndingInstanceThenStarts) {
  // The test plays the ending instance: it creates the directory and lock file itself and holds
  // the lock, but offers no hand-over socket.
  const fs::path dir = sandbox_.runtime_dir() / "com.kestrevo.dorvane";
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  // O_CLOEXEC matters. An flock belongs to the open file description, so a descriptor inherited by
  // the launched child would keep the lock held after this process closes its own.
  const int ending = ::open((dir / "single-instance.running").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(ending, 0);
  // LOCK_NB makes an unexpected holder fail the test at once instead of blocking it.
  ASSERT_EQ(::flock(ending, LOCK_EX | LOCK_NB), 0);

  auto launch_during_exit = launch("during-exit");
  // Three seconds that are meant to run out; the default of thirty would only lengthen the test.
  EXPECT_FALSE(main_window(launch_during_exit->pid(), 3s)) << "the launch started beside the ending instance";
  EXPECT_TRUE(launch_during_exit->running()) << "the launch ended\n" << output_of("during-exit");
  ::close(ending);  // the ending instance has gone
  EXPECT_TRUE(main_window(launch_during_exit->pid())) << "the launch did not start\n" << output_of("during-exit");
  // The test made just the lock file, so the socket shows that the new launch took over as the
  // instance others hand over to.
  EXPECT_TRUE(fs::exists(dir / "single-instance.sock"));
}

// Drives the main window's page through WebKitWebDriver (the application's test-only
// automation mode).
class EntryPage : public DesktopApp {
 protected:
  void SetUp() override {
    DesktopApp::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so it has to be looked
    // for before going on.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fs::exists("/usr/bin/WebKitWebDriver")) << "WebKitWebDriver is not installed";
    port_ = free_local_port();
    auto env = sandbox_.environment();
    // The driver, not the test, starts the application, so the variable is given to the driver and
    // inherited from there.
    env["DORVANE_AUTOMATION"] = "1";
    driver_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port_), "--host=local"}, env,
        sandbox_.root() / "driver.out");
    // The driver needs a moment to listen on its port; a session request sent before it does would
    // find nobody there.
    ASSERT_TRUE(wait_until([&] { return http_request(port_, "GET", "/status", std::nullopt, 1s).has_value(); }, 10s));
    // Names the program the driver is to start. `binary_` is read at this point, so a derived
    // fixture has to change it before calling this SetUp.
    const json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary_}, {"args", json::array()}}}}}}}};
    // The long limit covers the start of the application itself, which happens within this
    // request.
    const auto created = http_request(port_, "POST", "/session", capabilities, 60s);
    ASSERT_TRUE(created && created->status == 200) << (created ? created->body : "no answer") << "\n"
                                                   << read_text(sandbox_.root() / "driver.out");
    session_ = json::parse(created->body)["value"]["sessionId"].get<std::string>();
  }

  // The main window's start-up closes leftover overlay and QR windows twice: in its start-up
  // sequence and when the control panel first shows with no session selected. A window made
  // before both have begun may be closed as a leftover. Each close begins with its log line, and
  // its listing of the windows reaches the host before any call the test makes afterwards.
  bool overlay_windows_closed_at_start() {
    const std::string log = log_text();
    const std::string closing = "overlaysStore: hydrate";
    const auto first = log.find(closing);
    // Requires the end of the start-up sequence and two separate closing entries. The second
    // search starts behind the first hit, so one entry cannot count twice.
    return log.find("bootstrap: finished") != std::string::npos && first != std::string::npos &&
           log.find(closing, first + closing.size()) != std::string::npos;
  }

  void TearDown() override {
    if (driver_) {
      // The application is the driver's child and is killed first: once the driver has gone, its
      // children are given another parent and could no longer be found through it. `driver_` is
      // null when SetUp stopped early.
      for (int pid : children_of(driver_->pid())) kill_process(pid);
      driver_->kill();
    }
  }

  // Returns the "value" member of a WebDriver answer. A missing answer or text that is not the
  // expected JSON becomes an object with "error" instead of an exception, so a comparison in a
  // test fails and prints the reason.
  json command(const std::string& method, const std::string& path, const std::optional<json>& body = std::nullopt) {
    const auto response = http_request(port_, method, "/session/" + session_ + path, body, 30s);
    if (!response) return json{{"error", "no answer"}};
    auto parsed = json::parse(response->body, nullptr, false);
    return parsed.is_object() && parsed.contains("value") ? parsed["value"] : json{{"error", response->body}};
  }

  json run_sync(const std::string& script) {
    // WebDriver runs the script as a function body, so it needs `return` to give back a value.
    return command("POST", "/execute/sync", json{{"script", script}, {"args", json::array()}});
  }
  json run_async(const std::string& script) {
    // The driver passes its completion callback as the last argument. As `args` is empty, the
    // scripts find it in arguments[0], and the answer comes when they call it.
    return command("POST", "/execute/async", json{{"script", script}, {"args", json::array()}});
  }

  std::string current_url() {
    const auto value = command("GET", "/url");
    // An error object is returned as its JSON text, so that comparing URLs fails with a readable
    // message.
    return value.is_string() ? value.get<std::string>() : value.dump();
  }

  std::string binary_ = DORVANE_BINARY;
  int port_ = 0;
  std::unique_ptr<Child> driver_;
  std::string session_;
};

// The application started through a wrapper that writes its exit status to a file, since the
// driver, not the test, is its parent.
class ExitingEntryPage : public EntryPage {
 protected:
  void SetUp() override {
    // The wrapper has to exist and `binary_` has to name it before EntryPage::SetUp runs, because
    // that is where the driver is told what to start.
    const fs::path wrapper = sandbox_.root() / "dorvane-wrapper";
    // "$@" passes the driver's arguments on unchanged. The temporary stream closes at the end of
    // the statement, so the script is completely written before it is made executable and run.
    std::ofstream(wrapper) << "#!/bin/sh\n\"" << DORVANE_BINARY << "\" \"$@\"\necho $? > \"" << status_file().string()
                           << "\"\n";
    fs::permissions(wrapper, fs::perms::owner_all, fs::perm_options::replace);
    binary_ = wrapper.string();
    EntryPage::SetUp();
  }

  fs::path status_file() const { return sandbox_.root() / "exit-status"; }
};

TEST_F(EntryPage, LoadsOverTheApplicationSchemeUnderItsPolicy) {
  EXPECT_EQ(current_url(), "dorvane://localhost/index.html");
  EXPECT_EQ(run_sync("return document.getElementById('root') !== null"), json(true));

  // The production policy refuses code built from strings.
  EXPECT_EQ(run_sync("try { eval('1'); return 'eval ran'; } catch (e) { return e.name; }"), json("EvalError"));

  // Fetches the page again from within itself, since a script cannot read the headers of the
  // document it was loaded from. A failed fetch gives a text starting with "failed: ", which the
  // checks below do not accept.
  const std::string fetch_policy =
      "const done = arguments[0]; fetch('/index.html').then(r => done(r.headers.get('content-security-policy')),"
      " e => done('failed: ' + e));";
  const auto first = run_async(fetch_policy);
  const auto second = run_async(fetch_policy);
  // get<std::string>() throws on other JSON types, so both results are checked first.
  ASSERT_TRUE(first.is_string()) << first.dump();
  ASSERT_TRUE(second.is_string()) << second.dump();
  const std::string policy = first.get<std::string>();
  // rfind with position 0 tests for a prefix. The space after the second 'self' means that further
  // script sources follow, the nonce among them.
  EXPECT_EQ(policy.rfind("default-src 'self'; script-src 'self' ", 0), 0u) << policy;
  const std::regex nonce(R"('nonce-([A-Za-z0-9+/=]{24})')");
  std::smatch one, two;
  const std::string other = second.get<std::string>();
  ASSERT_TRUE(std::regex_search(policy, one, nonce)) << policy;
  ASSERT_TRUE(std::regex_search(other, two, nonce)) << other;
  EXPECT_NE(one[1].str(), two[1].str()) << "each served page gets a fresh nonce";
}

TEST_F(EntryPage, BridgeAnswersThePageAndKnowsItsWindow) {
  EXPECT_EQ(run_sync("return window.__DORVANE_IPC__.label"), json("control"));
  // A rejection also ends in `done`, as text beginning with "rejected: ", so a refusal fails the
  // comparison at once instead of leaving the script to time out.
  EXPECT_EQ(run_async("const done = arguments[0]; window.__DORVANE_IPC__.invoke('app|name').then(done, e => "
                      "done('rejected: ' + e));"),
            json("Dorvane"));
  // Here the rejection is what is wanted: `done` is the second argument of then and receives the
  // error itself, while success would give "resolved".
  EXPECT_EQ(run_async("const done = arguments[0]; window.__DORVANE_IPC__.invoke('keychain_clear').then(v => "
                      "done('resolved'), done);"),
            json("keychain_clear not allowed on window control"));
  // Pages cannot replace the bridge global.
  EXPECT_EQ(run_sync("try { window.__DORVANE_IPC__ = {}; } catch (e) {} return typeof window.__DORVANE_IPC__.invoke"),
            json("function"));
}

TEST_F(EntryPage, EventsReachThePageAsData) {
  // A payload that would break out of any script text built around it.
  const json payload = {{"text", "</script>\"'`${x}\\\u2028"}, {"list", {1, nullptr, true}}};
  // Subscribes before emitting, so the event cannot arrive unheard, and unsubscribes on the first
  // "probe". The JSON text of the payload is itself a valid script expression, so it can be placed
  // straight into the call.
  const auto received = run_async(
      "const done = arguments[0]; const ipc = window.__DORVANE_IPC__;"
      "const stop = ipc.subscribe((name, payload) => { if (name === 'probe') { stop(); done(payload); } });"
      "ipc.invoke('event|emit', {event: 'probe', payload: " +
      payload.dump() + "}).catch(e => done('rejected: ' + e));");
  EXPECT_EQ(received, payload);
}

TEST_F(EntryPage, CreatedWindowsFollowTheirOptionsAndAnnounceTheirEnd) {
  // The main window's start-up closes leftover overlay and QR windows: create the probe after both closes.
  ASSERT_TRUE(wait_until([&] { return overlay_windows_closed_at_start(); }, 30s)) << log_text();
  // The listener is in place before the window is asked for, or the announcement could be missed.
  // It reports the first event whose name starts with the window prefix, so the name is compared
  // along with the label.
  const auto created = run_async(
      "const done = arguments[0]; const ipc = window.__DORVANE_IPC__;"
      "const stop = ipc.subscribe((name, payload) => {"
      "  if (name.startsWith('dorvane://window-')) { stop(); done([name, payload]); } });"
      "ipc.invoke('window|create', {options: {label: 'qr-probe', url: 'index.html?window=qr', title: 'Probe',"
      "  width: 320, height: 240, alwaysOnTop: true, skipTaskbar: true}}).catch(e => done('rejected: ' + e));");
  EXPECT_EQ(created, json::array({"dorvane://window-created", {{"label", "qr-probe"}}}));

  // The driver started the application, so its first child is the process that owns the windows.
  const int app_pid = children_of(driver_->pid()).at(0);
  const std::optional<Window> probe = shown_window(app_pid, "Probe", 20s);
  // Not fatal, and the X checks sit in a block of their own, so the bridge calls further down are
  // still tried when no such window appears.
  EXPECT_TRUE(probe.has_value());
  if (probe) {
    const auto states = x11_.net_wm_state(*probe);
    EXPECT_TRUE(has(states, "_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(has(states, "_NET_WM_STATE_SKIP_TASKBAR"));
    // The input shape is the part of a window that takes the pointer. At least one rectangle means
    // clicks land on it; none, as after the call below, means they pass through.
    EXPECT_GT(x11_.input_shape_rectangles(*probe), 0);
    // Click-through, as an overlay asks for it.
    EXPECT_EQ(run_async("const done = arguments[0]; window.__DORVANE_IPC__.invoke('window|set_ignore_cursor_events',"
                        " {label: 'qr-probe', value: true}).then(done, e => done('rejected: ' + e));"),
              json(nullptr));
    EXPECT_TRUE(wait_until([&] { return x11_.input_shape_rectangles(*probe) == 0; }, 5s));
  }
  EXPECT_EQ(run_async("const done = arguments[0]; window.__DORVANE_IPC__.invoke('window|inner_size',"
                      " {label: 'qr-probe'}).then(done, e => done('rejected: ' + e));"),
            json({{"width", 320}, {"height", 240}}))
      << log_text();

  // Labels are unique while their window exists. The page has to get the reason, and "created
  // twice" would show that the second request was accepted.
  EXPECT_EQ(run_async("const done = arguments[0]; window.__DORVANE_IPC__.invoke('window|create',"
                      " {options: {label: 'qr-probe'}}).then(() => done('created twice'), done);"),
            json("a window labelled `qr-probe` already exists"));

  const auto destroyed = run_async(
      "const done = arguments[0]; const ipc = window.__DORVANE_IPC__;"
      "const stop = ipc.subscribe((name, payload) => {"
      "  if (name === 'dorvane://window-destroyed') { stop(); done(payload); } });"
      "ipc.invoke('window|close', {label: 'qr-probe'}).catch(e => done('rejected: ' + e));");
  EXPECT_EQ(destroyed, json({{"label", "qr-probe"}}));
  if (probe) {
    // The page may hear of the end before the X server has dropped the window, so the list is
    // polled until the id has gone.
    const auto gone = [&] {
      const auto windows = x11_.windows_of(app_pid, "dorvane");
      return std::find(windows.begin(), windows.end(), *probe) == windows.end();
    };
    EXPECT_TRUE(wait_until(gone, 10s)) << "the closed window is still there";
  }
  EXPECT_EQ(run_sync("return window.__DORVANE_IPC__.label"), json("control")) << "the main page lives on";
}

TEST_F(EntryPage, AWindowMadeClickThroughBeforeItMapsLetsThePointerThroughItsFrame) {
  ASSERT_TRUE(wait_until([&] { return overlay_windows_closed_at_start(); }, 30s)) << log_text();
  // The order is the point: created invisible, made click-through, then shown. The setting is made
  // before the window is on screen and has to take effect once it is.
  EXPECT_EQ(
      run_async("const done = arguments[0]; const ipc = window.__DORVANE_IPC__;"
                "ipc.invoke('window|create', {options: {label: 'qr-early', url: 'index.html?window=qr',"
                "  title: 'Early', width: 320, height: 240, visible: false}})"
                ".then(() => ipc.invoke('window|set_ignore_cursor_events', {label: 'qr-early', value: true}))"
                ".then(() => ipc.invoke('window|show', {label: 'qr-early'})).then(done, e => done('rejected: ' + e));"),
      json(nullptr));

  const int app_pid = children_of(driver_->pid()).at(0);
  const std::optional<Window> early = shown_window(app_pid, "Early", 20s);
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(x11_.input_shape_rectangles(*early), 0);
  // The frame belongs to the window manager, which applies its shape separately from the window's
  // own; hence the polling here and not for the window itself.
  EXPECT_TRUE(wait_until([&] { return x11_.input_shape_rectangles(x11_.frame_of(*early)) == 0; }, 5s))
      << "the window manager's frame still takes the pointer";
}

TEST_F(EntryPage, HiddenMainWindowKeepsItsTimersOnSchedule) {
  const int app_pid = children_of(driver_->pid()).at(0);
  const auto window = main_window(app_pid);
  ASSERT_TRUE(window) << "no main window on screen";
  x11_.send_delete_request(*window);  // closes to the tray
  ASSERT_TRUE(wait_until([&] { return !x11_.is_viewable(*window); }, 10s)) << "closing did not hide the window";

  // Over 5 s: the ticks of a 50 ms interval, and when each tick of a 1000 ms one came.
  const auto measured = run_async(
      "const done = arguments[0]; const start = performance.now(); let fast = 0; const slow = [];"
      "const a = setInterval(() => { fast += 1; }, 50);"
      "const b = setInterval(() => { slow.push(performance.now() - start); }, 1000);"
      "setTimeout(() => { clearInterval(a); clearInterval(b);"
      "  done({visibility: document.visibilityState, fast, slow}); }, 5050);");
  ASSERT_TRUE(measured.is_object()) << measured.dump();
  EXPECT_EQ(measured["visibility"], "hidden") << "the page did not know it was hidden";
  // About 101 ticks fit into 5050 ms at 50 ms each, so 90 leaves some slack. Timers held back to
  // one tick a second would give about five.
  EXPECT_GE(measured["fast"].get<int>(), 90) << measured.dump();
  const auto& slow = measured["slow"];
  ASSERT_GE(slow.size(), 5u) << measured.dump();
  for (std::size_t i = 0; i < slow.size(); ++i) {
    // Each time is measured from the common start, so drift adds up and shows: tick 2 is due at
    // 3000 ms and may be at most 100 ms off.
    EXPECT_NEAR(slow[i].get<double>(), 1000.0 * static_cast<double>(i + 1), 100.0) << "tick " << i;
  }
}

TEST_F(ExitingEntryPage, ExitAppWithoutQuitProtectionEndsTheProcessWithStatus0) {
  EXPECT_EQ(run_async("const done = arguments[0]; window.__DORVANE_IPC__.invoke('set_quit_protection',"
                      " {protected: false}).then(done, e => done('rejected: ' + e));"),
            json(nullptr));
  // The promise is not awaited, because the process that would answer is ending. For the same
  // reason the result of this request is ignored.
  run_sync("window.__DORVANE_IPC__.invoke('exit_app'); return null");
  // The shell creates the file before echo has written to it, so its existence alone is not
  // enough.
  ASSERT_TRUE(wait_until([&] { return fs::exists(status_file()) && !read_text(status_file()).empty(); }, 20s))
      << "the application did not end";
  // The newline comes from echo.
  EXPECT_EQ(read_text(status_file()), "0\n");
}

TEST_F(EntryPage, RefusesToNavigateAwayOrOpenWindows) {
  // A refused window.open returns null to the page.
  EXPECT_EQ(run_sync("return window.open('dorvane://localhost/index.html') === null"), json(true));
  run_sync("location.href = 'http://127.0.0.1:9/'; return null");
  // Navigation starts after the script has returned, so the address is watched for a while; a
  // single immediate read would pass even if the page were about to leave.
  EXPECT_FALSE(wait_until([&] { return current_url() != "dorvane://localhost/index.html"; }, 1500ms)) << current_url();
}

}  // namespace
}  // namespace dorvane_test
