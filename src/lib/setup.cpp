#include "lib/setup.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "keychain/native_backend.hpp"
#include "keychain/store.hpp"
#include "lib/commands.hpp"
#include "lib/lifecycle.hpp"
#include "lib/tray_glyph.hpp"
#include "overlay_server/app_asset_source.hpp"
#include "overlay_server/lifecycle.hpp"
#include "schedule_alarm/alarm_thread.hpp"
#include "schedule_alarm/ring.hpp"
#include "support/log.hpp"

namespace dorvane_lib {

namespace {

constexpr const char* LOG_TARGET = "dorvane_lib";
constexpr const char* TRAY_ID = "dorvane-tray";

// Seconds and nanoseconds since the epoch, compared as a pair so that far-future times cannot
// overflow a nanosecond count.
using Stamp = std::pair<std::int64_t, std::int64_t>;

Stamp to_stamp(std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return {seconds.count(), nanoseconds.count()};
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

Status build_tray(platform::App& app) {
  static const platform::MenuItem MENU[] = {
      {"open", "Open", true, std::nullopt},
      {"settings", "Settings\u2026", true, std::nullopt},
      {"quit", "Quit", true, std::nullopt},
  };
  std::vector<platform::MenuItem> items;
  for (const auto& wanted : MENU) {
    auto item = app.create_menu_item(wanted);
    if (!item) return make_error(item.error());
    items.push_back(std::move(*item));
  }
  auto menu = app.create_menu(items);
  if (!menu) return make_error(menu.error());

  platform::TrayConfig tray;
  tray.id = TRAY_ID;
  tray.icon = tray_glyph();
  tray.icon_is_template = true;
  tray.tooltip = app.context().identity.product_name;
  tray.menu = std::move(*menu);
  tray.menu_on_left_click = false;
  tray.on_menu_event = [&app](const std::string& item_id) { handle_tray_menu_event(app, item_id); };
  tray.on_icon_event = [&app](const platform::TrayIconEvent& event) { handle_tray_icon_event(app, event); };
  return app.build_tray(std::move(tray));
}

void set_up_control_window(platform::App& app) {
  auto window = get_control_window(app);
  if (!window) {
    eprintln("setup: control window not found");
    return;
  }
  if (auto status = window->maximize(); !status) eprintln("setup: window.maximize failed: {}", status.error());
  // A weak handle: the window owns its handler, and the backend keeps the window alive.
  window->on_window_event([&app, handle = std::weak_ptr<platform::Window>(window)](const platform::WindowEvent& event) {
    if (auto window = handle.lock()) on_control_window_event(app, *window, event);
  });
}

}  // namespace

int unlink_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

Result<std::vector<ListedEntry>> list_directory(const std::filesystem::path& dir) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return make_error(errno_text(errno));
  std::vector<ListedEntry> entries;
  for (;;) {
    const long before = ::telldir(stream);
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno == 0) break;
      entries.push_back(make_error(errno_text(errno)));
      if (::telldir(stream) == before) break;
      continue;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back(dir / name);
  }
  ::closedir(stream);
  return entries;
}

void prune_old_logs(const std::filesystem::path& dir, std::chrono::system_clock::time_point now, const WarnLog& warn,
                    const RemoveFile& remove, const ListDirectory& list) {
  const Stamp now_stamp = to_stamp(now);
  const Stamp cutoff{now_stamp.first - LOG_MAX_AGE.count(), now_stamp.second};

  auto entries = list(dir);
  if (!entries) {
    warn(support::format("prune_old_logs: read_dir({:?}) failed: {}", dir, entries.error()));
    return;
  }
  for (const auto& entry : *entries) {
    if (!entry) continue;
    const std::filesystem::path& path = *entry;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const Stamp modified{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    if (modified >= cutoff) continue;  // includes every time after `now`
    if (const int failure = remove(path); failure != 0) {
      warn(support::format("prune_old_logs: remove_file({:?}) failed: {}", path, errno_text(failure)));
    }
  }
}

Status setup_app(platform::App& app) {
  log_info(LOG_TARGET, "startup: {} launching", app.context().identity.product_name);

  auto log_dir = app.app_log_dir();
  if (!log_dir) {
    log_warn(LOG_TARGET, "setup: app_log_dir failed: {}", log_dir.error());
  } else {
    prune_old_logs(*log_dir, std::chrono::system_clock::now(),
                   [](const std::string& message) { log_warn(LOG_TARGET, "{}", message); });
  }

  if (auto status = build_tray(app); !status) return status;

  set_up_control_window(app);

  // Registered only once its thread runs, so set_schedule_alarms never feeds a queue nobody reads.
  auto alarms = std::make_shared<schedule_alarm::ScheduleAlarms>();
  if (auto status =
          schedule_alarm::ScheduleAlarms::spawn(alarms, schedule_alarm::make_ring_callback(app, show_control));
      !status) {
    return status;
  }
  app.manage(alarms);

  // The first secret-store command comes from the page, a moment after it has loaded; the
  // connection it needs is opened meanwhile. Detached: it ends by itself, at the latest at its
  // deadline, and holds nothing the process needs at exit. Without a thread the first command
  // opens it.
  if (!keychain::use_memory_store()) {
    try {
      std::thread([] { keychain::open_secret_service(); }).detach();
    } catch (const std::system_error& error) {
      log_warn(LOG_TARGET, "setup: opening the secret service ahead failed: {}", error.what());
    }
  }

  // The LAN token outlives a restart in the secret store, beside the pages' secrets. It is read
  // only on the keychain queue (a start's switch runs there), and a token that switch makes is
  // stored there too; the host's switches queue their writes behind the pages' secret-store calls.
  const std::string service = app.context().identity.identifier;
  overlay_server::set_lan_token_store({
      [service] { return keychain::keychain_get(service, LAN_TOKEN_KEY); },
      [service](const std::optional<std::string>& token) {
        return keychain_queue().post([service, token] {
          auto status = token ? keychain::keychain_set(service, LAN_TOKEN_KEY, *token)
                              : keychain::keychain_remove(service, LAN_TOKEN_KEY);
          if (!status) {
            log_warn(overlay_server::LOG_TARGET,
                     token ? overlay_server::LAN_TOKEN_NOT_KEPT_WARNING : overlay_server::LAN_TOKEN_NOT_REMOVED_WARNING);
          }
        });
      },
      [service](const std::string& token) { return keychain::keychain_set(service, LAN_TOKEN_KEY, token); },
  });
  auto assets = std::make_shared<overlay_server::AppAssetSource>(app.context().assets);
  if (auto port = overlay_server::start_obs_server(OBS_SERVER_PORT, assets); !port) {
    eprintln("setup: OBS server start failed: {}", port.error());
  } else if (*port != OBS_SERVER_PORT) {
    log_warn(LOG_TARGET,
             "setup: OBS server listens on port {}: port {} was taken, so browser sources set to it will not connect",
             *port, OBS_SERVER_PORT);
  }

  return {};
}

}  // namespace dorvane_lib
