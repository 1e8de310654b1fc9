#include "lib/lifecycle.hpp"

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>

#include "lib/commands.hpp"
#include "lib/quit_protection.hpp"
#include "support/log.hpp"

namespace dorvane_lib {

namespace {

constexpr const char* LOG_TARGET = "dorvane_lib";

struct Step {
  const char* failure_line;
  std::function<Status()> run;
};

// On the main thread a step's own failure is reported; elsewhere the step becomes a request to
// the event loop, so only a refused request can be reported.
void run_step(platform::App& app, bool on_main, Step step) {
  if (on_main) {
    auto status = step.run();
    if (!status) eprintln(step.failure_line, status.error());
    return;
  }
  auto queued = app.run_on_main_thread([run = std::move(step.run)] { (void)run(); });
  if (!queued) eprintln(step.failure_line, queued.error());
}

void emit_quit_requested(platform::App& app, const char* failure_line) {
  auto status = app.emit_to(CONTROL_LABEL, "quit-requested", nullptr);
  if (!status) eprintln(failure_line, status.error());
}

// Unprotected, an exit request (which the run-event handler reads the flag for again); protected,
// no exit request: the main window comes forward and the front-end is asked.
void request_protected_quit(platform::App& app, bool is_protected, const char* failure_line) {
  if (!is_protected) {
    app.request_exit(0);
    return;
  }
  show_control(app);
  emit_quit_requested(app, failure_line);
}

// Per application: the termination signals received, and whether the exit is forced past quit
// protection. Main thread only.
struct TerminationState {
  int signals = 0;     // every signal and desktop end
  int interrupts = 0;  // SIGTERM and SIGINT
  bool exit_forced = false;
  bool releasing = false;  // the page was asked to leave hosting before the exit
};

std::shared_ptr<TerminationState> termination_state(platform::App& app) {
  auto state = app.state<TerminationState>();
  if (!state) {
    state = std::make_shared<TerminationState>();
    app.manage(state);
  }
  return state;
}

void force_exit(platform::App& app) {
  termination_state(app)->exit_forced = true;
  app.request_exit(0);
}

}  // namespace

platform::WindowPtr get_control_window(platform::App& app) {
  auto window = app.get_webview_window(CONTROL_LABEL);
  if (window && window->is_webview_window()) return window;
  return nullptr;
}

void show_control(platform::App& app) {
  const bool on_main = app.on_main_thread();
  run_step(app, on_main,
           {"show_control: set_activation_policy failed: {}", [&app] { return app.set_activation_policy_regular(); }});
  auto window = get_control_window(app);
  if (!window) {
    eprintln("show_control: control window not found");
    return;
  }
  run_step(app, on_main,
           {"show_control: window.set_skip_taskbar failed: {}", [window] { return window->set_skip_taskbar(false); }});
  run_step(app, on_main, {"show_control: window.show failed: {}", [window] { return window->show(); }});
  run_step(app, on_main, {"show_control: window.unminimize failed: {}", [window] { return window->unminimize(); }});
  run_step(app, on_main, {"show_control: window.set_focus failed: {}", [window] { return window->set_focus(); }});
}

void hide_control(platform::Window& window) {
  if (auto status = window.hide(); !status) eprintln("hide_control: window.hide failed: {}", status.error());
  if (auto status = window.set_skip_taskbar(true); !status) {
    eprintln("hide_control: window.set_skip_taskbar failed: {}", status.error());
  }
}

void handle_run_event(platform::App& app, platform::RunEvent& event) {
  switch (event.kind) {
    case platform::RunEvent::Kind::ExitRequested:
      if (!QUIT_PROTECTED.load() || termination_state(app)->exit_forced) return;
      if (event.prevent_exit) event.prevent_exit();
      show_control(app);
      emit_quit_requested(app, "exit-requested: emit quit-requested failed: {}");
      return;
    case platform::RunEvent::Kind::Reopen: show_control(app); return;
    case platform::RunEvent::Kind::TerminationSignal: handle_termination_signal(app, event.signal_number); return;
    case platform::RunEvent::Kind::DesktopEnding: handle_desktop_end(app, event.desktop_end); return;
    case platform::RunEvent::Kind::TrayHostLost: on_tray_host_lost(app); return;
    case platform::RunEvent::Kind::Exit:
      // A write still queued (a sign-in token just rotated) is finished first, within the bound.
      if (!keychain_queue().drain(KEYCHAIN_EXIT_BOUND)) log_warn(LOG_TARGET, KEYCHAIN_NOT_FINISHED_WARNING);
      return;
    default: return;
  }
}

namespace {

// The first end request while protected: the page leaves hosting, and the exit is forced at the
// limit, the longer one when a start is in flight now. The exit is certain from here, so a launch
// meanwhile waits for this process to end instead of being handed over to it.
void release_then_exit(platform::App& app) {
  termination_state(app)->releasing = true;
  app.stop_taking_launches();
  if (auto status = app.emit_to(CONTROL_LABEL, "quit-requested", platform::Json{{"exitHosting", true}}); !status) {
    eprintln("signal: emit quit-requested failed: {}", status.error());
    force_exit(app);
    return;
  }
  const auto limit = START_IN_FLIGHT.load() ? SIGNAL_QUIT_LIMIT_DURING_START : SIGNAL_QUIT_LIMIT;
  auto deadline = app.run_on_main_thread_after(limit, [&app, limit] {
    log_warn(LOG_TARGET, "signal: hosting not released within {} ms; exiting", limit.count());
    force_exit(app);
  });
  if (!deadline) {
    eprintln("signal: run_on_main_thread_after failed: {}", deadline.error());
    force_exit(app);
  }
}

const char* desktop_end_name(platform::RunEvent::DesktopEnd end) {
  using End = platform::RunEvent::DesktopEnd;
  switch (end) {
    case End::Shutdown: return "shutdown";
    case End::LogOut: return "log-out";
    case End::Stop: return "stop";
  }
  return "end";
}

}  // namespace

void handle_termination_signal(platform::App& app, int signal_number) {
  auto state = termination_state(app);
  const int received = ++state->signals;
  const bool is_protected = QUIT_PROTECTED.load();
  log_info(LOG_TARGET, "signal {}: quit (protected={}, signals received={})", signal_number, is_protected, received);
  // Only a second SIGTERM or SIGINT is a request to hurry. SIGHUP comes with the same stop
  // (systemd sends it right after SIGTERM, and pending signals are read lowest number first; a
  // closed terminal may send it twice), so it never forces the exit.
  if (signal_number != SIGHUP) ++state->interrupts;
  if (state->interrupts > 1 || !is_protected) {
    force_exit(app);
    return;
  }
  if (received > 1) return;  // the release is under way
  release_then_exit(app);
}

void handle_desktop_end(platform::App& app, platform::RunEvent::DesktopEnd end) {
  auto state = termination_state(app);
  const int received = ++state->signals;
  const bool is_protected = QUIT_PROTECTED.load();
  log_info(LOG_TARGET, "desktop {}: quit (protected={}, signals received={})", desktop_end_name(end), is_protected,
           received);
  if (end == platform::RunEvent::DesktopEnd::Stop || !is_protected) {
    force_exit(app);
    return;
  }
  // A shutdown announced during a log-out (or the reverse) waits for the release under way.
  if (received > 1) return;
  release_then_exit(app);
}

void on_quit_protection_off(platform::App& app) {
  auto state = termination_state(app);
  if (!state->releasing || state->exit_forced) return;
  log_info(LOG_TARGET, "signal: hosting released; exiting");
  force_exit(app);
}

void on_tray_host_lost(platform::App& app) {
  auto window = get_control_window(app);
  if (!window) return;
  auto visible = window->is_visible();
  if (!visible) {
    eprintln("tray host lost: window.is_visible failed: {}", visible.error());
    return;
  }
  if (*visible) return;
  log_warn(LOG_TARGET, "tray: the tray host went while the main window was hidden: it is minimised to the task bar");
  if (auto status = window->set_skip_taskbar(false); !status) {
    eprintln("tray host lost: window.set_skip_taskbar failed: {}", status.error());
  }
  // Minimised before it is shown, so it maps minimised.
  if (auto status = window->minimize(); !status) eprintln("tray host lost: window.minimize failed: {}", status.error());
  if (auto status = window->show(); !status) eprintln("tray host lost: window.show failed: {}", status.error());
}

void handle_tray_menu_event(platform::App& app, const std::string& item_id) {
  if (item_id == "open") {
    log_info(LOG_TARGET, "tray: open");
    show_control(app);
  } else if (item_id == "settings") {
    log_info(LOG_TARGET, "tray: settings");
    show_control(app);
    if (auto status = app.emit_to(CONTROL_LABEL, "open-settings", nullptr); !status) {
      eprintln("tray settings: emit open-settings failed: {}", status.error());
    }
  } else if (item_id == "quit") {
    const bool is_protected = QUIT_PROTECTED.load();
    log_info(LOG_TARGET, "tray: quit (protected={})", is_protected);
    request_protected_quit(app, is_protected, "tray quit: emit quit-requested failed: {}");
  }
}

void handle_tray_icon_event(platform::App& app, const platform::TrayIconEvent& event) {
  using Event = platform::TrayIconEvent;
  if (event.kind == Event::Kind::Click && event.button == Event::Button::Left &&
      event.state == Event::ButtonState::Up) {
    show_control(app);
  }
}

void on_control_window_event(platform::App& app, platform::Window& window, const platform::WindowEvent& event) {
  if (event.kind == platform::WindowEvent::Kind::QuitShortcut) {
    const bool is_protected = QUIT_PROTECTED.load();
    log_info(LOG_TARGET, "shortcut: quit (protected={})", is_protected);
    request_protected_quit(app, is_protected, "quit shortcut: emit quit-requested failed: {}");
    return;
  }
  if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
  if (event.prevent_close) event.prevent_close();
  if (app.has_tray_host()) {
    hide_control(window);
    return;
  }
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) {
    log_warn(LOG_TARGET,
             "close: no tray host (org.kde.StatusNotifierWatcher with a registered host) on the session bus: the main "
             "window is minimised instead of hidden");
  }
  if (auto status = window.minimize(); !status) eprintln("close: window.minimize failed: {}", status.error());
}

void on_second_instance(platform::App& app, const std::vector<std::string>& args, const std::string& cwd) {
  // A hand-over that reached the application as its release began: the window stays as it is.
  if (termination_state(app)->releasing) {
    log_info(LOG_TARGET, "second instance: the application is ending; the window is not shown");
    return;
  }
  show_control(app);
}

}  // namespace dorvane_lib
