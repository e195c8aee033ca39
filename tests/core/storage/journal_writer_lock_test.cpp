// journal_writer_lock_test.cpp — one writer per journal whatever happens to the files beside it:
// while one lock is held, a second taker (a separate open of its own, as another copy of the
// program makes it) answers writer_busy, also after journal.lock was unlinked or replaced; a copy
// that locks only journal.lock still keeps this one out; and the lock is free again once let go.
#include "fm_core/storage/journal_writer_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "core/storage/store_test_util.hpp"

namespace fm_core {
namespace {

using namespace store_test;
using namespace std::chrono_literals;

class JournalWriterLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_journal(lock_file().parent_path() / "journal.db");
    ASSERT_TRUE(opened) << opened.error().text();
    journal_.emplace(std::move(*opened));
  }
  std::filesystem::path lock_file() const { return dir_.path() / "appdata" / "journal.lock"; }

  TempDir dir_;
  std::optional<Journal> journal_;
};

TEST_F(JournalWriterLockTest, SecondTakerIsBusyWhateverHappensToTheLockFile) {
  const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>>
      disturbances = {
          {"left alone", [](const std::filesystem::path&) {}},
          {"unlinked", [](const std::filesystem::path& p) { std::filesystem::remove(p); }},
          {"replaced",
           [](const std::filesystem::path& p) {
             std::ofstream(p.string() + ".new") << "";
             std::filesystem::rename(p.string() + ".new", p);
           }},
      };
  for (const auto& [what, disturb] : disturbances) {
    auto held = lock_journal_writer(*journal_, 0ms);
    ASSERT_TRUE(held) << what << ": " << held.error().text();
    disturb(lock_file());
    auto second = lock_journal_writer(*journal_, 30ms);
    ASSERT_FALSE(second) << what;
    EXPECT_EQ(second.error().text(), kWriterBusy) << what;
    held = JournalWriterLock{};  // let go
    EXPECT_TRUE(lock_journal_writer(*journal_, 0ms)) << what << ": free again once let go";
  }
}

TEST_F(JournalWriterLockTest, CopyLockingOnlyTheLockFileKeepsThisOneOut) {
  UniqueFd older(::open(lock_file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(older.valid());
  ASSERT_EQ(::flock(older.get(), LOCK_EX), 0);
  auto blocked = lock_journal_writer(*journal_, 30ms);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().text(), kWriterBusy);
  older.reset();
  EXPECT_TRUE(lock_journal_writer(*journal_, 0ms));
}

}  // namespace
}  // namespace fm_core
