// journal_access_test.cpp — journal.db kept in Ctx: opened on first use under the journal lock,
// the same connection for every later user, nothing kept after a failed opening, and the lock
// held for as long as the hold lives.
#include "state_access/journal_access.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace app_lib {
namespace {

namespace fs = std::filesystem;

class JournalAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("journal_access_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  DataDirFn folder(fs::path path) {
    return [path, this] {
      ++resolved_;
      return fm_core::Result<fs::path>(path);
    };
  }

  fs::path dir_;
  int resolved_ = 0;
  Ctx ctx_{"run", std::nullopt};
};

TEST_F(JournalAccessTest, OpensOnceAndKeepsTheConnection) {
  sqlite3* first = nullptr;
  {
    auto hold = hold_journal(ctx_, folder(dir_ / "data"));
    ASSERT_TRUE(hold.has_value()) << hold.error().text();
    first = hold->journal().db();
    EXPECT_FALSE(ctx_.journal_mutex.try_lock());  // held while the hold lives
  }
  EXPECT_TRUE(fs::exists(dir_ / "data" / "journal.db"));
  ASSERT_TRUE(ctx_.journal_mutex.try_lock());
  ctx_.journal_mutex.unlock();

  auto again = hold_journal(ctx_, folder(dir_ / "elsewhere"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->journal().db(), first);
  EXPECT_EQ(resolved_, 1);  // the folder is not even looked up again
}

TEST_F(JournalAccessTest, FailuresKeepNothingAndTheNextUserRetries) {
  auto no_folder = hold_journal(ctx_, [] { return fm_core::Result<fs::path>(fm_core::fail("unknown path")); });
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().text(), "unknown path");

  std::ofstream(dir_ / "blocker") << "a file where the folder should be";
  auto blocked = hold_journal(ctx_, folder(dir_ / "blocker" / "data"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_FALSE(blocked.error().text().empty());
  EXPECT_FALSE(ctx_.journal_conn.has_value());
  ASSERT_TRUE(ctx_.journal_mutex.try_lock());  // released on failure
  ctx_.journal_mutex.unlock();

  auto opened = hold_journal(ctx_, folder(dir_ / "data"));
  EXPECT_TRUE(opened.has_value());
}

}  // namespace
}  // namespace app_lib
