/*
 * Turns environment values into the per-user log and runtime directories. The functions ending in
 * "_for" only compute a path from the values handed to them, and their counterparts feed them the
 * process environment. The log path is returned without touching the disk, whereas the runtime
 * directory is created and checked before it is returned.
 */
#include "platform/gtk/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/format.hpp"

namespace dorvane_lib::platform::gtk {

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Unset, empty and relative values all count as absent, so the caller falls through to its next
// choice.
bool usable_absolute(const std::optional<std::string>& value) { return value && !value->empty() && (*value)[0] == '/'; }

}  // namespace

Result<std::filesystem::path> log_dir_for(const std::optional<std::string>& xdg_state_home,
                                          const std::optional<std::string>& home, std::string_view identifier) {
  std::filesystem::path base;
  if (usable_absolute(xdg_state_home)) {
    base = *xdg_state_home;
  } else if (usable_absolute(home)) {
    base = std::filesystem::path(*home) / ".local" / "state";
  } else {
    return make_error("no home directory: neither XDG_STATE_HOME nor HOME is an absolute path");
  }
  return base / std::string(identifier) / "logs";
}

Result<std::filesystem::path> app_log_dir(std::string_view identifier) {
  return log_dir_for(env("XDG_STATE_HOME"), env("HOME"), identifier);
}

Status ensure_private_dir(const std::filesystem::path& dir) {
  // An existing directory is no error yet: the checks below decide whether it will do. Only the
  // last component is created, so a missing parent fails here.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error(support::format("mkdir({:?}) failed: {}", dir.string(), std::strerror(errno)));
  }
  struct stat info {};
  // lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test below.
  if (::lstat(dir.c_str(), &info) != 0) {
    return make_error(support::format("lstat({:?}) failed: {}", dir.string(), std::strerror(errno)));
  }
  if (!S_ISDIR(info.st_mode)) {
    return make_error(support::format("{:?} is not a directory", dir.string()));
  }
  if (info.st_uid != ::getuid()) {
    return make_error(support::format("{:?} belongs to another user", dir.string()));
  }
  // 077 covers the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and is refused.
  if ((info.st_mode & 077) != 0) {
    return make_error(support::format("{:?} is accessible to other users", dir.string()));
  }
  return {};
}

std::filesystem::path runtime_dir_for(const std::optional<std::string>& xdg_runtime_dir,
                                      const std::optional<std::string>& tmpdir, unsigned uid,
                                      std::string_view identifier) {
  if (usable_absolute(xdg_runtime_dir)) return std::filesystem::path(*xdg_runtime_dir) / std::string(identifier);
  const std::filesystem::path base = usable_absolute(tmpdir) ? *tmpdir : "/tmp";
  // The uid keeps users apart in a shared directory: "app" and 1000 give /tmp/app-1000.
  return base / support::format("{}-{}", identifier, uid);
}

Result<std::filesystem::path> runtime_dir(std::string_view identifier) {
  const auto dir = runtime_dir_for(env("XDG_RUNTIME_DIR"), env("TMPDIR"), ::getuid(), identifier);
  if (auto status = ensure_private_dir(dir); !status) return Error{status.error()};
  return dir;
}

}  // namespace dorvane_lib::platform::gtk
