#pragma once
// The main window's lifecycle and the application-level handlers: run events, the tray, the
// second launch. Failures the user cannot act on go to standard error, one line each, and the
// next step still runs.

#include <chrono>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace dorvane_lib {

inline constexpr const char* CONTROL_LABEL = "control";

// The window of the web view "control", when it is a web-view window; nullptr otherwise.
// Any thread.
platform::WindowPtr get_control_window(platform::App& app);

// Brings the main window forward: activation policy, task bar, show, unminimise, focus. Any
// thread: off the main thread every step is queued to the event loop and only a failure to
// queue it is reported.
void show_control(platform::App& app);

// Hides the window and takes it off the task bar; the activation policy stays as it is.
void hide_control(platform::Window& window);

// The longest a termination signal waits for the front-end to leave hosting before the process
// exits anyway.
inline constexpr std::chrono::milliseconds SIGNAL_QUIT_LIMIT{3000};

// The same limit when the page has said a go-live's start call is unanswered as the release
// begins: the page waits for the start's answer, then releases what it claimed. Forced out
// before that answer, the process would leave the host claimed at the service with nobody
// streaming.
inline constexpr std::chrono::milliseconds SIGNAL_QUIT_LIMIT_DURING_START{8000};

// An exit request is cancelled while quit protection is on (the front-end then decides), unless
// a termination signal has forced the exit; a re-open shows the main window; a termination signal
// goes to handle_termination_signal, the desktop's end of the session to handle_desktop_end and a
// lost tray host to on_tray_host_lost.
void handle_run_event(platform::App& app, platform::RunEvent& event);

// The first SIGTERM, SIGINT or SIGHUP while quit protection is on sends "quit-requested" with
// {"exitHosting": true}: the front-end leaves hosting without asking and then calls exit_app. The
// exit is forced (status 0) after SIGNAL_QUIT_LIMIT (SIGNAL_QUIT_LIMIT_DURING_START while a start
// is in flight as the release begins), at a second SIGTERM or SIGINT, or at once
// when nothing is protected or the page cannot be told. A SIGHUP after another signal or a
// desktop end leaves the release running. As the release begins the application stops taking
// launches (App::stop_taking_launches): one made meanwhile starts once this process has ended.
void handle_termination_signal(platform::App& app, int signal_number);

// Quit protection went off. Once a signal's or the desktop end's release has begun, that means
// the page has released what it held: the process exits now instead of at the limit, whether or
// not the page asks again. Main thread.
void on_quit_protection_off(platform::App& app);

// The tray host went: a hidden main window (nothing could bring it back now) is put on the task
// bar minimised, as a close without a tray host leaves it, and logged at Warn. A shown one is left.
void on_tray_host_lost(platform::App& app);

// The desktop's end of the session takes the same path as the first signal: while protected the
// page leaves hosting, bounded as a signal's release is; a later end request or signal leaves that
// release running until a second SIGTERM or SIGINT. A Stop, or any end while nothing is
// protected, exits at once.
void handle_desktop_end(platform::App& app, platform::RunEvent::DesktopEnd end);

void handle_tray_menu_event(platform::App& app, const std::string& item_id);

// Only the release of a left click shows the main window.
void handle_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event);

// Installed on the main window only: a close request is cancelled and the window hidden, or,
// while no tray host shows the icon (nothing could bring a hidden window back), minimised, which
// is logged at Warn the first time. The quit shortcut quits as the tray's "Quit" does (logged as
// "shortcut: quit"), so a desktop without a tray host can still quit.
void on_control_window_event(platform::App& app, platform::Window& window, const platform::WindowEvent& event);

// Shows the main window; the arguments and working directory of the second launch are ignored.
// Once a signal's or the desktop end's release has begun the window is left as it is.
void on_second_instance(platform::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace dorvane_lib
