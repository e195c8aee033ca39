// snapshot_rows_test.cpp — taking, reading, listing, renaming and deleting snapshots, the limit
// with the eviction of automatic snapshots, rollback on failure, overlapping writers, damaged rows
// and the name rules.
#include "fm_core/storage/snapshot_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "core/storage/store_test_util.hpp"

namespace fm_core {
namespace {

using namespace store_test;

// Tests open their own connections on one fixed path, so they can close and reopen the file or use
// several connections at once.
class SnapshotRowsTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.path() / "snapshots.db"; }

  SqliteDb open() {
    auto db = open_snapshot_store(path());
    EXPECT_TRUE(db.has_value());
    // On failure the EXPECT marks the test and the caller gets an empty handle, since a function
    // returning a value cannot use ASSERT.
    return db ? std::move(*db) : SqliteDb{};
  }

  // Stores snapshots straight through SQL (one transaction), for filling the table quickly.
  // Each spec is (taken_at, auto).
  void fill(sqlite3* db, const std::vector<std::pair<std::int64_t, bool>>& specs) {
    // Going around insert_snapshot also goes around the limit and the eviction. A single
    // transaction spares a commit for each row.
    raw_exec(db, "BEGIN");
    for (const auto& [taken_at, is_auto] : specs) {
      raw_exec(db, "INSERT INTO snapshot(name, taken_at, build, players, auto) VALUES('f', " +
                       std::to_string(taken_at) + ", 'b', 1, " + (is_auto ? "1" : "0") + ")");
      // last_insert_rowid() still names the snapshot just stored, so this has to follow that
      // insert directly. The record has the right length but version byte 0, so these rows serve
      // for counting and not for decoding.
      raw_exec(db, "INSERT INTO snap_player(snapshot_id, first_name, last_name, birth, attrs) "
                   "VALUES(last_insert_rowid(), 'F', 'L', '2000-01-01', zeroblob(63))");
    }
    raw_exec(db, "COMMIT");
  }

  const std::vector<Player> players_{make_player("Ada", "Li", 1), make_player("Bo", "Ek", 2)};
  TempDir dir_;
};

// The record is a version byte, 47 attributes in bytes 1 to 47, and 15 further values in bytes 48
// to 62, making 63 bytes. With seed 3 the attribute at index i is 3 + i.
TEST(AttrsBlobTest, LayoutOfTheRecord) {
  const Player p = make_player("A", "B", 3);
  const AttrsBlob blob = AttrsBlob::of(p);
  EXPECT_EQ(blob.bytes[0], 1);
  EXPECT_EQ(blob.bytes[1], 3);      // first attribute
  EXPECT_EQ(blob.bytes[47], 3 + 46);  // last attribute
  EXPECT_EQ(blob.bytes[48], 11);    // left_foot
  EXPECT_EQ(blob.bytes[54], 17);    // versatility
  EXPECT_EQ(blob.bytes[55], 21);    // adaptability
  EXPECT_EQ(blob.bytes[62], 0);     // controversy

  // Five attributes fill bytes 1 to 5, the last being 3 + 4 = 7, and the rest of that block is
  // zero. The later values keep their places: left_foot is still byte 48.
  Player short_list = p;
  short_list.attrs.resize(5);
  const AttrsBlob partial = AttrsBlob::of(short_list);
  EXPECT_EQ(partial.bytes[5], 3 + 4);
  EXPECT_EQ(partial.bytes[6], 0);
  EXPECT_EQ(partial.bytes[48], 11);
}

TEST(AttrsBlobTest, OnlyExactLengthAndVersionAreAccepted) {
  std::vector<std::uint8_t> good(63, 9);
  good[0] = 1;
  auto values = attrs_blob_values(good);
  ASSERT_TRUE(values.has_value());
  // The version byte is not part of the values, so 63 bytes give 62 and index 0 is the first
  // attribute.
  EXPECT_EQ(values->size(), 62u);
  EXPECT_EQ((*values)[0], 9);

  std::vector<std::uint8_t> bad_version = good;
  bad_version[0] = 2;
  // Each input breaks one rule: the 62 and 64 byte records start with a valid version, and the one
  // with a wrong version has the right length.
  for (const auto& bad : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(62, 1),
                          std::vector<std::uint8_t>(64, 1), bad_version}) {
    EXPECT_FALSE(attrs_blob_values(bad).has_value()) << bad.size();
  }
}

TEST_F(SnapshotRowsTest, TakeGetAndListSurviveReopen) {
  std::vector<Player> players = players_;
  players[1].club.reset();
  players[1].wage.reset();
  players[1].est_value.reset();
  players[1].ca.reset();
  // The column holds signed 64-bit integers, so the largest unsigned value is stored as
  // 9223372036854775807, which the query at the end looks for.
  players[1].wage = std::numeric_limits<std::uint64_t>::max();  // saturates, never wraps
  // Declared outside the block so that it outlives the first connection, whose closing makes the
  // later reads come from the file.
  SnapshotMeta first;
  {
    auto db = open();
    auto taken = insert_snapshot(db.get(), players, "Pre-season", "2027-07-01", "27.0.1", 1000,
                                 false);
    ASSERT_TRUE(taken.has_value()) << taken.error().text();
    first = *taken;
    EXPECT_EQ(first, (SnapshotMeta{first.id, "Pre-season", 1000, "2027-07-01", "27.0.1", 2, false}));
    // The same taken_at as the first snapshot, so the listing has to break the tie by id.
    auto second = insert_snapshot(db.get(), players_, "No date", std::nullopt, "unknown", 1000, true);
    ASSERT_TRUE(second.has_value());
    EXPECT_GT(second->id, first.id);
  }
  auto db = open();
  auto again = get_snapshot(db.get(), first.id);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, std::optional<SnapshotMeta>(first));
  // An unknown id is a successful read with an empty optional; the outer result fails only when
  // the read itself does.
  auto missing = get_snapshot(db.get(), 999);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  auto list = list_snapshots(db.get());
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "No date");  // same taken_at: larger id first
  EXPECT_FALSE((*list)[0].game_date.has_value());
  EXPECT_TRUE((*list)[0].is_auto);

  // Player rows in list order, with NULL for what the player lacks and a 63-byte record.
  EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM snap_player WHERE snapshot_id=" +
                                  std::to_string(first.id) +
                                  " AND length(attrs)=63 AND substr(attrs,1,1)=X'01'"),
            2);
  // The second snapshot holds Bo with all his values, so only the row from the first one matches.
  EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM snap_player WHERE first_name='Bo' AND team "
                              "IS NULL AND est_value IS NULL AND ca IS NULL AND pa=150 AND "
                              "wage=9223372036854775807"),
            1);
  // SQL counts from 1, so position 49 is byte 48 of the record, left_foot.
  EXPECT_EQ(raw_int(db.get(), "SELECT unicode(substr(attrs, 49, 1)) FROM snap_player WHERE "
                              "first_name='Ada' AND snapshot_id=" + std::to_string(first.id)),
            11);
}

TEST_F(SnapshotRowsTest, MetaJsonKeysAndValues) {
  // Fixes the key order, a null for the missing game date, a JSON boolean for auto, and text that
  // stays UTF-8 without escapes.
  EXPECT_EQ(snapshot_meta_json({7, "Görüntü 2027-07-01", 5, std::nullopt, "unknown", 3, true}).dump(),
            R"({"id":7,"name":"Görüntü 2027-07-01","taken_at":5,"game_date":null,)"
            R"("build":"unknown","players":3,"auto":true})");
  EXPECT_EQ(snapshot_meta_json({1, "n", 0, "2027-01-01", "b", 0, false}).dump(),
            R"({"id":1,"name":"n","taken_at":0,"game_date":"2027-01-01","build":"b",)"
            R"("players":0,"auto":false})");
}

TEST_F(SnapshotRowsTest, LimitRefusesManualAndEvictsOldestAutomatic) {
  auto db = open();
  std::vector<std::pair<std::int64_t, bool>> specs;
  // The manual snapshots take ids 1 to 47 and the automatic ones 48 and 49, which leaves room for
  // exactly one more.
  for (int i = 0; i < 47; ++i) specs.push_back({100 + i, false});
  specs.push_back({50, true});  // id 48
  specs.push_back({20, true});  // id 49: oldest automatic (tie with id 50, smaller id)
  fill(db.get(), specs);

  auto manual = insert_snapshot(db.get(), players_, "49 -> 50", std::nullopt, "b", 500, false);
  ASSERT_TRUE(manual.has_value());
  EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM snapshot"), 50);

  {
    StderrCapture capture;
    // Two automatic snapshots could make room, yet a manual take does not evict them; it is
    // refused and nothing is logged.
    auto refused = insert_snapshot(db.get(), players_, "51st", std::nullopt, "b", 501, false);
    EXPECT_EQ(capture.take(), "");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), make_error("snapshot_limit"));
  }
  EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM snapshot"), 50);
  // The 49 filled snapshots have one player each and the manual one has two, so the refused take
  // left no rows behind.
  EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM snap_player"), 49 + 2);

  // Make id 48 tie with id 49 on taken_at: the smaller id goes first.
  raw_exec(db.get(), "UPDATE snapshot SET taken_at=20 WHERE id=48");
  // The first round evicts 48, tied with 49 but with the smaller id. In the second, 49 at 20 is
  // older than the snapshot just taken at 600. The dates become 2027-08-08 and 2027-08-09, so
  // neither take is refused as a repeat of the last automatic date.
  for (std::int64_t expected_gone : {48, 49}) {
    auto taken = insert_snapshot(db.get(), players_, "auto", "2027-08-0" + std::to_string(expected_gone - 40),
                                 "b", 600, true);
    ASSERT_TRUE(taken.has_value()) << taken.error().text();
    EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM snapshot"), 50);
    EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM snapshot WHERE id=" +
                                    std::to_string(expected_gone)),
              0);
    // Eviction must take the players along, or their rows would stay without a snapshot.
    EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM snap_player WHERE snapshot_id=" +
                                    std::to_string(expected_gone)),
              0);
  }
  // The 47 filled and the one inserted are all still there: eviction touched automatic snapshots
  // only.
  EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM snapshot WHERE auto=0"), 48);
}

TEST_F(SnapshotRowsTest, AllManualAtTheLimitRefusesAutomatic) {
  auto db = open();
  // With no automatic snapshot to evict, an automatic take is refused like a manual one.
  fill(db.get(), std::vector<std::pair<std::int64_t, bool>>(50, {1, false}));
  auto refused = insert_snapshot(db.get(), players_, "auto", "2027-08-01", "b", 9, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), make_error("snapshot_limit"));
  // A refused take must not record its date, or the next take for that date would be turned away
  // as already stored.
  EXPECT_FALSE(get_setting(db.get(), kSettingLastAutoGameDate)->has_value());
}

TEST_F(SnapshotRowsTest, OnlyAutomaticSnapshotsWithADateSetTheLastAutoDate) {
  struct Case {
    bool is_auto;
    std::optional<std::string> date;
    std::optional<std::string> expected;
  };
  // The cases build on one another in one database: the second and third must leave the date set
  // by the first, and the fourth replaces it.
  const Case cases[] = {
      {true, "2027-07-01", "2027-07-01"},
      {true, std::nullopt, "2027-07-01"},
      {false, "2027-09-09", "2027-07-01"},
      {true, "2027-07-02", "2027-07-02"},
  };
  for (const auto& c : cases) {
    {
      // The inner block closes the connection before the setting is read, so the date has to be in
      // the file.
      auto db = open();
      ASSERT_TRUE(insert_snapshot(db.get(), players_, "s", c.date, "b", 1, c.is_auto).has_value());
    }
    auto db = open();
    EXPECT_EQ(*get_setting(db.get(), kSettingLastAutoGameDate), c.expected);
  }
}

// Automatic takes for one game date racing on several connections (beside a manual take) store
// it once: the last automatic date is read under the write lock.
TEST_F(SnapshotRowsTest, RacingAutomaticTakesStoreOneDateOnce) {
  { auto db = open(); }
  std::vector<Player> many;
  // Many players lengthen each write, which makes it likely that the takes overlap.
  for (int i = 0; i < 2000; ++i) many.push_back(make_player("P" + std::to_string(i), "X", 1));
  std::vector<std::string> outcomes;
  std::mutex outcomes_mutex;
  auto take = [&](bool is_auto) {
    // Each thread opens its own connection, so the threads meet in the database and not in a
    // shared handle.
    auto db = open_snapshot_store(path());
    auto taken = db ? insert_snapshot(db->get(), many, "t", "2027-08-01", "b", 1, is_auto)
                    : Result<SnapshotMeta>(fail(db.error()));
    // Locked only after the insert; holding the mutex earlier would make the takes run one by one
    // and remove the race.
    std::lock_guard lock(outcomes_mutex);
    outcomes.push_back(taken ? "taken" : taken.error().text());
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(take, true);
  threads.emplace_back(take, false);
  for (auto& t : threads) t.join();
  // The threads finish in any order, so the outcomes are sorted before the comparison.
  std::sort(outcomes.begin(), outcomes.end());
  // One of the four automatic takes wins and three find its date already stored. The manual take
  // has the same date and is accepted all the same, which makes the second "taken".
  EXPECT_EQ(outcomes, (std::vector<std::string>{"same_game_date", "same_game_date",
                                                "same_game_date", "taken", "taken"}));
  auto db = open();
  EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM snapshot WHERE auto=1"), 1);
  EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM snapshot WHERE auto=0"), 1);
}

TEST_F(SnapshotRowsTest, FailureWhileWritingPlayersRollsEverythingBack) {
  auto db = open();
  // With 49 manual and one automatic snapshot the table is full, so the take below has to evict id
  // 50 before it writes its own rows.
  std::vector<std::pair<std::int64_t, bool>> specs(49, {100, false});
  specs.push_back({1, true});
  fill(db.get(), specs);
  ASSERT_TRUE(set_setting(db.get(), kSettingLastAutoGameDate, "2027-01-01").has_value());
  // The trigger fires on Bo, the second player, so the failure comes after the eviction and after
  // Ada was written.
  raw_exec(db.get(), "CREATE TRIGGER boom BEFORE INSERT ON snap_player WHEN NEW.first_name='Bo' "
                     "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");

  StderrCapture capture;
  auto result = insert_snapshot(db.get(), players_, "auto", "2027-08-01", "b", 9, true);
  EXPECT_EQ(capture.take(), "vo-veve: snapshot storage error: injected failure\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), make_error("storage_failed"));
  // Reopening shows what was committed to the file, apart from any state of the failed connection.
  db.reset();

  auto reopened = open();
  EXPECT_EQ(raw_int(reopened.get(), "SELECT COUNT(*) FROM snapshot"), 50);
  // The evicted snapshot is back along with its player, and the last automatic date is the old
  // one: all of it belongs to one transaction.
  EXPECT_EQ(raw_int(reopened.get(), "SELECT COUNT(*) FROM snapshot WHERE auto=1 AND id=50"), 1);
  EXPECT_EQ(raw_int(reopened.get(), "SELECT COUNT(*) FROM snap_player"), 50);
  EXPECT_EQ(*get_setting(reopened.get(), kSettingLastAutoGameDate),
            std::optional<std::string>("2027-01-01"));
}

TEST_F(SnapshotRowsTest, OverlappingTakesFromTwoConnectionsBothSucceed) {
  { auto db = open(); }
  std::vector<Player> many;
  for (int i = 0; i < 4000; ++i) many.push_back(make_player("P" + std::to_string(i), "X", 1));
  constexpr int kRounds = 3;
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  auto worker = [&](bool is_auto) {
    for (int round = 0; round < kRounds; ++round) {
      auto db = open_snapshot_store(path());
      // There is no game date, so the automatic takes are not refused as repeats. Six snapshots
      // also stay far below the limit of 50, so nothing is evicted.
      auto taken = db ? insert_snapshot(db->get(), many, "t", std::nullopt, "b", round, is_auto)
                      : Result<SnapshotMeta>(fail(db.error()));
      if (!taken) {
        std::lock_guard lock(failures_mutex);
        failures.push_back(taken.error().text());
      }
    }
  };
  std::thread a(worker, false), b(worker, true);
  a.join();
  b.join();
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(failures.empty()) << failures.front();
  auto db = open();
  EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM snapshot"), 2 * kRounds);
  // Six snapshots of 4000 players make 24000 rows; a lost or partly written take would show here.
  EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM snap_player"), 2 * kRounds * 4000);
}

TEST_F(SnapshotRowsTest, RenameAndDelete) {
  std::int64_t id = 0;
  {
    auto db = open();
    id = insert_snapshot(db.get(), players_, "old", std::nullopt, "b", 1, false)->id;
    auto renamed = rename_snapshot(db.get(), id, "\t New name  ");
    ASSERT_TRUE(renamed.has_value());
    EXPECT_EQ(renamed->name, "New name");
    // Renaming to the current name is a success and returns the same data, not an error for having
    // changed nothing.
    auto same = rename_snapshot(db.get(), id, "New name");
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*same, *renamed);

    EXPECT_EQ(rename_snapshot(db.get(), id + 1, "x").error(), make_error("not_found"));
    // The id is unknown here too, so this shows that the name is checked before the snapshot is
    // looked up.
    EXPECT_EQ(rename_snapshot(db.get(), id + 1, "  ").error(), make_error("invalid_name"));
  }
  auto db = open();
  EXPECT_EQ((*get_snapshot(db.get(), id))->name, "New name");
  ASSERT_TRUE(delete_snapshot(db.get(), id).has_value());
  // Deleting a snapshot removes its player rows as well.
  EXPECT_EQ(raw_int(db.get(), "SELECT COUNT(*) FROM snap_player"), 0);
  auto twice = delete_snapshot(db.get(), id);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error(), make_error("not_found"));
}

TEST_F(SnapshotRowsTest, IdentitiesOfASnapshot) {
  auto db = open();
  std::vector<Player> players = players_;
  players.push_back(players_[0]);  // stored twice, listed once
  const auto id = insert_snapshot(db.get(), players, "s", std::nullopt, "b", 1, false)->id;
  auto ids = snapshot_identities(db.get(), id);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, (IdentitySet{{"Ada", "Li", "2001-02-03"}, {"Bo", "Ek", "2001-02-03"}}));
  // An unknown snapshot is an error and not an empty set, so a caller can tell it from one without
  // players.
  auto missing = snapshot_identities(db.get(), id + 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), make_error("not_found"));
}

TEST_F(SnapshotRowsTest, DamagedRowsAreStorageFailures) {
  auto db = open();
  const auto id = insert_snapshot(db.get(), players_, "s", std::nullopt, "b", 1, false)->id;
  // A text in taken_at damages the snapshot row itself. It gets the id after the first one, which
  // is how it is read below.
  raw_exec(db.get(), "INSERT INTO snapshot(name, taken_at, build, players) VALUES('bad', 'x', "
                     "'b', 0)");
  // The first name is a blob, so this damages the identities of the otherwise good snapshot.
  raw_exec(db.get(), "INSERT INTO snap_player(snapshot_id, first_name, last_name, birth, attrs) "
                     "VALUES(" + std::to_string(id) + ", X'41', 'L', '2000-01-01', X'01')");
  const std::string bad_id = std::to_string(id + 1);

  StderrCapture capture;
  auto one = get_snapshot(db.get(), id + 1);
  // One bad row fails the whole listing; it is not skipped, so a caller does not get a short list
  // unnoticed.
  auto all = list_snapshots(db.get());
  auto ids = snapshot_identities(db.get(), id);
  const std::string err = capture.take();
  for (const Error* e : {&one.error(), &all.error(), &ids.error()}) {
    EXPECT_EQ(*e, make_error("storage_failed"));
  }
  // Each of the three failed reads writes exactly one line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

TEST(SnapshotNameTest, CheckTrimsAndCountsCodePoints) {
  std::string eighty;
  // Each letter is two bytes in UTF-8, so the 80 letters are 160 bytes; a limit counted in bytes
  // would refuse this name.
  for (int i = 0; i < 80; ++i) eighty += "é";
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Blanks are trimmed before counting: 80 letters between two spaces pass, while 81 letters do
  // not. Unicode spaces at the ends go as well, and the blank inside "x y" stays.
  const Case cases[] = {
      {"  Derby day \t", "Derby day"},
      {"\xC2\xA0\xE3\x80\x80x y\xE2\x80\x83", "x y"},  // no-break, ideographic and em spaces
      {" \t\n", std::nullopt},
      {"", std::nullopt},
      {eighty, eighty},
      {eighty + "é", std::nullopt},
      {" " + eighty + " ", eighty},
  };
  for (const auto& c : cases) {
    auto r = check_snapshot_name(c.in);
    if (c.out) {
      ASSERT_TRUE(r.has_value()) << c.in;
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error(), make_error("invalid_name"));
    }
  }
}

TEST(SnapshotNameTest, DefaultNameFromGameDateOrUtcDate) {
  // A given game date wins over the clock, whose 0 would have given 1970-01-01.
  EXPECT_EQ(auto_snapshot_name("2027-07-01", 0), "Görüntü 2027-07-01");
  // Covers the last second of a day, a time before 1970 that must round down to the previous day,
  // the leap day of 2000, and 2100, which has none.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01"},          {86399, "1970-01-01"},       {86400, "1970-01-02"},
      {-1, "1969-12-31"},         {951782400, "2000-02-29"},   {1830297599, "2027-12-31"},
      {4107542400, "2100-03-01"},
  };
  for (const auto& [now, date] : cases) {
    EXPECT_EQ(auto_snapshot_name(std::nullopt, now), std::string("Görüntü ") + date) << now;
  }
}

}  // namespace
}  // namespace fm_core
