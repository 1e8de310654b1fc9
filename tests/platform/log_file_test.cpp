/*
 * Runs the log file against real directories under the test temp folder and compares the exact
 * bytes it leaves on disk. The fixture passes LogFile a clock that reads its `now` field, so line
 * stamps and rotated names are known in advance and a test moves time by changing that field. The
 * tests go from plain formatting through opening, appending and rotation to several threads
 * writing at once.
 */
#include "platform/log_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace dorvane_lib::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

const system_clock::time_point MARCH_1 = sys_days{year{2025} / 3 / 1} + 9h + 15min + 2s;

// Binary mode keeps line ends as written, so byte comparisons hold on Windows too. A file that
// can't be opened reads as an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before a test
// opens the log.
void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Directory order is unspecified, so a list of several names needs an unordered comparison.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name in the path keeps tests apart, and clearing the parent leaves "logs" missing,
    // so open has to create it.
    dir = fs::path(::testing::TempDir()) /
          ("dorvane-log-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) / "logs";
    fs::remove_all(dir.parent_path());
  }
  void TearDown() override { fs::remove_all(dir.parent_path()); }

  // Answers null after a failed open, with the failure already recorded. The clock captures the
  // fixture, so the log must not be written to once the fixture is gone.
  std::shared_ptr<LogFile> open(std::uint64_t max_size) {
    auto file = LogFile::open(dir, LogSettings{"Dorvane", max_size}, [this] { return now; });
    EXPECT_TRUE(file.ok()) << (file.ok() ? "" : file.error());
    return file.ok() ? *file : nullptr;
  }

  fs::path dir;
  system_clock::time_point now = MARCH_1;
};

TEST(LogLine, UtcDateTimeTargetAndLevel) {
  EXPECT_EQ(format_log_line(MARCH_1, LogLevel::Info, "dorvane_lib", "tray: open"),
            "[2025-03-01][09:15:02][dorvane_lib][INFO] tray: open\n");
  // Fractions of a second are cut, not rounded: 999 ms still prints as 09:15:02.
  EXPECT_EQ(format_log_line(MARCH_1 + 999ms, LogLevel::Error, "webview::src/a.ts:1", "x"),
            "[2025-03-01][09:15:02][webview::src/a.ts:1][ERROR] x\n");
  // An empty message keeps the space after the level.
  EXPECT_EQ(format_log_line(sys_days{year{1999} / 12 / 31} + 23h + 59min + 59s, LogLevel::Warn, "t", ""),
            "[1999-12-31][23:59:59][t][WARN] \n");
  EXPECT_EQ(rotated_log_name("Dorvane", MARCH_1), "Dorvane_2025-03-01_09-15-02.log");
}

TEST_F(LogFileTest, CreatesTheDirectoryAndKeepsInfoAndAbove) {
  auto log = open(10'485'760);
  ASSERT_TRUE(log);
  log->write(LogLevel::Trace, "dorvane_lib", "trace");
  log->write(LogLevel::Debug, "dorvane_lib", "debug");
  log->write(LogLevel::Info, "dorvane_lib", "tray: open");
  log->write(LogLevel::Warn, "webview", "w");
  EXPECT_EQ(log->path(), dir / "Dorvane.log");
  // Each line is on disk as soon as write returns.
  EXPECT_EQ(read_text(dir / "Dorvane.log"),
            "[2025-03-01][09:15:02][dorvane_lib][INFO] tray: open\n[2025-03-01][09:15:02][webview][WARN] w\n");
}

TEST_F(LogFileTest, AppendsToAnExistingFile) {
  fs::create_directories(dir);
  write_text(dir / "Dorvane.log", "earlier\n");
  open(10'485'760)->write(LogLevel::Info, "t", "m");
  EXPECT_EQ(read_text(dir / "Dorvane.log"), "earlier\n[2025-03-01][09:15:02][t][INFO] m\n");
}

TEST_F(LogFileTest, RotatesBeforeAWriteThatWouldPassTheLimit) {
  const std::string line = format_log_line(MARCH_1, LogLevel::Info, "t", "0123456789");
  // The line is 43 bytes: 32 for the prefix, 10 for the message and 1 for the newline. The limit
  // is therefore 86, which two lines fill exactly.
  auto log = open(2 * line.size());
  log->write(LogLevel::Info, "t", "0123456789");
  log->write(LogLevel::Info, "t", "0123456789");  // reaches the limit exactly: no rotation
  EXPECT_THAT(names_in(dir), ElementsAre("Dorvane.log"));

  // The third line has 38 bytes and would make 124. The dated name takes the time of the rotation,
  // 10:15:02, not that of the lines inside.
  now += 1h;
  log->write(LogLevel::Info, "t", "after");
  EXPECT_THAT(names_in(dir), UnorderedElementsAre("Dorvane.log", "Dorvane_2025-03-01_10-15-02.log"));
  EXPECT_EQ(read_text(dir / "Dorvane_2025-03-01_10-15-02.log"), line + line);
  EXPECT_EQ(read_text(dir / "Dorvane.log"), "[2025-03-01][10:15:02][t][INFO] after\n");
}

TEST_F(LogFileTest, ExistingDatedFileMovesToBakAndNothingIsOverwritten) {
  fs::create_directories(dir);
  write_text(dir / "Dorvane.log", "current\n");
  write_text(dir / "Dorvane_2025-03-01_09-15-02.log", "dated\n");
  write_text(dir / "Dorvane_2025-03-01_09-15-02.log.bak", "older bak\n");
  auto log = open(10);
  log->write(LogLevel::Info, "t", "new");
  EXPECT_EQ(read_text(dir / "Dorvane_2025-03-01_09-15-02.log"), "current\n");
  EXPECT_EQ(read_text(dir / "Dorvane_2025-03-01_09-15-02.log.bak"), "dated\n");
  EXPECT_EQ(read_text(dir / "Dorvane_2025-03-01_09-15-02.log.bak.bak"), "older bak\n");
  EXPECT_EQ(read_text(dir / "Dorvane.log"), "[2025-03-01][09:15:02][t][INFO] new\n");
}

TEST_F(LogFileTest, AnEmptyFileIsNeverRotated) {
  auto log = open(10);
  // These 66 bytes exceed the limit of 10, but rotating an empty file would gain nothing, so the
  // line goes in whole. The next write finds content and rotates.
  log->write(LogLevel::Info, "t", "a line much longer than the limit");
  EXPECT_THAT(names_in(dir), ElementsAre("Dorvane.log"));
  log->write(LogLevel::Info, "t", "next");
  EXPECT_EQ(names_in(dir).size(), 2u);
  EXPECT_EQ(read_text(dir / "Dorvane.log"), "[2025-03-01][09:15:02][t][INFO] next\n");
}

TEST_F(LogFileTest, ConcurrentWritersKeepLinesWhole) {
  // The 1000 lines take 73 bytes each, far below the limit, so no rotation can move part of them
  // to another file.
  auto log = open(10'485'760);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 250; ++i) log->write(LogLevel::Info, "t", std::string(40, static_cast<char>('a' + t)));
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(read_text(dir / "Dorvane.log"));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    // getline drops the newline, so a whole line has 32 + 40 = 72 characters; two lines run
    // together or one cut short would differ.
    ASSERT_EQ(line.size(), std::string("[2025-03-01][09:15:02][t][INFO] ").size() + 40) << line;
  }
  EXPECT_EQ(count, 1000);
}

}  // namespace
}  // namespace dorvane_lib::platform
