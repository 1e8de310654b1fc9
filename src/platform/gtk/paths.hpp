#pragma once
// Where the backend keeps its per-user files. Plain functions over the environment's values so
// they can be tested without touching the real one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace dorvane_lib::platform::gtk {

// ${XDG_STATE_HOME:-$HOME/.local/state}/<identifier>/logs. A relative XDG_STATE_HOME is
// ignored, as the base-directory rules require. Fails when neither value is usable.
Result<std::filesystem::path> log_dir_for(const std::optional<std::string>& xdg_state_home,
                                          const std::optional<std::string>& home, std::string_view identifier);

// log_dir_for over this process's environment.
Result<std::filesystem::path> app_log_dir(std::string_view identifier);

// Creates (if needed) and checks a private directory: mode 0700, owned by this user, not a
// symbolic link. A directory that exists with other owners or group/world access is refused,
// since sockets and files placed in it would be reachable by others.
Status ensure_private_dir(const std::filesystem::path& dir);

// $XDG_RUNTIME_DIR/<identifier>; without a usable (absolute) XDG_RUNTIME_DIR,
// ${TMPDIR:-/tmp}/<identifier>-<uid>, a relative TMPDIR counting as unset.
std::filesystem::path runtime_dir_for(const std::optional<std::string>& xdg_runtime_dir,
                                      const std::optional<std::string>& tmpdir, unsigned uid,
                                      std::string_view identifier);

// runtime_dir_for over this process's environment and user, prepared with ensure_private_dir.
// Fails when the directory is refused.
Result<std::filesystem::path> runtime_dir(std::string_view identifier);

}  // namespace dorvane_lib::platform::gtk
