/*
 * Drives the window, tray, signal and quit handling against a fake application that records
 * operations as text, so both the steps and their order are compared as lists. Failures planted
 * with fail() are expected back as stderr lines, which are checked separately from the log lines.
 * The shared atomic QUIT_PROTECTED decides whether a quit exits at once or becomes a request to
 * the page, and START_IN_FLIGHT how long a release may take; tests store them before sending the
 * event that reads them. Deferred work, including the forced exit at the end of a release, happens
 * when a test calls run_pending_tasks().
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include "lib/lifecycle.hpp"
#include "lib/quit_protection.hpp"
#include "shell_fixture.hpp"

namespace dorvane_lib::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Event = platform::TrayIconEvent;

class LifecycleTest : public ShellTest {};

// Joins two lists of expected entries in order. The first is taken by value and extended, so
// passing SHOW_CONTROL_ENTRIES leaves the shared constant unchanged.
std::vector<std::string> with_prefix(std::vector<std::string> prefix, const std::vector<std::string>& rest) {
  prefix.insert(prefix.end(), rest.begin(), rest.end());
  return prefix;
}

TEST_F(LifecycleTest, ShowControlBringsTheHiddenWindowForward) {
  // Minimising and hiding first gives the show steps something to undo: hide_control() also takes
  // the window off the task bar. The entries these calls leave are cleared so that the list below
  // holds the show steps alone.
  ASSERT_TRUE(control->minimize());
  hide_control(*control);
  app.clear_entries();

  show_control(app);

  EXPECT_THAT(app.entries(), ElementsAreArray(SHOW_CONTROL_ENTRIES));
  EXPECT_TRUE(control->visible());
  EXPECT_FALSE(control->minimized());
  EXPECT_FALSE(control->skip_taskbar());
  EXPECT_TRUE(control->focused());
  EXPECT_EQ(take_stderr(), "");
}

TEST_F(LifecycleTest, AFailedShowStepIsReportedAndTheNextStepsStillRun) {
  // The operation is the key the fake fails on and starts with the window's label, "control."; the
  // reported line says "window." instead. The rows follow the order in which show_control() runs
  // its steps.
  const struct {
    const char* operation;
    const char* line;
  } cases[] = {
      {"set_activation_policy", "show_control: set_activation_policy failed: no dock\n"},
      {"control.set_skip_taskbar", "show_control: window.set_skip_taskbar failed: no dock\n"},
      {"control.show", "show_control: window.show failed: no dock\n"},
      {"control.unminimize", "show_control: window.unminimize failed: no dock\n"},
      {"control.set_focus", "show_control: window.set_focus failed: no dock\n"},
  };
  std::string expected;
  for (const auto& item : cases) {
    app.clear_entries();
    app.fail(item.operation, "no dock");
    show_control(app);
    // Without this the planted failure would stay on for the next case and add a second line to
    // its output.
    app.clear_failure(item.operation);
    // A failed step still leaves its entry, so the full list shows that the failing step was
    // attempted and the ones after it were too.
    EXPECT_THAT(app.entries(), ElementsAreArray(SHOW_CONTROL_ENTRIES)) << item.operation;
    expected += item.line;
  }
  // stderr is read once after the loop, so it must hold the five lines in table order and nothing
  // else.
  EXPECT_EQ(take_stderr(), expected);
}

TEST_F(LifecycleTest, ShowControlStopsWhenTheMainWindowIsMissingOrNotAWebviewWindow) {
  platform::fake::FakeApp without_window(shell_context());
  show_control(without_window);
  platform::fake::FakeApp plain_window(shell_context());
  // A window with the right label that is not a webview window counts as missing: the lookup gives
  // null and the message is the same as for no window at all.
  plain_window.add_window("control", /*webview=*/false);
  show_control(plain_window);

  // The activation policy is set before the window is looked up, so that one entry appears even
  // when there is no window to show.
  EXPECT_THAT(without_window.entries(), ElementsAre("set_activation_policy regular"));
  EXPECT_THAT(plain_window.entries(), ElementsAre("set_activation_policy regular"));
  EXPECT_EQ(take_stderr(), "show_control: control window not found\nshow_control: control window not found\n");
  EXPECT_EQ(get_control_window(plain_window), nullptr);
  EXPECT_EQ(get_control_window(app), control);
}

TEST_F(LifecycleTest, ShowControlFromAnotherThreadQueuesEveryStepAndReportsOnlyQueueFailures) {
  // This failure comes up only when the queued task runs, after show_control() has returned, so it
  // must not reach stderr. The check at the end of the test would show it as an extra line.
  app.fail("control.show", "not reported");
  // Joining before the checks means the other thread has queued everything it is going to queue,
  // so the counts below are settled.
  std::thread([this] { show_control(app); }).join();
  EXPECT_THAT(app.entries(), IsEmpty());
  // Each of the five steps is a task of its own, and none has run yet. Running them later on the
  // main thread gives the same entries in the same order as a direct call.
  EXPECT_EQ(app.pending_task_count(), 5u);

  EXPECT_EQ(app.run_pending_tasks(), 5u);
  EXPECT_THAT(app.entries(), ElementsAreArray(SHOW_CONTROL_ENTRIES));

  // Now queueing itself fails, which the calling thread does see: nothing is left pending and each
  // step reports its own line, so one refused step does not stop the next from being tried.
  app.fail("run_on_main_thread", "loop ended");
  std::thread([this] { show_control(app); }).join();
  EXPECT_EQ(app.pending_task_count(), 0u);
  EXPECT_EQ(take_stderr(),
            "show_control: set_activation_policy failed: loop ended\n"
            "show_control: window.set_skip_taskbar failed: loop ended\n"
            "show_control: window.show failed: loop ended\n"
            "show_control: window.unminimize failed: loop ended\n"
            "show_control: window.set_focus failed: loop ended\n");
}

TEST_F(LifecycleTest, HideControlHidesAndLeavesTheTaskBarWithoutTouchingTheActivationPolicy) {
  // The exact list also proves the negative half of the test name: a set_activation_policy entry
  // would make it fail.
  hide_control(*control);
  EXPECT_THAT(app.entries(), ElementsAre("control.hide", "control.set_skip_taskbar true"));
  EXPECT_FALSE(control->visible());
  EXPECT_TRUE(control->skip_taskbar());

  app.clear_entries();
  app.fail("control.hide", "gone");
  app.fail("control.set_skip_taskbar", "no bar");
  // The window is already hidden here, yet both calls are made again. A failed hide does not keep
  // the window from being taken off the task bar.
  hide_control(*control);
  EXPECT_THAT(app.entries(), ElementsAre("control.hide", "control.set_skip_taskbar true"));
  EXPECT_EQ(take_stderr(),
            "hide_control: window.hide failed: gone\n"
            "hide_control: window.set_skip_taskbar failed: no bar\n");
}

TEST_F(LifecycleTest, CloseRequestOnTheMainWindowIsPreventedAndHidesIt) {
  control->on_window_event(
      [this](const platform::WindowEvent& event) { on_control_window_event(app, *control, event); });

  // The true result and destroyed() staying false go together: the close was prevented, and the
  // window is hidden in its place.
  EXPECT_TRUE(control->send_close_request());
  EXPECT_THAT(app.entries(), ElementsAre("control.hide", "control.set_skip_taskbar true"));
  EXPECT_FALSE(control->destroyed());

  app.clear_entries();
  // None of the other kinds tried here is prevented or causes a step. Destroyed is among them, so
  // a window that is really going away is not held back.
  for (auto kind : {platform::WindowEvent::Kind::Focused, platform::WindowEvent::Kind::Moved,
                    platform::WindowEvent::Kind::Resized, platform::WindowEvent::Kind::Destroyed}) {
    EXPECT_FALSE(control->send_window_event(kind));
  }
  EXPECT_THAT(app.entries(), IsEmpty());
}

// Without a tray host a hidden window could only come back through a second launch.
TEST_F(LifecycleTest, WithoutATrayHostCloseMinimisesAndWarnsOnce) {
  control->on_window_event(
      [this](const platform::WindowEvent& event) { on_control_window_event(app, *control, event); });
  app.set_tray_host(false);

  EXPECT_TRUE(control->send_close_request());
  // The window stays visible and on the task bar, since neither hide nor set_skip_taskbar is
  // called; the task bar is then the way back to it.
  EXPECT_THAT(app.entries(), ElementsAre("control.minimize"));
  EXPECT_TRUE(control->visible());
  EXPECT_TRUE(control->minimized());
  // Bringing the window back makes the second close a real one: minimized() is false again before
  // it, so a true result afterwards comes from that close.
  show_control(app);
  EXPECT_TRUE(control->send_close_request());
  EXPECT_TRUE(control->minimized());
  // Two closes have been minimised by now but there is a single warning, so later closes do the
  // same work without logging it again.
  EXPECT_THAT(log_lines(), ElementsAre("WARN dorvane_lib: close: no tray host (org.kde.StatusNotifierWatcher with a "
                                       "registered host) on the session bus: the main window is minimised instead of "
                                       "hidden"));

  app.set_tray_host(true);  // a host appeared
  show_control(app);
  app.clear_entries();
  // The same window hides again once a host is present, so the choice between hiding and
  // minimising is made at each close and not fixed by the first one.
  EXPECT_TRUE(control->send_close_request());
  EXPECT_THAT(app.entries(), ElementsAre("control.hide", "control.set_skip_taskbar true"));
  EXPECT_FALSE(control->destroyed());
}

// A window hidden to the tray has no way back once the host goes, so it comes back minimised.
TEST_F(LifecycleTest, WhenTheTrayHostGoesAHiddenMainWindowComesBackMinimised) {
  const std::string warning =
      "WARN dorvane_lib: tray: the tray host went while the main window was hidden: it is minimised to the task bar";
  hide_control(*control);
  app.clear_entries();

  // Losing the host is what starts the recovery; the test sends no event itself. Minimise comes
  // before show, so the window is already minimised when it becomes visible and does not take the
  // focus.
  app.set_tray_host(false);
  EXPECT_THAT(app.entries(), ElementsAre("control.set_skip_taskbar false", "control.minimize", "control.show"));
  EXPECT_TRUE(control->visible());
  EXPECT_TRUE(control->minimized());
  EXPECT_FALSE(control->skip_taskbar());
  EXPECT_FALSE(control->focused()) << "the window took the focus from what the host was doing";
  EXPECT_THAT(log_lines(), ElementsAre(warning));

  // Still without a host, or back with one: nothing more happens.
  hide_control(*control);
  app.clear_entries();
  // The host was gone already, so this is no new loss and the window hidden just above stays
  // hidden. A returning host does not bring it back either.
  app.set_tray_host(false);
  app.set_tray_host(true);
  EXPECT_THAT(app.entries(), IsEmpty());
  EXPECT_FALSE(control->visible());
  EXPECT_EQ(take_stderr(), "");
}

TEST_F(LifecycleTest, WhenTheTrayHostGoesAShownOrMissingMainWindowIsLeftAlone) {
  platform::RunEvent lost;
  lost.kind = platform::RunEvent::Kind::TrayHostLost;
  ASSERT_TRUE(control->minimize());
  app.clear_entries();
  // A minimised window still counts as visible, so it is left as it is. The event is sent
  // directly, which leaves the fake's own tray host setting out of the test.
  app.send_run_event(lost);
  EXPECT_THAT(app.entries(), IsEmpty());
  EXPECT_TRUE(control->minimized());

  platform::fake::FakeApp without_window(shell_context());
  // This application is made here and not by the fixture, so the handler has to be set before the
  // event is sent.
  without_window.set_run_event_handler(handle_run_event);
  without_window.send_run_event(lost);
  EXPECT_THAT(without_window.entries(), IsEmpty());

  hide_control(*control);
  app.clear_entries();
  app.fail("control.is_visible", "gone");
  // When visibility cannot be read, the window is treated as not to be touched: the failure is
  // reported and no step follows, although the window is in fact hidden. The case without a window
  // above prints nothing, as the single stderr line shows.
  app.send_run_event(lost);
  EXPECT_THAT(app.entries(), IsEmpty());
  EXPECT_THAT(log_lines(), IsEmpty());
  EXPECT_EQ(take_stderr(), "tray host lost: window.is_visible failed: gone\n");
}

TEST_F(LifecycleTest, AFailedStepWhileBringingTheHiddenWindowBackIsReportedAndTheRestStillRun) {
  const struct {
    const char* operation;
    const char* line;
  } cases[] = {
      {"control.set_skip_taskbar", "tray host lost: window.set_skip_taskbar failed: no bar\n"},
      {"control.minimize", "tray host lost: window.minimize failed: no bar\n"},
      {"control.show", "tray host lost: window.show failed: no bar\n"},
  };
  platform::RunEvent lost;
  lost.kind = platform::RunEvent::Kind::TrayHostLost;
  std::string expected;
  for (const auto& item : cases) {
    // Each pass has to hide the window again, because the one before brought it back and a visible
    // window is left alone. The failure is planted after this call: hide_control() uses
    // set_skip_taskbar too and would otherwise report a line of its own.
    hide_control(*control);
    app.clear_entries();
    app.fail(item.operation, "no bar");
    app.send_run_event(lost);
    app.clear_failure(item.operation);
    EXPECT_THAT(app.entries(), ElementsAre("control.set_skip_taskbar false", "control.minimize", "control.show"))
        << item.operation;
    expected += item.line;
  }
  EXPECT_EQ(take_stderr(), expected);
}

// Without a tray host the shortcut is the only way to quit; it keeps to quit protection.
TEST_F(LifecycleTest, QuitShortcutInTheMainWindowQuitsAsTheTrayQuitDoes) {
  control->on_window_event(
      [this](const platform::WindowEvent& event) { on_control_window_event(app, *control, event); });
  app.set_tray_host(false);

  QUIT_PROTECTED.store(true);
  control->send_window_event(platform::WindowEvent::Kind::QuitShortcut);
  // Under protection the shortcut shows the window first and then tells the page, so the user sees
  // whatever the page asks. No request_exit entry appears.
  EXPECT_THAT(app.entries(),
              ElementsAreArray(with_prefix(SHOW_CONTROL_ENTRIES, {"emit_to control quit-requested null"})));
  EXPECT_EQ(app.exit_code(), std::nullopt);
  EXPECT_THAT(delivered_names(control), ElementsAre("quit-requested null"));
  app.fail("emit_to", "page gone");
  // When the page cannot be told, the failure is only reported and the application keeps running.
  // A termination signal differs here: with the same failure it exits at once.
  control->send_window_event(platform::WindowEvent::Kind::QuitShortcut);
  EXPECT_EQ(take_stderr(), "quit shortcut: emit quit-requested failed: page gone\n");
  EXPECT_EQ(app.exit_code(), std::nullopt);

  QUIT_PROTECTED.store(false);
  app.clear_entries();
  // With protection off the same key goes straight to the exit, without showing the window or
  // sending anything to the page.
  control->send_window_event(platform::WindowEvent::Kind::QuitShortcut);
  EXPECT_THAT(app.entries(), ElementsAre("request_exit 0", "exit 0"));
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_THAT(log_lines(), ElementsAre("INFO dorvane_lib: shortcut: quit (protected=true)",
                                       "INFO dorvane_lib: shortcut: quit (protected=true)",
                                       "INFO dorvane_lib: shortcut: quit (protected=false)"));
}

TEST_F(LifecycleTest, ExitRequestGoesThroughWhileUnprotected) {
  // QUIT_PROTECTED is not stored here, so the result depends on it being false when the test
  // starts.
  app.request_exit(0);
  EXPECT_THAT(app.entries(), ElementsAre("request_exit 0", "exit 0"));
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_THAT(delivered_names(control), IsEmpty());
}

TEST_F(LifecycleTest, ExitRequestWhileProtectedIsCancelledAndAsksTheFrontEnd) {
  QUIT_PROTECTED.store(true);
  app.request_exit(0);

  // The nested calls give one flat list: the request, the show steps, the event to the page, then
  // "exit prevented". The last entry closes the list because the request is refused after the
  // handler has done its work.
  EXPECT_THAT(app.entries(),
              ElementsAreArray(with_prefix(
                  {"request_exit 0"},
                  with_prefix(SHOW_CONTROL_ENTRIES, {"emit_to control quit-requested null", "exit prevented"}))));
  EXPECT_EQ(app.exit_code(), std::nullopt);
  EXPECT_THAT(delivered_names(control), ElementsAre("quit-requested null"));

  app.fail("emit_to", "page gone");
  // The exit stays refused even if the page could not be told, so a failed emit cannot get past
  // protection on this path.
  app.request_exit(0);
  EXPECT_EQ(app.exit_code(), std::nullopt);
  EXPECT_EQ(take_stderr(), "exit-requested: emit quit-requested failed: page gone\n");
}

// Builds the event by which a signal reaches handle_run_event(); the number decides later whether
// a second signal may cut a release short.
platform::RunEvent termination_signal(int number) {
  platform::RunEvent event;
  event.kind = platform::RunEvent::Kind::TerminationSignal;
  event.signal_number = number;
  return event;
}

TEST_F(LifecycleTest, ASignalWhileUnprotectedExitsAtOnce) {
  // These are SIGTERM, SIGINT and SIGHUP by number. Each gets a new application, so the entries
  // and the exit code of one signal cannot satisfy the checks for the next.
  for (const int number : {15, 2, 1}) {
    platform::fake::FakeApp fresh{shell_context()};
    fresh.set_run_event_handler(handle_run_event);
    fresh.add_window("control");
    EXPECT_FALSE(fresh.send_run_event(termination_signal(number)));
    EXPECT_THAT(fresh.entries(), ElementsAre("request_exit 0", "exit 0")) << number;
    EXPECT_EQ(fresh.exit_code(), 0);
  }
}

TEST_F(LifecycleTest, TheFirstSignalWhileProtectedAsksToExitHostingAndForcesTheExitAtTheLimit) {
  QUIT_PROTECTED.store(true);
  app.send_run_event(termination_signal(15));
  EXPECT_THAT(delivered_names(control), ElementsAre(R"(quit-requested {"exitHosting":true})"));
  // The order matters: launches are refused before the page is told, and the limit is set once the
  // page has the request. The window is not shown, unlike for a quit from the tray or the
  // shortcut.
  EXPECT_THAT(app.entries(),
              ElementsAre("stop_taking_launches", "emit_to control quit-requested {\"exitHosting\":true}",
                          "run_on_main_thread_after 3000"));
  EXPECT_EQ(app.exit_code(), std::nullopt);

  // Protection still on: a plain exit request is refused as ever until the limit passes.
  app.request_exit(0);
  EXPECT_EQ(app.exit_code(), std::nullopt);
  // Drops what the release and the refused request have recorded, so the next list holds only what
  // the deferred task does.
  app.clear_entries();
  // The one pending task is the limit. It exits although QUIT_PROTECTED is still true, while the
  // plain request just before was refused.
  EXPECT_EQ(app.run_pending_tasks(), 1u);
  EXPECT_THAT(app.entries(), ElementsAre("request_exit 0", "exit 0"));
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_THAT(log_lines(), ElementsAre("INFO dorvane_lib: signal 15: quit (protected=true, signals received=1)",
                                       "WARN dorvane_lib: signal: hosting not released within 3000 ms; exiting"));
}

TEST_F(LifecycleTest, ASecondSignalExitsAtOnceDespiteProtection) {
  QUIT_PROTECTED.store(true);
  app.send_run_event(termination_signal(2));
  app.clear_entries();
  // The two signals need not be the same: SIGINT began the release and SIGTERM ends it, without
  // waiting for the limit.
  app.send_run_event(termination_signal(15));
  EXPECT_THAT(app.entries(), ElementsAre("request_exit 0", "exit 0"));
  EXPECT_EQ(app.exit_code(), 0);
}

// Signals sent together are read lowest number first: systemd's SIGTERM then SIGHUP arrive as
// SIGHUP then SIGTERM.
TEST_F(LifecycleTest, OnlyASecondSigtermOrSigintEndsTheReleaseAtOnce) {
  // The exit is immediate only if both signals are SIGTERM or SIGINT. A SIGHUP in either place
  // leaves the release running: SIGHUP then SIGTERM waits, while SIGTERM then SIGTERM exits.
  const struct {
    int first;
    int second;
    bool exits_at_once;
  } cases[] = {
      {SIGTERM, SIGHUP, false}, {SIGINT, SIGHUP, false},  {SIGHUP, SIGHUP, false}, {SIGHUP, SIGTERM, false},
      {SIGHUP, SIGINT, false},  {SIGTERM, SIGTERM, true}, {SIGINT, SIGTERM, true}, {SIGTERM, SIGINT, true},
  };
  for (const auto& item : cases) {
    platform::fake::FakeApp fresh{shell_context()};
    fresh.set_run_event_handler(handle_run_event);
    fresh.add_window("control");
    QUIT_PROTECTED.store(true);
    fresh.send_run_event(termination_signal(item.first));
    fresh.clear_entries();
    fresh.send_run_event(termination_signal(item.second));
    if (item.exits_at_once) {
      EXPECT_THAT(fresh.entries(), ElementsAre("request_exit 0", "exit 0")) << item.first << " " << item.second;
      EXPECT_EQ(fresh.exit_code(), 0);
    } else {
      EXPECT_THAT(fresh.entries(), IsEmpty()) << item.first << " " << item.second;
      EXPECT_EQ(fresh.exit_code(), std::nullopt);
      // One pending task after two signals means that the second neither removed the limit nor
      // added another.
      EXPECT_EQ(fresh.run_pending_tasks(), 1u) << "the limit still forces the exit";
      EXPECT_EQ(fresh.exit_code(), 0);
    }
  }
}

// Builds the event for the end of the desktop session; the kind of end decides whether a release
// is allowed or the exit is immediate.
platform::RunEvent desktop_end(platform::RunEvent::DesktopEnd end) {
  platform::RunEvent event;
  event.kind = platform::RunEvent::Kind::DesktopEnding;
  event.desktop_end = end;
  return event;
}

TEST_F(LifecycleTest, TheDesktopsEndWhileProtectedReleasesFirstAsASignalDoes) {
  using End = platform::RunEvent::DesktopEnd;
  const struct {
    End end;
    const char* line;
  } cases[] = {
      {End::Shutdown, "INFO dorvane_lib: desktop shutdown: quit (protected=true, signals received=1)"},
      {End::LogOut, "INFO dorvane_lib: desktop log-out: quit (protected=true, signals received=1)"},
  };
  for (const auto& item : cases) {
    platform::fake::FakeApp fresh{shell_context()};
    fresh.set_run_event_handler(handle_run_event);
    auto page = fresh.add_window("control");
    QUIT_PROTECTED.store(true);
    // Log lines from earlier cases are still in the list, so the test counts from here and expects
    // exactly one more.
    const auto logged_before = log_lines().size();
    fresh.send_run_event(desktop_end(item.end));
    EXPECT_THAT(delivered_names(page), ElementsAre(R"(quit-requested {"exitHosting":true})")) << item.line;
    EXPECT_THAT(fresh.entries(),
                ElementsAre("stop_taking_launches", "emit_to control quit-requested {\"exitHosting\":true}",
                            "run_on_main_thread_after 3000"));
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), logged_before + 1);
    // The desktop's end is counted like a signal, hence "signals received=1". The count is 1 again
    // in the second case, so it starts afresh with each application.
    EXPECT_EQ(lines.back(), item.line);
    EXPECT_EQ(fresh.exit_code(), std::nullopt);
    EXPECT_EQ(fresh.run_pending_tasks(), 1u);
    EXPECT_EQ(fresh.exit_code(), 0) << "forced at the limit";
  }
}

// The limit is chosen as the release begins: a start said to be in flight then is waited for
// longer, and what the page says later changes neither limit.
TEST_F(LifecycleTest, AReleaseBegunWhileAStartIsInFlightIsForcedAtTheLongerLimit) {
  using End = platform::RunEvent::DesktopEnd;
  // In the first five rows a start is in flight as the release begins, which gives 8000 ms; in the
  // last two it is reported only afterwards, which leaves 3000 ms. The value stored after the
  // first event is there to show that it has no effect.
  const struct {
    platform::RunEvent first;
    bool in_flight_at_first;
    bool in_flight_after;
    long long limit_ms;
  } cases[] = {
      {termination_signal(SIGTERM), true, false, 8000},  {termination_signal(SIGINT), true, true, 8000},
      {termination_signal(SIGHUP), true, false, 8000},   {desktop_end(End::Shutdown), true, false, 8000},
      {desktop_end(End::LogOut), true, false, 8000},     {termination_signal(SIGTERM), false, true, 3000},
      {desktop_end(End::LogOut), false, true, 3000},
  };
  for (const auto& item : cases) {
    platform::fake::FakeApp fresh{shell_context()};
    fresh.set_run_event_handler(handle_run_event);
    fresh.add_window("control");
    QUIT_PROTECTED.store(true);
    // Must be stored before the event is sent, since the limit is chosen while that event is
    // handled.
    START_IN_FLIGHT.store(item.in_flight_at_first);
    const auto logged_before = log_lines().size();
    fresh.send_run_event(item.first);
    START_IN_FLIGHT.store(item.in_flight_after);
    const std::string deadline = "run_on_main_thread_after " + std::to_string(item.limit_ms);
    EXPECT_THAT(fresh.entries(),
                ElementsAre("stop_taking_launches", "emit_to control quit-requested {\"exitHosting\":true}", deadline));
    // A SIGHUP after the first leaves the release running under the limit already set.
    fresh.clear_entries();
    fresh.send_run_event(termination_signal(SIGHUP));
    EXPECT_THAT(fresh.entries(), IsEmpty()) << deadline;
    EXPECT_EQ(fresh.exit_code(), std::nullopt);
    EXPECT_EQ(fresh.run_pending_tasks(), 1u);
    EXPECT_EQ(fresh.exit_code(), 0);
    const auto lines = log_lines();
    // Three lines per case: one for the event that begins the release, one for the SIGHUP during
    // it, and the warning when the limit forces the exit.
    ASSERT_EQ(lines.size(), logged_before + 3);
    EXPECT_EQ(lines.back(),
              "WARN dorvane_lib: signal: hosting not released within " + std::to_string(item.limit_ms) + " ms; exiting");
  }
}

TEST_F(LifecycleTest, AfterTheDesktopsEndAnotherEndOrASignalWaitsForTheReleaseWhileAStopEndsIt) {
  using End = platform::RunEvent::DesktopEnd;
  // What began the release matters. After a log-out even SIGTERM waits, although a SIGTERM
  // following another SIGTERM exits at once; of these events only Stop cuts the release short.
  const struct {
    platform::RunEvent second;
    bool exits_at_once;
  } cases[] = {
      {desktop_end(End::Shutdown), false},
      {desktop_end(End::LogOut), false},
      {desktop_end(End::Stop), true},
      {termination_signal(SIGTERM), false},
      {termination_signal(SIGHUP), false},
  };
  for (const auto& item : cases) {
    platform::fake::FakeApp fresh{shell_context()};
    fresh.set_run_event_handler(handle_run_event);
    fresh.add_window("control");
    QUIT_PROTECTED.store(true);
    fresh.send_run_event(desktop_end(End::LogOut));
    fresh.clear_entries();
    fresh.send_run_event(item.second);
    if (item.exits_at_once) {
      EXPECT_THAT(fresh.entries(), ElementsAre("request_exit 0", "exit 0"));
    } else {
      EXPECT_THAT(fresh.entries(), IsEmpty());
      EXPECT_EQ(fresh.exit_code(), std::nullopt);
    }
  }
}

TEST_F(LifecycleTest, TheDesktopsStopOrAnEndWhileUnprotectedExitsAtOnce) {
  using End = platform::RunEvent::DesktopEnd;
  // Stop is listed with protection both on and off because it ignores it. Shutdown and LogOut exit
  // at once only when unprotected; protected, they begin a release.
  const struct {
    End end;
    bool is_protected;
  } cases[] = {{End::Stop, true}, {End::Stop, false}, {End::Shutdown, false}, {End::LogOut, false}};
  for (const auto& item : cases) {
    platform::fake::FakeApp fresh{shell_context()};
    fresh.set_run_event_handler(handle_run_event);
    fresh.add_window("control");
    QUIT_PROTECTED.store(item.is_protected);
    fresh.send_run_event(desktop_end(item.end));
    EXPECT_THAT(fresh.entries(), ElementsAre("request_exit 0", "exit 0"));
    EXPECT_EQ(fresh.exit_code(), 0);
  }
}

TEST_F(LifecycleTest, ASignalWhosePageCannotBeToldExitsAtOnce) {
  QUIT_PROTECTED.store(true);
  app.fail("emit_to", "page gone");
  // With no page to release the hosting, waiting for the limit would gain nothing: the exit comes
  // at once despite protection, and the failure is still reported.
  app.send_run_event(termination_signal(15));
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_EQ(take_stderr(), "signal: emit quit-requested failed: page gone\n");
}

TEST_F(LifecycleTest, ReopenShowsTheMainWindowAndOtherRunEventsDoNothing) {
  platform::RunEvent reopen;
  reopen.kind = platform::RunEvent::Kind::Reopen;
  // The window is shown even when the event says that others are visible, so this field does not
  // hold back the show steps.
  reopen.has_visible_windows = true;
  EXPECT_FALSE(app.send_run_event(reopen));
  EXPECT_THAT(app.entries(), ElementsAreArray(SHOW_CONTROL_ENTRIES));

  app.clear_entries();
  // Exit is among the kinds that must do nothing: by then there is no step left for the handler to
  // take.
  for (auto kind : {platform::RunEvent::Kind::Ready, platform::RunEvent::Kind::Exit, platform::RunEvent::Kind::Other}) {
    platform::RunEvent event;
    event.kind = kind;
    EXPECT_FALSE(app.send_run_event(event));
  }
  EXPECT_THAT(app.entries(), IsEmpty());
}

TEST_F(LifecycleTest, TrayOpenLogsAndShows) {
  handle_tray_menu_event(app, "open");
  EXPECT_THAT(app.entries(), ElementsAreArray(SHOW_CONTROL_ENTRIES));
  EXPECT_THAT(log_lines(), ElementsAre("INFO dorvane_lib: tray: open"));
}

TEST_F(LifecycleTest, TraySettingsShowsAndSendsOpenSettingsOnce) {
  handle_tray_menu_event(app, "settings");
  // The event follows the show steps, so the window is already up when the page is asked to open
  // its settings.
  EXPECT_THAT(app.entries(),
              ElementsAreArray(with_prefix(SHOW_CONTROL_ENTRIES, {"emit_to control open-settings null"})));
  EXPECT_THAT(delivered_names(control), ElementsAre("open-settings null"));
  EXPECT_THAT(log_lines(), ElementsAre("INFO dorvane_lib: tray: settings"));

  app.fail("emit_to", "page gone");
  handle_tray_menu_event(app, "settings");
  EXPECT_EQ(take_stderr(), "tray settings: emit open-settings failed: page gone\n");
}

TEST_F(LifecycleTest, TrayQuitWhileUnprotectedExitsWithStatusZero) {
  handle_tray_menu_event(app, "quit");
  EXPECT_THAT(app.entries(), ElementsAre("request_exit 0", "exit 0"));
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_THAT(log_lines(), ElementsAre("INFO dorvane_lib: tray: quit (protected=false)"));
}

TEST_F(LifecycleTest, TrayQuitWhileProtectedMakesNoExitRequest) {
  QUIT_PROTECTED.store(true);
  handle_tray_menu_event(app, "quit");

  // Under protection the tray asks the page directly. There is neither "request_exit 0" nor "exit
  // prevented" in the list, unlike when an exit request is made and refused.
  EXPECT_THAT(app.entries(),
              ElementsAreArray(with_prefix(SHOW_CONTROL_ENTRIES, {"emit_to control quit-requested null"})));
  EXPECT_EQ(app.exit_code(), std::nullopt);
  EXPECT_THAT(delivered_names(control), ElementsAre("quit-requested null"));
  EXPECT_THAT(log_lines(), ElementsAre("INFO dorvane_lib: tray: quit (protected=true)"));

  app.fail("emit_to", "page gone");
  handle_tray_menu_event(app, "quit");
  EXPECT_EQ(take_stderr(), "tray quit: emit quit-requested failed: page gone\n");
}

TEST_F(LifecycleTest, UnknownTrayItemsDoNothing) {
  // Item ids are compared exactly: a capital letter, a trailing space or an empty id matches
  // nothing, and an unmatched id is not even logged.
  for (const char* id : {"Open", "open ", "", "close"}) handle_tray_menu_event(app, id);
  EXPECT_THAT(app.entries(), IsEmpty());
  EXPECT_THAT(log_lines(), IsEmpty());
}

TEST_F(LifecycleTest, OnlyTheReleaseOfALeftClickShowsTheMainWindow) {
  // Each row after the first differs from it in one field: the state, then the button, then the
  // kind. Acting on the release alone means that the press and release of one click show the
  // window once.
  const struct {
    Event event;
    bool shows;
  } cases[] = {
      {{Event::Kind::Click, Event::Button::Left, Event::ButtonState::Up}, true},
      {{Event::Kind::Click, Event::Button::Left, Event::ButtonState::Down}, false},
      {{Event::Kind::Click, Event::Button::Right, Event::ButtonState::Up}, false},
      {{Event::Kind::Click, Event::Button::Middle, Event::ButtonState::Up}, false},
      {{Event::Kind::DoubleClick, Event::Button::Left, Event::ButtonState::Up}, false},
      {{Event::Kind::Enter, Event::Button::Left, Event::ButtonState::Up}, false},
      {{Event::Kind::Move, Event::Button::Left, Event::ButtonState::Up}, false},
      {{Event::Kind::Leave, Event::Button::Left, Event::ButtonState::Up}, false},
  };
  for (const auto& item : cases) {
    app.clear_entries();
    handle_tray_icon_event(app, item.event);
    EXPECT_EQ(app.entries(), item.shows ? SHOW_CONTROL_ENTRIES : std::vector<std::string>{})
        << static_cast<int>(item.event.kind) << "/" << static_cast<int>(item.event.button) << "/"
        << static_cast<int>(item.event.state);
  }
}

TEST_F(LifecycleTest, SecondInstanceShowsTheMainWindowWhateverItsArguments) {
  // The arguments and the directory are passed on but not acted upon: "--quit" shows the window
  // like any other launch and sets no exit code.
  on_second_instance(app, {"dorvane", "--quit", "file.txt"}, "/elsewhere");
  EXPECT_THAT(app.entries(), ElementsAreArray(SHOW_CONTROL_ENTRIES));
  EXPECT_EQ(app.exit_code(), std::nullopt);
}

// Once a release has begun the exit is certain: launches are no longer taken, and a hand-over
// that still arrives leaves the window alone, whatever ends the release.
TEST_F(LifecycleTest, AReleaseStopsTakingLaunchesAndALaunchMeanwhileDoesNotShowTheWindow) {
  using End = platform::RunEvent::DesktopEnd;
  const struct {
    platform::RunEvent first;
    const char* name;
  } cases[] = {
      {termination_signal(SIGTERM), "SIGTERM"}, {termination_signal(SIGINT), "SIGINT"},
      {termination_signal(SIGHUP), "SIGHUP"},   {desktop_end(End::Shutdown), "shutdown"},
      {desktop_end(End::LogOut), "log-out"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    platform::fake::FakeApp fresh{shell_context()};
    fresh.set_run_event_handler(handle_run_event);
    auto page = fresh.add_window("control");
    // The window starts hidden, so visible() staying false further down proves that the launch did
    // not bring it up.
    ASSERT_TRUE(page->hide());
    QUIT_PROTECTED.store(true);
    fresh.clear_entries();
    fresh.send_run_event(item.first);
    // Stops the test here if nothing was recorded, because front() on an empty list is undefined.
    ASSERT_FALSE(fresh.entries().empty());
    EXPECT_EQ(fresh.entries().front(), "stop_taking_launches");
    fresh.clear_entries();

    on_second_instance(fresh, {"dorvane"}, "/");
    EXPECT_THAT(fresh.entries(), IsEmpty());
    EXPECT_FALSE(page->visible());
    EXPECT_EQ(log_lines().back(),
              "INFO dorvane_lib: second instance: the application is ending; the window is not shown");
    // The refused launch leaves the release as it was: its limit is still the one pending task and
    // still ends in the exit.
    EXPECT_EQ(fresh.run_pending_tasks(), 1u);
    EXPECT_EQ(fresh.exit_code(), 0) << "the release still ends in the exit";
  }
}

}  // namespace
}  // namespace dorvane_lib::testing
