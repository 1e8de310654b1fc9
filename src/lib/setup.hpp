#pragma once
// The setup hook: runs once on the main thread when the event loop is ready and the main window
// exists.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace dorvane_lib {

inline constexpr std::uint16_t OBS_SERVER_PORT = 4984;
// The secret store's key of the overlay server's LAN token.
inline constexpr const char* LAN_TOKEN_KEY = "obs.lanToken";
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

// One entry of a directory listing: its path, or the error of a read that failed.
using ListedEntry = Result<std::filesystem::path>;
// Lists a directory in its own order, without "." and "..": the entries, or the error of
// opening it.
using ListDirectory = std::function<Result<std::vector<ListedEntry>>(const std::filesystem::path& dir)>;
// A failed read is listed and the listing goes on; it ends there only when the failed read
// did not move past anything, as a retry would fail the same way.
Result<std::vector<ListedEntry>> list_directory(const std::filesystem::path& dir);

// Deletes (through `remove`) every regular file of `dir` (as `list` gives it) modified strictly
// more than LOG_MAX_AGE before `now`, whatever its name. Symbolic links, sub-folders and files
// dated after `now` are left alone; an entry that cannot be read or examined is skipped; a
// failed delete is warned about and the others still go.
void prune_old_logs(const std::filesystem::path& dir, std::chrono::system_clock::time_point now, const WarnLog& warn,
                    const RemoveFile& remove = unlink_file, const ListDirectory& list = list_directory);

}  // namespace dorvane_lib
