// snapshot_store_test.cpp — opening snapshots.db (creation, migration, refusal of newer and
// damaged files), the setting table and the graphics settings stored in it.
#include "fm_core/storage/snapshot_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/storage/store_test_util.hpp"
#include "fm_core/common/json_text.hpp"

namespace fm_core {
namespace {

using namespace store_test;

// Runs the snapshot store against real SQLite files, each test in its own scratch folder. open_ok
// and open_fails are two views of the same open: one hands back a live connection, the other the
// diagnostic text of a refused one. Files in a special state are prepared through raw_open before
// the store sees them, and that needs the parent folders made first. Inner blocks end one
// connection's scope before the next open, so later checks see what reached the file and not what
// a connection still held.
class SnapshotStoreTest : public ::testing::Test {
 protected:
  // The two folder levels do not exist at the start of a test, so a plain open_ok also proves that
  // missing folders are created.
  std::filesystem::path db_path() const { return dir_.path() / "app" / "data" / "snapshots.db"; }

  // A failed open is recorded without stopping the test, because an ASSERT cannot be used in a
  // function that returns a value. The caller then gets an empty handle, so check it before
  // passing get() to anything.
  SqliteDb open_ok() {
    auto db = open_snapshot_store(db_path());
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().text());
    return db ? std::move(*db) : SqliteDb{};
  }

  // Expects the open to fail with "storage_failed" and returns what it wrote to stderr.
  std::string open_fails() {
    // Capturing starts before the open and ends right after it, so the returned text holds only
    // what the open itself wrote.
    StderrCapture capture;
    auto db = open_snapshot_store(db_path());
    const std::string err = capture.take();
    EXPECT_FALSE(db.has_value());
    if (!db) {
      EXPECT_EQ(db.error(), make_error("storage_failed"));
    }
    return err;
  }

  TempDir dir_;
};

TEST(SnapshotSchemaText, IsTheFourStatementBatchLaidOutOneColumnPerLine) {
  const std::string sql = kSnapshotSchemaSql;
  // Pins the exact byte length: a change of a single space in the schema text fails here even when
  // the SQL means the same.
  EXPECT_EQ(sql.size(), 754u);
  // getline removes only the line feed, so a carriage return would stay at the end of a CREATE or
  // column line and pass the checks below.
  EXPECT_EQ(sql.find('\r'), std::string::npos);
  std::istringstream lines(sql);
  std::string line;
  int statements = 0, columns = 0;
  while (std::getline(lines, line)) {
    if (line.starts_with("CREATE ")) {
      ++statements;
    } else if (line != ");") {
      // The index 4 is evaluated only after four spaces have matched, so it is at most size(),
      // which std::string allows. Exactly four spaces are accepted, not five.
      EXPECT_TRUE(line.starts_with("    ") && line[4] != ' ') << line;
      ++columns;
    }
  }
  EXPECT_EQ(statements, 4);
  // Column lines come from snapshot (8) and snap_player (10) alone, so the other two statements
  // have to fit on their CREATE line; splitting one would raise this count.
  EXPECT_EQ(columns, 8 + 10);
}

TEST_F(SnapshotStoreTest, OpenCreatesFolderFileAndSchema) {
  auto db = open_ok();
  ASSERT_TRUE(db);
  EXPECT_TRUE(std::filesystem::exists(db_path()));
  EXPECT_EQ(raw_int(db.get(), "PRAGMA user_version"), 1);
  // Foreign keys and the busy timeout belong to a connection and are not stored in the file, so
  // they must be read through the handle that the store returned.
  EXPECT_EQ(raw_int(db.get(), "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(raw_int(db.get(), "PRAGMA busy_timeout"), 5000);
  // sqlite_master lists tables and indexes alike, so one query form serves all four names.
  for (const char* name : {"snapshot", "snap_player", "snap_player_key", "setting"}) {
    EXPECT_EQ(raw_int(db.get(), std::string("SELECT COUNT(*) FROM sqlite_master WHERE name='") +
                                    name + "'"),
              1)
        << name;
  }
  EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM pragma_table_info('snapshot')"), 8);
  EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM pragma_table_info('snap_player')"), 10);
}

TEST_F(SnapshotStoreTest, ReopenKeepsRowsAndLeavesACurrentFileUntouched) {
  {
    auto db = open_ok();
    ASSERT_TRUE(set_setting(db.get(), kSettingMyClubOverride, "Leeds").has_value());
  }
  // Read once the first connection's scope has ended. Comparing whole files later catches a
  // rewrite that leaves every row the same, which comparing rows would miss.
  const std::string before = read_file(db_path());
  {
    auto db = open_ok();
    auto value = get_setting(db.get(), kSettingMyClubOverride);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, std::optional<std::string>("Leeds"));
  }
  EXPECT_EQ(read_file(db_path()), before);
}

TEST_F(SnapshotStoreTest, VersionZeroWithSomeTablesGetsTheMissingOnes) {
  // SQLite creates a missing database file but not its folders.
  std::filesystem::create_directories(db_path().parent_path());
  {
    auto raw = raw_open(db_path());
    // No user_version is set, so it stays at SQLite's default of 0 while one of the tables already
    // exists. The schema step must get past that table and still add the rest.
    raw_exec(raw.get(), "CREATE TABLE setting(key TEXT PRIMARY KEY, value TEXT);"
                        "INSERT INTO setting VALUES('pack_order', '[\"x\"]');");
  }
  auto db = open_ok();
  ASSERT_TRUE(db);
  EXPECT_EQ(raw_int(db.get(), "PRAGMA user_version"), 1);
  EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM sqlite_master WHERE type IN ('table','index') "
                              "AND name IN ('snapshot','snap_player','snap_player_key')"),
            3);
  // The old row is still there, so the existing table was kept and not dropped and created anew.
  auto value = get_setting(db.get(), kSettingPackOrder);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, std::optional<std::string>("[\"x\"]"));
}

TEST_F(SnapshotStoreTest, NewerSchemaIsRefusedAndLeftUnchanged) {
  std::filesystem::create_directories(db_path().parent_path());
  {
    auto raw = raw_open(db_path());
    // Version 2 is one above the version 1 that a fresh store gets, the smallest step that must be
    // refused.
    raw_exec(raw.get(), "CREATE TABLE future(x); INSERT INTO future VALUES(7); "
                        "PRAGMA user_version = 2;");
  }
  const std::string before = read_file(db_path());
  EXPECT_EQ(open_fails(), "vo-veve: snapshot storage error: newer snapshot schema\n");
  EXPECT_EQ(read_file(db_path()), before);
  auto raw = raw_open(db_path());
  EXPECT_EQ(raw_int(raw.get(), "PRAGMA user_version"), 2);
  EXPECT_EQ(raw_int(raw.get(), "SELECT COUNT(*) FROM sqlite_master WHERE name='snapshot'"), 0);
}

TEST_F(SnapshotStoreTest, DamagedFileIsReportedAndLeftUnchanged) {
  std::filesystem::create_directories(db_path().parent_path());
  std::string garbage(8192, '\0');
  // The bytes start 7, 138, 13, so the file lacks the SQLite header. It must not be empty either,
  // since SQLite accepts an empty file as a new database.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 131 + 7);
  std::ofstream(db_path(), std::ios::binary) << garbage;

  const std::string err = open_fails();
  EXPECT_TRUE(err.starts_with("vo-veve: snapshot storage error: ")) << err;
  EXPECT_TRUE(err.ends_with("\n"));
  // Together with the check for the final newline, this means exactly one diagnostic line. The
  // wording after the prefix is left open.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(read_file(db_path()), garbage);
}

TEST_F(SnapshotStoreTest, FolderThatCannotBeCreatedIsAStorageFailure) {
  // A plain file takes the name of the first folder level, so "app/data" cannot be created below
  // it.
  std::ofstream(dir_.path() / "app") << "a file where the folder should be";
  const std::string err = open_fails();
  EXPECT_TRUE(err.starts_with("vo-veve: snapshot storage error: ")) << err;
}

TEST_F(SnapshotStoreTest, WritesWaitForAnotherConnectionsLock) {
  { auto db = open_ok(); }
  auto holder = raw_open(db_path());
  raw_exec(holder.get(), "BEGIN EXCLUSIVE");
  // The lock is held for about 300 ms, well inside the 5000 ms busy timeout, so waiting succeeds
  // where an immediate attempt would report a busy database.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(holder.get(), "COMMIT", nullptr, nullptr, nullptr);
  });
  auto db = open_ok();
  // With an empty handle the write is skipped and ok() stands in, as open_ok has already recorded
  // the failure. An ASSERT here would return before join, and destroying a joinable std::thread
  // ends the whole process.
  const Status written = db ? set_setting(db.get(), kSettingGraphicsDir, "/g") : ok();
  release.join();
  EXPECT_TRUE(written.has_value());
}

TEST_F(SnapshotStoreTest, SettingsReadWriteAndReplace) {
  auto db = open_ok();
  ASSERT_TRUE(db);
  // The result has two layers: the outer one says whether the read worked, the inner optional
  // whether the key has a row. A missing key is therefore no error.
  auto absent = get_setting(db.get(), kSettingAutoSnapshot);
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());

  // The empty text is among the values because it must come back as a stored value, distinct from
  // a missing row.
  for (const std::string value : {"true", "", "false"}) {
    ASSERT_TRUE(set_setting(db.get(), kSettingAutoSnapshot, value).has_value());
    auto read = get_setting(db.get(), kSettingAutoSnapshot);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, std::optional<std::string>(value));
  }
  // Three writes to one key leave one row, so a write replaces and does not add.
  EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM setting"), 1);
}

TEST_F(SnapshotStoreTest, AutoSnapshotSwitchIsOnOnlyForTheExactText) {
  {
    auto db = open_ok();
    EXPECT_EQ(*load_auto_snapshot_setting(db.get()), false);  // absent
    ASSERT_TRUE(save_auto_snapshot_setting(db.get(), true).has_value());
  }
  auto db = open_ok();
  EXPECT_EQ(*load_auto_snapshot_setting(db.get()), true);
  // Near misses in case, spacing and spelling all read as off. The row holds "true" before the
  // loop, so the first pass also shows a switch from on to off.
  for (const char* stored : {"True", "true ", "1", "", "false"}) {
    ASSERT_TRUE(set_setting(db.get(), kSettingAutoSnapshot, stored).has_value());
    EXPECT_EQ(*load_auto_snapshot_setting(db.get()), false) << stored;
  }
}

TEST_F(SnapshotStoreTest, DamagedSettingValueIsAStorageFailure) {
  auto db = open_ok();
  ASSERT_TRUE(db);
  // Neither value is text: one is NULL, and the other a blob, which SQLite does not convert for a
  // TEXT column.
  raw_exec(db.get(), "INSERT INTO setting VALUES('a', NULL), ('b', X'00FF')");
  for (const char* key : {"a", "b"}) {
    // A new capture for each key, so each failed read has to write its own diagnostic line.
    StderrCapture capture;
    auto value = get_setting(db.get(), key);
    const std::string err = capture.take();
    ASSERT_FALSE(value.has_value()) << key;
    EXPECT_EQ(value.error(), make_error("storage_failed"));
    EXPECT_TRUE(err.starts_with("vo-veve: snapshot storage error: ")) << err;
  }
}

TEST_F(SnapshotStoreTest, GraphicsSettingsRoundTrip) {
  const GraphicsSettings cases[] = {
      {},
      {std::string("/home/u/graphics"), false, {"A", "B"}},
      {std::nullopt, true, {"with \"quote\"", "back\\slash", "ünïcode"}},
  };
  // The cases share one database, so a save must also clear what the previous one left: the third
  // has no folder and must erase "/home/u/graphics" from the second.
  for (const auto& settings : cases) {
    {
      auto db = open_ok();
      ASSERT_TRUE(save_graphics_settings(db.get(), settings).has_value());
    }
    auto db = open_ok();
    auto loaded = load_graphics_settings(db.get());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, settings);
  }
}

TEST_F(SnapshotStoreTest, GraphicsSettingsStoredForm) {
  auto db = open_ok();
  ASSERT_TRUE(
      save_graphics_settings(db.get(), {std::nullopt, false, {"A", "q\"b\\"}}).has_value());
  // No folder is stored as a row with empty text, not as a missing row.
  EXPECT_EQ(*get_setting(db.get(), kSettingGraphicsDir), std::optional<std::string>(""));
  EXPECT_EQ(*get_setting(db.get(), kSettingImagesEnabled), std::optional<std::string>("false"));
  EXPECT_EQ(*get_setting(db.get(), kSettingPackOrder),
            std::optional<std::string>(R"(["A","q\"b\\"])"));
  // Saving an empty list overwrites the earlier names with "[]" and does not leave the old row in
  // place.
  ASSERT_TRUE(save_graphics_settings(db.get(), {}).has_value());
  EXPECT_EQ(*get_setting(db.get(), kSettingPackOrder), std::optional<std::string>("[]"));
}

TEST_F(SnapshotStoreTest, GraphicsSettingsReadOddStoredValues) {
  struct Case {
    const char* key;
    const char* stored;
    GraphicsSettings expected;
  };
  // Each case stores one key and leaves the other two absent, so the rest of the expected value is
  // the defaults: no folder, images on, empty list. Only the exact text "false" turns images off.
  // One wrong element drops the whole list: ["A",1] gives an empty list, not "A".
  const Case cases[] = {
      {kSettingGraphicsDir, "", {}},
      {kSettingGraphicsDir, " /g ", {std::string(" /g "), true, {}}},
      {kSettingImagesEnabled, "false", {std::nullopt, false, {}}},
      {kSettingImagesEnabled, "FALSE", {}},
      {kSettingImagesEnabled, "", {}},
      {kSettingImagesEnabled, "false ", {}},
      {kSettingPackOrder, " [ \"A\" ,\t\"B\"\n] \r\n", {std::nullopt, true, {"A", "B"}}},
      {kSettingPackOrder, R"(["A\u0042"])", {std::nullopt, true, {"AB"}}},
      {kSettingPackOrder, R"(["A",1])", {}},
      {kSettingPackOrder, R"(["A"]x)", {}},
      {kSettingPackOrder, "null", {}},
      {kSettingPackOrder, "\"A\"", {}},
      {kSettingPackOrder, "", {}},
      {kSettingPackOrder, "[", {}},
  };
  for (const auto& c : cases) {
    // A folder of its own for each case, so no key stored by an earlier case can affect the
    // result.
    TempDir dir;
    auto db = open_snapshot_store(dir.path() / "snapshots.db");
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(set_setting(db->get(), c.key, c.stored).has_value());
    StderrCapture capture;
    auto loaded = load_graphics_settings(db->get());
    EXPECT_EQ(capture.take(), "") << c.key << "=" << c.stored;
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, c.expected) << c.key << "=" << c.stored;
  }
}

// A stored pack order is one JSON array of strings and nothing else: a text that breaks the JSON
// reading rules anywhere (a raw NUL, bytes after the closing bracket, invalid UTF-8, nesting past
// the depth cap) reads as the empty list, with no diagnostic line; a valid list as it stands.
TEST_F(SnapshotStoreTest, PackOrderReadsAsTheEmptyListUnlessItIsWhollyAJsonList) {
  using namespace std::string_literals;
  // One level past the cap, the nearest depth that must be refused.
  const std::string too_deep = std::string(kMaxJsonDepth + 1, '[') + "\"cc\"" +
                               std::string(kMaxJsonDepth + 1, ']');
  // At this depth a parser that recursed without a cap could exhaust the stack and crash instead
  // of giving a result.
  const std::string far_too_deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    const char* label;
    std::string stored;
    std::vector<std::string> expected;
  };
  // The s suffix keeps bytes after an embedded NUL; a plain literal would end there when converted
  // to std::string. In "cut UTF-8", 0xC3 opens a two-byte sequence but the closing quote follows
  // it.
  const Case cases[] = {
      {"valid", " [ \"cc\" ,\"bb\" ]\n", {"cc", "bb"}},
      {"escaped NUL", R"(["c\u0000c"])", {"c\0c"s}},
      {"valid UTF-8", "[\"\xc3\xbc\"]", {"\xc3\xbc"}},
      {"raw NUL after the list", "[\"cc\",\"bb\"]\0 ]]] not JSON"s, {}},
      {"raw NUL in a name", "[\"c\0c\"]"s, {}},
      {"raw NUL only", "\0"s, {}},
      {"trailing text", "[\"cc\",\"bb\"] ]]] not JSON", {}},
      {"second list", "[\"cc\"][\"bb\"]", {}},
      {"invalid UTF-8", "[\"cc\",\"\xff\"]", {}},
      {"cut UTF-8", "[\"cc\xc3\"]", {}},
      {"too deep", too_deep, {}},
      {"far too deep", far_too_deep, {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto db = open_snapshot_store(dir.path() / "snapshots.db");
    ASSERT_TRUE(db.has_value());
    // The length must survive both storing and reading. If either stopped at the NUL, "raw NUL
    // after the list" would shrink to a valid list of two names and the case would fail.
    ASSERT_TRUE(set_setting(db->get(), kSettingPackOrder, c.stored).has_value());
    StderrCapture capture;
    auto loaded = load_graphics_settings(db->get());
    EXPECT_EQ(capture.take(), "") << c.label;
    ASSERT_TRUE(loaded.has_value()) << c.label;
    EXPECT_EQ(loaded->pack_order, c.expected) << c.label;
  }
}

}  // namespace
}  // namespace fm_core
