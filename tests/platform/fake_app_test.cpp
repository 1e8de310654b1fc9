/*
 * Puts the in-memory application through window, event, tray and exit calls and checks what comes
 * back: results, delivered events and a text log of the calls. Each test builds its own FakeApp,
 * so log entries and injected failures do not carry over between tests. Windows log into the same
 * list as their application, which lets one comparison check the order across both. Work posted
 * from another thread waits in a queue until the test runs it, so threads are joined before that
 * queue is examined.
 */
#include "platform/fake/fake_app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/bridge.hpp"

namespace dorvane_lib::platform::fake {
namespace {

using ::testing::ElementsAre;

TEST(FakeApp, RecordsCallsInOrderAndInjectsFailures) {
  FakeApp app;
  auto control = app.add_window("control");
  // The key is the text the log uses for this call, label and method. The failing call is logged
  // too, which is why control.show stands twice in the expected entries.
  app.fail("control.show", "boom");
  EXPECT_EQ(control->show().error(), "boom");
  EXPECT_TRUE(control->set_skip_taskbar(false));
  EXPECT_TRUE(app.emit_to("control", "quit-requested", nullptr));
  EXPECT_TRUE(app.notify({"Schedule", "Starts soon"}));
  app.clear_failure("control.show");
  EXPECT_TRUE(control->show());
  EXPECT_THAT(app.entries(),
              ElementsAre("control.show", "control.set_skip_taskbar false", "emit_to control quit-requested null",
                          "notify Schedule|Starts soon", "control.show"));
  EXPECT_EQ(control->delivered_events().at(0).name, "quit-requested");
}

TEST(FakeApp, ExitRequestGoesThroughTheRunEventHandler) {
  FakeApp app;
  bool protect = true;
  // The handler captures protect by reference, so the same handler vetoes the first request and
  // lets the second through.
  app.set_run_event_handler([&](App&, RunEvent& event) {
    if (event.kind == RunEvent::Kind::ExitRequested && protect) event.prevent_exit();
  });
  app.request_exit(0);
  EXPECT_EQ(app.exit_code(), std::nullopt);
  protect = false;
  app.request_exit(0);
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_THAT(app.entries(), ElementsAre("request_exit 0", "exit prevented", "request_exit 0", "exit 0"));
}

TEST(FakeApp, OtherThreadsQueueToTheMainThread) {
  FakeApp app;
  auto control = app.add_window("control");
  bool ran_on_main = false;
  std::thread worker([&] {
    EXPECT_FALSE(app.on_main_thread());
    EXPECT_TRUE(app.run_on_main_thread([&] { ran_on_main = app.on_main_thread(); }));
    // An exit requested off the main thread is queued like any other task: with the lambda above
    // that makes two, and the exit code stays unset until they run.
    app.request_exit(3);
  });
  worker.join();
  EXPECT_EQ(app.pending_task_count(), 2u);
  EXPECT_EQ(app.exit_code(), std::nullopt);
  EXPECT_EQ(app.run_pending_tasks(), 2u);
  EXPECT_TRUE(ran_on_main);
  EXPECT_EQ(app.exit_code(), 3);

  app.simulate_off_main_thread(true);
  EXPECT_FALSE(app.on_main_thread());
  app.fail("run_on_main_thread", "loop gone");
  EXPECT_EQ(app.run_on_main_thread([] {}).error(), "loop gone");
}

TEST(FakeApp, WindowCloseRequestsAndTrayClicks) {
  FakeApp app;
  auto control = app.add_window("control");
  auto overlay = app.add_window("ov-1");
  control->on_window_event([&](const WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::CloseRequested) event.prevent_close();
  });
  // The result tells whether a handler prevented the close: control has one that does, overlay has
  // none.
  EXPECT_TRUE(control->send_close_request());
  EXPECT_FALSE(overlay->send_close_request());

  // Success here does not mean the window has gone. The handler keeps control alive, while overlay
  // is destroyed and can no longer be looked up.
  EXPECT_TRUE(control->close());
  EXPECT_NE(app.window("control"), nullptr);
  EXPECT_TRUE(overlay->close());
  EXPECT_TRUE(overlay->destroyed());
  EXPECT_EQ(app.get_webview_window("ov-1"), nullptr);
  EXPECT_EQ(control->delivered_events().at(0).payload, (Json{{"label", "ov-1"}}));

  std::vector<std::string> seen;
  TrayConfig tray;
  tray.on_menu_event = [&](const std::string& id) { seen.push_back("menu " + id); };
  tray.on_icon_event = [&](const TrayIconEvent& event) {
    seen.push_back(event.state == TrayIconEvent::ButtonState::Up ? "up" : "down");
  };
  EXPECT_TRUE(app.build_tray(std::move(tray)));
  app.click_tray();
  app.choose_tray_item("quit");
  EXPECT_THAT(seen, ElementsAre("down", "up", "menu quit"));
}

// The rules of the shared layer, which every backend gets: nothing reaches the backend (and so
// nothing is recorded) when one is broken.
TEST(FakeApp, WindowCreationRefusesALabelInUseAndBothCreationsRefuseOtherThreads) {
  FakeApp app;
  app.add_window("control");
  app.add_window("ov-plain", false);
  WindowConfig overlay;
  overlay.url = "index.html";
  for (const char* taken : {"control", "ov-plain"}) {
    overlay.label = taken;
    EXPECT_EQ(app.create_webview_window(overlay).error(), duplicate_label_error(taken));
  }
  overlay.label = "ov-1";
  ASSERT_TRUE(app.create_webview_window(overlay).ok());
  EXPECT_EQ(app.create_webview_window(overlay).error(), duplicate_label_error("ov-1"));
  // Four creations were tried and one is logged: the refused ones leave no entry.
  EXPECT_THAT(app.entries(), ElementsAre("create_webview_window ov-1 index.html"));

  app.clear_entries();
  overlay.label = "ov-2";
  std::thread worker([&] {
    EXPECT_EQ(app.create_webview_window(overlay).error(), "create_webview_window must be called on the main thread");
    EXPECT_EQ(app.build_tray(TrayConfig{}).error(), "build_tray must be called on the main thread");
  });
  worker.join();
  // The refusal is checked from a real second thread above and from a simulated one here; both
  // must give the same wording.
  app.simulate_off_main_thread(true);
  EXPECT_EQ(app.create_webview_window(overlay).error(), main_thread_only_error("create_webview_window"));
  EXPECT_EQ(app.build_tray(TrayConfig{}).error(), main_thread_only_error("build_tray"));
  EXPECT_THAT(app.entries(), ::testing::IsEmpty());
  EXPECT_EQ(app.window("ov-2"), nullptr);
  EXPECT_EQ(app.tray(), std::nullopt);
}

TEST(FakeApp, ConcurrentCallsAreAllRecorded) {
  FakeApp app;
  auto control = app.add_window("control");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        (void)control->show();
        (void)app.emit_all("tick", i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads x 200 rounds x 2 calls make 1600 entries. Only emit_all delivers an event, hence
  // 800.
  EXPECT_EQ(app.entries().size(), 1600u);
  EXPECT_EQ(control->delivered_events().size(), 800u);
}

}  // namespace
}  // namespace dorvane_lib::platform::fake
