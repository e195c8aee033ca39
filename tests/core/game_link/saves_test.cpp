// The newest-save search over a real temporary folder tree: names, depth, ties, links and
// folders that cannot be listed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "fm_core/game_link/saves.hpp"

namespace fm_core {
namespace fs = std::filesystem;

namespace {

class SaveTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tallowick-saves-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_ / "locked", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }

  // Creates a file whose last-write time is `age_s` seconds before a fixed moment.
  fs::path file(const fs::path& rel, int age_s) {
    const fs::path path = root_ / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "save";
    fs::last_write_time(path, kNow - std::chrono::seconds(age_s));
    return path;
  }

  std::optional<SaveCandidate> search(std::uint32_t depth = kSaveSearchDepth) {
    std::optional<SaveCandidate> best;
    newest_save_file(root_, depth, best);
    return best;
  }

  static inline const fs::file_time_type kNow = fs::file_time_type::clock::now();
  fs::path root_;
};

TEST(SaveNames, Extension) {
  for (const char* name : {"a.fm", "B.FM", "x.y.Fm", "..fm", "a.fM"})
    EXPECT_TRUE(is_save_file_name(name)) << name;
  for (const char* name : {".fm", "a.fmx", "a.f", "fm", "a.", "..", ".", "save.fm.bak", "a.f m"})
    EXPECT_FALSE(is_save_file_name(name)) << name;
}

TEST_F(SaveTree, NewestQualifyingFileWins) {
  file("old.fm", 300);
  const auto newest = file("career/Second.FM", 10);
  file("career/notes.txt", 1);
  file("career/.fm", 1);
  file("career/save.fm.bak", 1);
  const auto best = search();
  ASSERT_TRUE(best);
  EXPECT_EQ(best->path, newest);
}

TEST_F(SaveTree, DepthLimit) {
  file("a/b/c/three.fm", 100);
  const auto deep = file("a/b/c/d/four.fm", 1);
  EXPECT_EQ(search(3)->path, root_ / "a/b/c/three.fm");
  EXPECT_EQ(search(4)->path, deep);
  EXPECT_FALSE(search(0));
  file("top.fm", 500);
  EXPECT_EQ(search(0)->path, root_ / "top.fm");
}

TEST_F(SaveTree, EqualTimesKeepTheFirstMet) {
  file("one.fm", 5);
  file("two.fm", 5);
  // The first entry the listing gives, whichever that is on this file system.
  fs::path first;
  for (const auto& entry : fs::directory_iterator(root_)) {
    first = entry.path();
    break;
  }
  EXPECT_EQ(search()->path, first);
}

TEST_F(SaveTree, CallerEntryIsReplacedOnlyByNewer) {
  file("x.fm", 50);
  const auto x_time = search()->modified;
  std::optional<SaveCandidate> best = SaveCandidate{x_time + 1, "/elsewhere/newer.fm"};
  newest_save_file(root_, kSaveSearchDepth, best);
  EXPECT_EQ(best->path, "/elsewhere/newer.fm");
  best = SaveCandidate{x_time, "/elsewhere/same.fm"};
  newest_save_file(root_, kSaveSearchDepth, best);
  EXPECT_EQ(best->path, "/elsewhere/same.fm");
}

TEST_F(SaveTree, FoldersNamedLikeSavesAndLinks) {
  const auto inside = file("old.fm/inner.fm", 100);
  EXPECT_EQ(search()->path, inside);  // the folder is searched, never taken

  // A link to a folder is not followed; a link named like a save counts by its own name.
  const auto target = file("../tallowick-saves-link-target/hidden.fm", 1);
  fs::create_directory_symlink(target.parent_path(), root_ / "linked");
  EXPECT_EQ(search()->path, inside);
  fs::create_symlink(target, root_ / "link.fm");
  EXPECT_EQ(search()->path, root_ / "link.fm");
  fs::remove_all(target.parent_path());
}

TEST_F(SaveTree, MissingEmptyAndUnreadableFolders) {
  std::optional<SaveCandidate> best;
  newest_save_file(root_ / "missing", 3, best);
  EXPECT_FALSE(best);
  EXPECT_FALSE(search());

  const auto visible = file("visible.fm", 100);
  file("locked/secret.fm", 1);
  fs::permissions(root_ / "locked", fs::perms::none);
  if (::geteuid() != 0) {  // root reads any folder
    EXPECT_EQ(search()->path, visible);
  }
  newest_save_file(root_ / "visible.fm", 3, best);  // a file, not a folder
  EXPECT_FALSE(best);
}

}  // namespace

}  // namespace fm_core
