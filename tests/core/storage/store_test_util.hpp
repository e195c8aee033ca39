// store_test_util.hpp — shared by the database tests: a scratch folder per test, raw SQL on a
// side connection (to set up old layouts or damage rows the way another program would), and
// capture of the diagnostic lines on standard error.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "fm_core/game_link/player.hpp"
#include "fm_core/common/sqlite.hpp"

namespace store_test {

// A fresh folder below the system temp folder, removed with the fixture.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tallowick-db-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A plain connection for setting up and inspecting files behind the code under test.
inline fm_core::SqliteDb raw_open(const std::filesystem::path& path) {
  auto db = fm_core::sqlite_open(path);
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().code);
  return db ? std::move(*db) : fm_core::SqliteDb{};
}

inline void raw_exec(sqlite3* db, const std::string& sql) {
  auto s = fm_core::sqlite_exec(db, sql);
  ASSERT_TRUE(s.has_value()) << sql << ": " << (s ? "" : s.error().code);
}

// The single integer that `sql` yields (-1 when it yields no row).
inline std::int64_t raw_int(sqlite3* db, const std::string& sql) {
  auto stmt = fm_core::sqlite_prepare(db, sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  if (!stmt) return -1;
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(stmt->get(), 0);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A complete player whose attribute i is `seed + i`, with fixed hidden and personality values.
inline fm_core::Player make_player(std::string first, std::string last, std::uint8_t seed) {
  fm_core::Player p;
  p.first_name = std::move(first);
  p.last_name = std::move(last);
  p.birth = "2001-02-03";
  for (std::size_t i = 0; i < fm_core::kAttributeCount; ++i) {
    p.attrs.push_back(static_cast<std::uint8_t>(seed + i));
  }
  p.club = "Club " + std::to_string(seed);
  p.ca = 120;
  p.pa = 150;
  p.est_value = 2'500'000;
  p.wage = 12'000;
  p.hidden = {11, 12, 13, 14, 15, 16, 17};
  p.personality = {21, 22, 23, 24, 25, 26, 27, 0};
  return p;
}

// Collects what the code under test writes to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() { testing::internal::CaptureStderr(); }
  std::string take() {
    taken_ = true;
    return testing::internal::GetCapturedStderr();
  }
  ~StderrCapture() {
    if (!taken_) testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

}  // namespace store_test
