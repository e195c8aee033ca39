// fmsim_saves_test.cpp — the simulator's games folder: a plain depth-limited search of our own
// for the newest ".fm" file finds exactly the save the folder marks as newest.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "saves.hpp"

namespace {

namespace fs = std::filesystem;

void newest(const fs::path& dir, int depth, std::optional<std::pair<fs::file_time_type, fs::path>>& best) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_directory() && !entry.is_symlink()) {
      if (depth > 0) newest(entry.path(), depth - 1, best);
      continue;
    }
    std::string name = entry.path().filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot != 3) continue;
    std::string ext = name.substr(dot + 1);
    if ((ext[0] | 0x20) != 'f' || (ext[1] | 0x20) != 'm') continue;
    auto t = entry.last_write_time();
    if (!best || t > best->first) best = std::make_pair(t, entry.path());
  }
}

TEST(FmsimSaves, NewestCountingSaveIsTheMarkedOne) {
  const fs::path dir = fs::path(::testing::TempDir()) / "fmsim_saves";
  fs::remove_all(dir);
  auto saves = fmsim::write_saves(dir.string());
  std::optional<std::pair<fs::file_time_type, fs::path>> best3, best4;
  newest(dir, 3, best3);
  newest(dir, 4, best4);
  ASSERT_TRUE(best3 && best4);
  for (const auto& s : saves) {
    if (s.newest) {
      EXPECT_EQ(best3->second, dir / s.path);
    }
  }
  EXPECT_EQ(best4->second, dir / "a/b/c/d/Deeper.fm");  // one level deeper finds a newer one
  fs::remove_all(dir);
}

}  // namespace
