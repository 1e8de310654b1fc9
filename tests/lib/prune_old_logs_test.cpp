/*
 * Checks the clean-up of old log files on real temporary directories against a fixed clock, so the
 * age limit can be tested to the nanosecond. A test writes files, gives them a modification time,
 * calls prune_old_logs with now() and a recording sink, then looks at what is left on disk and
 * which warnings came. The delete and listing functions can be passed in, which lets two tests
 * cause failures that are hard to get from a real file system. The last two tests check the real
 * functions on their own.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/setup.hpp"

namespace dorvane_lib {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t NOW_SECONDS = 1'740'820'502;  // 2025-03-01 09:15:02 UTC
// Not zero, so that a file can be one nanosecond too old within the same second.
constexpr std::int64_t NOW_NANOSECONDS = 123'456'789;
constexpr std::int64_t WEEK_SECONDS = 604'800;

// Needs a system clock that counts in nanoseconds: a coarser one would not accept this sum without
// a cast.
std::chrono::system_clock::time_point now() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(NOW_SECONDS) +
                                               std::chrono::nanoseconds(NOW_NANOSECONDS));
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so it needs a writable string; a literal would not
    // do.
    std::string pattern = (fs::path(::testing::TempDir()) / "prune-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  // Owner rights are added first because a directory without them could not be emptied. Errors go
  // into `ignored`, so nothing is thrown from the destructor.
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets the modification time of `path` itself (a symbolic link is not followed).
void set_mtime(const fs::path& path, std::int64_t seconds, std::int64_t nanoseconds) {
  // The first entry is the access time, the second the modification time; both get the same value.
  const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  // Reads the time back, because a file system that drops the nanoseconds would make the
  // one-nanosecond case meaningless. A failed ASSERT leaves only this helper, and the calling test
  // goes on with the failure recorded.
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  ASSERT_EQ(info.st_mtim.tv_nsec, nanoseconds) << "file system without nanosecond times";
}

// The temporary stream is closed at the end of the statement, so no later write can overwrite a
// time set afterwards.
void write_file(const fs::path& path) { std::ofstream(path) << "line\n"; }

struct Recorded {
  std::vector<std::string> warnings;
  // The sink holds `this`, so the Recorded object must stay in place for as long as the sink is in
  // use.
  WarnLog sink() {
    return [this](const std::string& message) { warnings.push_back(message); };
  }
};

TEST(PruneOldLogs, DeletesExactlyTheRegularFilesOlderThanSevenDays) {
  // The limit is 1'740'820'502 - 604'800 = 1'740'215'702 s plus 123'456'789 ns. A file of exactly
  // that time stays, one nanosecond less goes, and the name plays no part. The year-3000 time is
  // about 3.25e19 ns, more than the 9.2e18 a signed 64-bit count can hold, so ages must be
  // compared without turning it into such a count.
  const struct {
    const char* name;
    std::int64_t seconds;
    std::int64_t nanoseconds;
    bool kept;
  } cases[] = {
      {"Dorvane.log", NOW_SECONDS - WEEK_SECONDS, NOW_NANOSECONDS, true},  // exactly 7 days
      {"Dorvane_2025-02-22_09-15-02.log", NOW_SECONDS - WEEK_SECONDS, NOW_NANOSECONDS - 1, false},
      {"notes.txt", NOW_SECONDS - 30 * 86'400, 0, false},
      {"no-extension", NOW_SECONDS - WEEK_SECONDS - 1, NOW_NANOSECONDS, false},
      {"yesterday.log", NOW_SECONDS - 86'400, 0, true},
      {"now.log", NOW_SECONDS, NOW_NANOSECONDS, true},
      {"tomorrow.log", NOW_SECONDS + 86'400, 0, true},
      {"year-3000.log", 32'503'680'000, 0, true},
      {"epoch.log", 0, 0, false},
  };
  TempDir dir;
  for (const auto& item : cases) {
    write_file(dir.path() / item.name);
    set_mtime(dir.path() / item.name, item.seconds, item.nanoseconds);
  }
  Recorded recorded;

  prune_old_logs(dir.path(), now(), recorded.sink());

  for (const auto& item : cases) EXPECT_EQ(fs::exists(dir.path() / item.name), item.kept) << item.name;
  EXPECT_THAT(recorded.warnings, IsEmpty());
}

TEST(PruneOldLogs, NeverTouchesSymbolicLinksOrSubFolders) {
  TempDir dir;
  // The target lives in a second directory, so it is lost only if the link is followed.
  TempDir elsewhere;
  const std::int64_t old = NOW_SECONDS - 30 * 86'400;
  write_file(elsewhere.path() / "target.log");
  set_mtime(elsewhere.path() / "target.log", old, 0);
  fs::create_symlink(elsewhere.path() / "target.log", dir.path() / "link.log");
  // The link itself is made old too; with a fresh time it would be kept for its age and the test
  // would prove nothing.
  set_mtime(dir.path() / "link.log", old, 0);
  fs::create_symlink(dir.path() / "missing.log", dir.path() / "dangling.log");
  set_mtime(dir.path() / "dangling.log", old, 0);
  fs::create_directory(dir.path() / "archive");
  write_file(dir.path() / "archive" / "inner.log");
  set_mtime(dir.path() / "archive" / "inner.log", old, 0);
  // Dated last, because creating inner.log inside the folder renews the folder's own modification
  // time.
  set_mtime(dir.path() / "archive", old, 0);
  Recorded recorded;

  prune_old_logs(dir.path(), now(), recorded.sink());

  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.log"));
  // fs::exists follows links and would be false for this one even while the link is there.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling.log"));
  EXPECT_TRUE(fs::exists(elsewhere.path() / "target.log"));
  EXPECT_TRUE(fs::exists(dir.path() / "archive" / "inner.log"));
  EXPECT_THAT(recorded.warnings, IsEmpty());
}

TEST(PruneOldLogs, AMissingDirectoryGivesOneWarningWithThePathInDebugForm) {
  TempDir parent;
  // The quotes in the name show the escaping: each one appears as \" in the warning.
  const fs::path missing = parent.path() / "no \"such\" dir";
  Recorded recorded;

  prune_old_logs(missing, now(), recorded.sink());

  EXPECT_THAT(recorded.warnings, ElementsAre("prune_old_logs: read_dir(\"" + parent.path().string() +
                                             "/no \\\"such\\\" dir\") failed: No such file or directory"));
}

TEST(PruneOldLogs, AFailedDeleteIsReportedAndTheOthersStillGo) {
  TempDir dir;
  for (const char* name : {"a.log", "b.log", "c.log"}) {
    write_file(dir.path() / name);
    set_mtime(dir.path() / name, 0, 0);
  }
  Recorded recorded;
  // A RemoveFile returns 0 or an errno value. Refusing here works for any user, whereas file
  // permissions would not stop root.
  const RemoveFile refuse_b = [](const fs::path& path) {
    return path.filename() == "b.log" ? EACCES : unlink_file(path);
  };

  prune_old_logs(dir.path(), now(), recorded.sink(), refuse_b);

  EXPECT_THAT(recorded.warnings, ElementsAre("prune_old_logs: remove_file(\"" + (dir.path() / "b.log").string() +
                                             "\") failed: Permission denied"));
  EXPECT_FALSE(fs::exists(dir.path() / "a.log"));
  EXPECT_TRUE(fs::exists(dir.path() / "b.log"));
  EXPECT_FALSE(fs::exists(dir.path() / "c.log"));
}

TEST(PruneOldLogs, AnEntryThatCannotBeReadIsSkippedAndTheScanGoesOn) {
  TempDir dir;
  for (const char* name : {"a.log", "b.log", "c.log"}) {
    write_file(dir.path() / name);
    set_mtime(dir.path() / name, 0, 0);
  }
  // Failed reads among the old logs, and a listed name that is gone before it is examined.
  const ListDirectory listing = [](const fs::path& at) -> Result<std::vector<ListedEntry>> {
    return std::vector<ListedEntry>{make_error("Input/output error"),
                                    at / "a.log",
                                    make_error("Structure needs cleaning"),
                                    at / "vanished.log",
                                    at / "b.log",
                                    make_error("Input/output error"),
                                    at / "c.log"};
  };
  Recorded recorded;

  prune_old_logs(dir.path(), now(), recorded.sink(), unlink_file, listing);

  for (const char* name : {"a.log", "b.log", "c.log"}) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  EXPECT_THAT(recorded.warnings, IsEmpty());
}

TEST(PruneOldLogs, TheRealListingGivesEveryEntryButDotAndDotDot) {
  TempDir dir;
  for (const char* name : {"a.log", "b", ".hidden"}) write_file(dir.path() / name);
  fs::create_directory(dir.path() / "sub");

  auto listed = list_directory(dir.path());

  ASSERT_TRUE(listed.ok()) << listed.error();
  std::vector<std::string> names;
  for (const auto& entry : *listed) {
    ASSERT_TRUE(entry.ok()) << entry.error();
    EXPECT_EQ(entry->parent_path(), dir.path());
    names.push_back(entry->filename().string());
  }
  // Directory order is not fixed, hence the unordered match. The sub-folder is listed too, so
  // leaving folders alone is up to prune_old_logs.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("a.log", "b", ".hidden", "sub"));
  // A directory that cannot be opened fails the whole listing, not a single entry.
  EXPECT_EQ(list_directory(dir.path() / "absent").error(), "No such file or directory");
}

TEST(PruneOldLogs, TheRealDeleteReportsItsErrno) {
  TempDir dir;
  EXPECT_EQ(unlink_file(dir.path() / "absent.log"), ENOENT);
  write_file(dir.path() / "present.log");
  EXPECT_EQ(unlink_file(dir.path() / "present.log"), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "present.log"));
}

}  // namespace
}  // namespace dorvane_lib
