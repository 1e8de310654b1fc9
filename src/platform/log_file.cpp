/*
 * Appends log lines to a file and sets it aside under a dated name when the next line would pass
 * the size limit. LogFile::open passes the opened file and its size to the constructor. write
 * formats its line before taking the mutex and calls rotate while holding it. size_ is counted in
 * memory, so it has to follow each write and rotation.
 */
#include "platform/log_file.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "support/format.hpp"

namespace dorvane_lib::platform {

namespace {

std::string utc_text(std::chrono::system_clock::time_point time, const char* pattern) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  // gmtime_r fills the caller's own struct, so threads may format lines at the same time without
  // the mutex.
  gmtime_r(&seconds, &parts);
  char buffer[64];
  const auto length = std::strftime(buffer, sizeof buffer, pattern, &parts);
  return std::string(buffer, length);
}

std::FILE* open_for_append(const std::filesystem::path& path) { return std::fopen(path.c_str(), "ab"); }

// Moves `path` to `path`.bak, first moving an existing .bak further aside so nothing is
// overwritten.
void move_aside(const std::filesystem::path& path, std::error_code& error) {
  std::filesystem::path backup = path;
  backup += ".bak";
  // With "a.log" and "a.log.bak" present, the backup first becomes "a.log.bak.bak". A failure
  // there stops the rename below, which would otherwise replace the backup.
  if (std::filesystem::exists(backup, error)) move_aside(backup, error);
  if (error) return;
  std::filesystem::rename(path, backup, error);
}

}  // namespace

std::string format_log_line(std::chrono::system_clock::time_point time, LogLevel level, std::string_view target,
                            std::string_view message) {
  return support::format("{}[{}][{}] {}\n", utc_text(time, "[%Y-%m-%d][%H:%M:%S]"), target, level_name(level), message);
}

std::string rotated_log_name(std::string_view stem, std::chrono::system_clock::time_point time) {
  return support::format("{}_{}.log", stem, utc_text(time, "%Y-%m-%d_%H-%M-%S"));
}

Result<std::shared_ptr<LogFile>> LogFile::open(const std::filesystem::path& dir, const LogSettings& settings,
                                               WallClock clock) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return make_error(support::format("create_dir_all({:?}) failed: {}", dir.string(), error.message()));
  const auto path = dir / (settings.file_stem + ".log");
  std::FILE* file = open_for_append(path);
  if (!file) return make_error(support::format("open({:?}) failed: {}", path.string(), std::strerror(errno)));
  const auto size = std::filesystem::file_size(path, error);
  return std::shared_ptr<LogFile>(new LogFile(dir, settings, std::move(clock), file, error ? 0 : size));
}

// Members are initialised in declaration order: path_ reads dir_ and the settings parameter before
// settings_ moves that parameter away.
LogFile::LogFile(std::filesystem::path dir, LogSettings settings, WallClock clock, std::FILE* file, std::uint64_t size)
    : dir_(std::move(dir)),
      path_(dir_ / (settings.file_stem + ".log")),
      settings_(std::move(settings)),
      clock_(std::move(clock)),
      file_(file),
      size_(size) {}

LogFile::~LogFile() {
  if (file_) std::fclose(file_);
}

void LogFile::write(LogLevel level, std::string_view target, std::string_view message) {
  if (static_cast<int>(level) < static_cast<int>(LogLevel::Info)) return;
  const auto now = clock_();
  const std::string line = format_log_line(now, level, target, message);
  std::lock_guard lock(mutex_);
  // With a limit of 1000 and 980 bytes written, a 20-byte line still fits, while a 21-byte line
  // rotates first. An empty file takes a line of whatever length.
  if (size_ > 0 && size_ + line.size() > settings_.max_file_size) rotate(now);
  if (!file_) {
    file_ = open_for_append(path_);
    if (!file_) return;
  }
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  size_ += line.size();
}

// On failure the current file stays in use: a line is never dropped for want of rotation.
void LogFile::rotate(std::chrono::system_clock::time_point now) {
  const auto dated = dir_ / rotated_log_name(settings_.file_stem, now);
  std::error_code error;
  // Dated names resolve to one second, so a second rotation within the same second finds its name
  // taken.
  if (std::filesystem::exists(dated, error)) move_aside(dated, error);
  if (!error) {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    std::filesystem::rename(path_, dated, error);
  }
  if (error) {
    write_stderr_line(support::format("log: rotating {:?} failed: {}", path_.string(), error.message()));
  } else {
    // Reset only on success; after a failure the count stays, and the next line that exceeds the
    // limit tries again.
    size_ = 0;
  }
  if (!file_) file_ = open_for_append(path_);
}

}  // namespace dorvane_lib::platform
