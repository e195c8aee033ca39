// save_backup_test.cpp — the run's save backup: one copy per run, the newest save within depth
// three, never an existing file overwritten, and a failure leaving the slot empty.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "state_access/save_backup.hpp"
#include "support/e2e_process.hpp"

namespace {

namespace fs = std::filesystem;

// Builds small trees of save files with chosen ages and runs backup_latest_save on them. The first
// test follows one successful run: which save is picked, which name the copy gets, and what a
// second call in the same run does. The second one goes through the failures with one Ctx and then
// lets the same Ctx succeed, which shows that no failure was kept.
void write_file(const fs::path& p, const std::string& text, int age_hours) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  // The age is set after the stream above has been closed at the end of its statement. A write on
  // closing would otherwise set the time back to now.
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(age_hours));
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SaveBackup, CopiesTheNewestSaveOncePerRunUnderAFreeName) {
  test_support::TempFolder tmp("backup");
  const fs::path games = tmp.path() / "games";
  const fs::path data = tmp.path() / "data";
  // Each file rules out one wrong choice. Career.FM is an hour old and beats Season.fm, Deeper.fm
  // is newer but four folders down, and notes.fmx is newer but has another ending. The upper-case
  // ending still counts as a save.
  write_file(games / "Career.FM", "newest", 1);
  write_file(games / "old" / "Season.fm", "older", 2);
  write_file(games / "a" / "b" / "c" / "d" / "Deeper.fm", "too deep", 0);
  write_file(games / "notes.fmx", "no save", 0);
  // The names of this second are taken already: the copy goes to the next free one.
  write_file(data / "backups" / "1000.fm", "keep", 0);
  write_file(data / "backups" / "1000-1.fm", "keep too", 0);

  app_lib::Ctx ctx("run", games);
  int resolved = 0;
  const app_lib::DataDirFn dir = [&]() -> fm_core::Result<fs::path> {
    ++resolved;
    return data;
  };
  // With the time 1000 the names 1000.fm and 1000-1.fm are both taken, so the copy becomes
  // 1000-2.fm.
  auto first = app_lib::backup_latest_save(ctx, dir, 1000);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(fs::path(*first), data / "backups" / "1000-2.fm");
  EXPECT_EQ(read_file(*first), "newest");
  EXPECT_EQ(read_file(data / "backups" / "1000.fm"), "keep");
  // The other time would show up as 2000.fm if a second copy were made. The path stays the same
  // and the data folder is not looked up again.
  auto second = app_lib::backup_latest_save(ctx, dir, 2000);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(resolved, 1);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(data / "backups")) {
    EXPECT_EQ(e.path().extension(), ".fm");  // no temporary file left behind
    ++files;
  }
  // The two files put there beforehand and the one copy.
  EXPECT_EQ(files, 3u);
}

TEST(SaveBackup, FailuresLeaveTheSlotEmpty) {
  test_support::TempFolder tmp("backup_fail");
  const fs::path games = tmp.path() / "games";
  const fs::path data = tmp.path() / "data";
  write_file(games / "a" / "b" / "c" / "d" / "Deeper.fm", "too deep", 0);
  const app_lib::DataDirFn dir = [&]() -> fm_core::Result<fs::path> { return data; };

  app_lib::Ctx no_games("run", std::nullopt);
  EXPECT_EQ(app_lib::backup_latest_save(no_games, dir, 1).error().text(), "backup_failed");
  app_lib::Ctx ctx("run", games);
  const app_lib::DataDirFn broken = []() -> fm_core::Result<fs::path> {
    return fm_core::fail("no application-data folder");
  };
  // No save is within reach here either, yet the folder's own error is answered and not
  // "backup_failed".
  EXPECT_EQ(app_lib::backup_latest_save(ctx, broken, 1).error().text(),
            "no application-data folder");
  EXPECT_EQ(app_lib::backup_latest_save(ctx, dir, 1).error().text(), "backup_failed");
  EXPECT_FALSE(ctx.backup_path);
  write_file(games / "Career.fm", "now there is one", 0);
  auto later = app_lib::backup_latest_save(ctx, dir, 1);
  ASSERT_TRUE(later) << later.error().text();
  EXPECT_EQ(fs::path(*later), data / "backups" / "1.fm");
}

}  // namespace
