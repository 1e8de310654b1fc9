#pragma once
// The setup hook: runs once on the main thread when the event loop is ready and the main window
// exists.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/app.hpp"

namespace dorvane_lib {

inline constexpr std::uint16_t OBS_SERVER_PORT = 4984;
inline constexpr std::chrono::seconds LOG_MAX_AGE{604'800};

// Logs the start, prunes old logs, builds the tray, maximises the main window and turns its
// close into hide, starts the alarm thread and the overlay server. Fails when the tray or its
// menu cannot be created (the later steps then have not run) or the alarm thread cannot start.
// An overlay server that cannot start is reported on standard error and set-up goes on.
Status setup_app(platform::App& app);

// Receives the text of each Warn line.
using WarnLog = std::function<void(const std::string& message)>;

// Deletes one file: 0, or the errno of the failure.
using RemoveFile = std::function<int(const std::filesystem::path& path)>;
int unlink_file(const std::filesystem::path& path);

// Deletes (through `remove`) every regular file of `dir` modified strictly more than
// LOG_MAX_AGE before `now`, whatever its name. Symbolic links, sub-folders and files dated
// after `now` are left alone; a failed delete is warned about and the others still go.
void prune_old_logs(const std::filesystem::path& dir, std::chrono::system_clock::time_point now, const WarnLog& warn,
                    const RemoveFile& remove = unlink_file);

}  // namespace dorvane_lib
