/*
 * Runs setup_app against a fake application and checks what it recorded, logged and wrote to
 * standard error. The fixture first makes a log directory and starts the overlay server on a free
 * port, so setup meets a running server and logs that 4984 is not in use. Several tests then clear
 * the recorded entries and act on the tray, the window or a command to see that the handlers work.
 * The failure tests show which steps are essential: a failed menu or tray ends setup with its
 * error, while trouble with the logs, the overlay server or the main window is only reported.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "keychain/store.hpp"
#include "lib/commands.hpp"
#include "lib/setup.hpp"
#include "overlay_server/app_asset_source.hpp"
#include "overlay_server/lifecycle.hpp"
#include "schedule_alarm/alarm_thread.hpp"
#include "shell_fixture.hpp"
#include "support/scoped_env.hpp"

namespace dorvane_lib::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

class SetupTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // One directory per test: CTest runs this suite's tests as parallel processes.
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "setup-logs-XXXXXX").string();
    // A failed ASSERT in SetUp makes the test framework skip the test body, so no test runs
    // without its directory.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    log_dir_ = pattern;
    app.set_app_log_dir(log_dir_);
    // The process-wide overlay server, started first on a free port: the setup hook's start on
    // 4984 then only hands it the preferred port and the asset source.
    ASSERT_TRUE(overlay_server::start_obs_server(0, nullptr));
  }
  void TearDown() override {
    std::filesystem::remove_all(log_dir_);
    ShellTest::TearDown();
  }

  std::filesystem::path log_dir_;
};

TEST_F(SetupTest, RunsItsStepsInOrder) {
  ASSERT_TRUE(setup_app(app));

  // The whole list is compared, so an extra call fails as well as a missing or misplaced one.
  // Items come before the menu that holds them, and the menu before the tray.
  EXPECT_THAT(app.entries(),
              ElementsAre("app_log_dir", "menu.create_item open", "menu.create_item settings", "menu.create_item quit",
                          "menu.create open,settings,quit", "tray.build", "control.maximize"));
  // The fixture's server listens on a free port, not on the preferred one.
  const auto port = overlay_server::get_server_info()->port;
  EXPECT_THAT(log_lines(), ElementsAre("INFO dorvane_lib: startup: Dorvane launching",
                                       "WARN dorvane_lib: setup: OBS server listens on port " + std::to_string(port) +
                                           ": port 4984 was taken, so browser sources set to it will not connect"));
  EXPECT_EQ(take_stderr(), "");
}

TEST_F(SetupTest, BuildsTheTrayWithItsThreeItemsAndTheTemplateGlyph) {
  ASSERT_TRUE(setup_app(app));
  auto tray = app.tray();
  ASSERT_TRUE(tray.has_value());

  std::vector<std::string> items;
  for (const auto& item : tray->menu.items) {
    EXPECT_TRUE(item.enabled) << item.id;
    EXPECT_EQ(item.accelerator, std::nullopt) << item.id;
    items.push_back(item.id + "=" + item.label);
  }
  EXPECT_THAT(items, ElementsAre("open=Open", "settings=Settings\xE2\x80\xA6", "quit=Quit"));
  EXPECT_EQ(tray->tooltip, "Dorvane");
  EXPECT_TRUE(tray->icon_is_template);
  EXPECT_FALSE(tray->menu_on_left_click);

  // 32 x 32 pixels of four bytes, red, green, blue and alpha, make 4096 bytes, or the 1024 pixels
  // of the loop below.
  ASSERT_EQ(tray->icon.width, 32u);
  ASSERT_EQ(tray->icon.height, 32u);
  ASSERT_EQ(tray->icon.pixels.size(), 4096u);
  std::set<std::uint8_t> alphas;
  for (std::size_t pixel = 0; pixel < 1024; ++pixel) {
    const auto* rgba = &tray->icon.pixels[pixel * 4];
    // The OR of the three colours is zero only when each of them is zero; the shape is carried by
    // alpha alone.
    ASSERT_EQ(rgba[0] | rgba[1] | rgba[2], 0) << "pixel " << pixel << " is not black";
    alphas.insert(rgba[3]);
  }
  EXPECT_TRUE(alphas.contains(0));
  EXPECT_TRUE(alphas.contains(255));
  // With 0 and 255 both present, a third value must lie between them.
  EXPECT_GT(alphas.size(), 2u) << "edges should be partly transparent";
}

TEST_F(SetupTest, TrayHandlersAreWiredToTheMenuAndTheIcon) {
  ASSERT_TRUE(setup_app(app));
  // Drops what setup itself recorded, so the checks below see only the effects of the clicks.
  app.clear_entries();

  app.click_tray(platform::TrayIconEvent::Button::Right);
  EXPECT_THAT(app.entries(), IsEmpty());
  app.click_tray(platform::TrayIconEvent::Button::Left);
  // Taken once, so that both iterators passed to std::count belong to the same list.
  const auto entries = app.entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "control.show"), 1);

  app.clear_entries();
  app.choose_tray_item("settings");
  EXPECT_THAT(app.entries(), Contains("emit_to control open-settings null"));
}

TEST_F(SetupTest, TheMainWindowHidesInsteadOfClosing) {
  ASSERT_TRUE(setup_app(app));
  app.clear_entries();

  // Closing reports success even though the window stays: it is hidden, leaves the taskbar and can
  // still be found by its label.
  ASSERT_TRUE(control->close());

  EXPECT_FALSE(control->destroyed());
  EXPECT_FALSE(control->visible());
  EXPECT_TRUE(control->skip_taskbar());
  EXPECT_EQ(app.window("control"), control);
}

TEST_F(SetupTest, AFailedTrayCreationEndsSetupWithItsError) {
  for (const char* operation : {"menu.create_item", "menu.create", "tray.build"}) {
    // A new application for each step, so exactly one operation fails per round. The log directory
    // is asked for before the tray is built, while the maximise and the close handler must not be
    // reached.
    platform::fake::FakeApp failing(shell_context());
    auto window = failing.add_window("control");
    failing.fail(operation, "no status area");

    auto status = setup_app(failing);

    ASSERT_FALSE(status) << operation;
    EXPECT_EQ(status.error(), "no status area");
    EXPECT_THAT(failing.entries(), Contains("app_log_dir")) << operation;
    EXPECT_THAT(failing.entries(), Not(Contains("control.maximize"))) << operation;
    EXPECT_FALSE(window->has_event_handler()) << operation;
  }
}

TEST_F(SetupTest, AMissingMainWindowIsReportedAndSetupGoesOn) {
  // No window is added, so looking up "control" finds nothing; the tray does not depend on it and
  // setup still succeeds.
  platform::fake::FakeApp without_window(shell_context());
  without_window.set_app_log_dir(log_dir_);

  EXPECT_TRUE(setup_app(without_window));
  EXPECT_EQ(take_stderr(), "setup: control window not found\n");
}

TEST_F(SetupTest, AFailedMaximiseIsReportedAndTheCloseHandlerIsStillInstalled) {
  app.fail("control.maximize", "tiling manager");

  ASSERT_TRUE(setup_app(app));

  EXPECT_EQ(take_stderr(), "setup: window.maximize failed: tiling manager\n");
  EXPECT_TRUE(control->send_close_request());
}

TEST_F(SetupTest, LogDirectoryFailuresAreWarningsAndSetupGoesOn) {
  // Two different failures: here no directory is known at all, below one is known but does not
  // exist. Both go to the log, unlike the window failures, which go to standard error.
  app.fail("app_log_dir", "no home");
  ASSERT_TRUE(setup_app(app));

  platform::fake::FakeApp missing_dir(shell_context());
  missing_dir.add_window("control");
  missing_dir.set_app_log_dir(log_dir_ / "absent");
  ASSERT_TRUE(setup_app(missing_dir));

  // Each run also warns that the overlay server is not on 4984 (the fixture's server is elsewhere).
  const auto lines = log_lines();
  // Three lines per run: the launch at 0 and 3, the failure at 1 and 4, the port warning at 2 and
  // 5. The first run has no line about pruning, since there is no directory to prune.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "WARN dorvane_lib: setup: app_log_dir failed: no home");
  EXPECT_EQ(lines[4], "WARN dorvane_lib: prune_old_logs: read_dir(\"" + (log_dir_ / "absent").string() +
                          "\") failed: No such file or directory");
  EXPECT_THAT(missing_dir.entries(), Contains("tray.build"));
}

TEST_F(SetupTest, HandsTheOverlayServerTheApplicationsAssets) {
  ASSERT_TRUE(setup_app(app));

  auto shared = overlay_server::obs_runtime().shared();
  ASSERT_NE(shared, nullptr);
  support::PoisonGuard guard(shared->mutex);
  // The cast gives null for a missing source as well as for one of another type, so this one check
  // covers both.
  EXPECT_NE(dynamic_cast<const overlay_server::AppAssetSource*>(shared->state.assets.get()), nullptr);
}

// The LAN token in use is the one in the secret store, and switching LAN mode off removes it.
TEST_F(SetupTest, KeepsTheLanTokenInTheSecretStore) {
  // Set before setup and before the first keychain call, and kept until the test ends.
  test_support::ScopedEnv memory_store("OVERLAY_KEYCHAIN_MEMORY", "1");
  ASSERT_TRUE(setup_app(app));
  const std::string& service = app.context().identity.identifier;

  auto lan = overlay_server::set_lan_mode(true);
  ASSERT_TRUE(lan) << lan.error();
  // Written on the keychain queue.
  ASSERT_TRUE(keychain_queue().drain(std::chrono::seconds(10)));
  auto stored = keychain::keychain_get(service, LAN_TOKEN_KEY);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, lan->lan_token);

  ASSERT_TRUE(overlay_server::set_lan_mode(false));
  // The removal is queued like the write; reading without this wait could still find the old
  // token.
  ASSERT_TRUE(keychain_queue().drain(std::chrono::seconds(10)));
  stored = keychain::keychain_get(service, LAN_TOKEN_KEY);
  ASSERT_TRUE(stored) << stored.error();
  // A key that is not there is read successfully as an empty value, not as an error.
  EXPECT_EQ(*stored, std::nullopt);
}

TEST_F(SetupTest, AnOverlayServerFailureIsReportedAndSetupGoesOn) {
  overlay_server::obs_runtime().mutex().set_poisoned(true);
  auto status = setup_app(app);
  // Cleared before the first ASSERT, because the runtime is shared by the whole process and an
  // early exit would leave it poisoned for later tests.
  overlay_server::obs_runtime().mutex().set_poisoned(false);

  ASSERT_TRUE(status);
  EXPECT_EQ(take_stderr(), "setup: OBS server start failed: obs runtime lock poisoned\n");
  // The alarm state is there, so setup went past the failed server start.
  EXPECT_NE(app.state<schedule_alarm::ScheduleAlarms>(), nullptr);
}

// The alarm state reaches set_schedule_alarms, and a due alarm rings on the alarm thread,
// which queues the steps of show_control to the main thread.
TEST_F(SetupTest, RegistersTheAlarmStateAndStartsTheAlarmThread) {
  ASSERT_TRUE(setup_app(app));
  ASSERT_NE(app.state<schedule_alarm::ScheduleAlarms>(), nullptr);
  app.clear_entries();

  bool answered_ok = false;
  platform::Invoke call(
      "set_schedule_alarms", control,
      {{"group", "sessions"},
       {"alarms", platform::Json::array({{{"id", "a1"}, {"fireAtMs", 0}, {"title", "T"}, {"body", "B"}}})}},
      [&answered_ok](bool ok, const platform::Json&) { answered_ok = ok; });
  ASSERT_TRUE(handle_command(app, call));
  // Nothing waits for the answer, so it has to be given before handle_command returns.
  EXPECT_TRUE(answered_ok);

  const std::string rang = R"(emit_to control schedule-alarm {"group":"sessions","id":"a1"})";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The ring comes from another thread, so the entries are polled every 5 ms. The loop ends at the
  // first match; after 5 s it gives up and the check below fails with the recorded list.
  while (!::testing::Matches(Contains(rang))(app.entries()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_THAT(app.entries(), Contains(rang));
  // Must come before run_pending_tasks: it shows that the alarm thread only queued the window
  // steps and did not run them itself.
  EXPECT_THAT(app.entries(), Not(Contains("control.show")));
  app.run_pending_tasks();
  EXPECT_THAT(app.entries(), Contains("control.show"));
}

}  // namespace
}  // namespace dorvane_lib::testing
