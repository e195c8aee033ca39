// snapshot_diff_order_test.cpp — the comparison reads each snapshot by rowid range and takes the
// identity order from the index; rows of two snapshots interleaved in the table, identities
// whose byte order differs from their letter order, and repeated identities must still match
// exactly as identities, whether a snapshot is read in one piece or in several side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/storage/store_test_util.hpp"
#include "fm_core/storage/snapshot_diff.hpp"
#include "fm_core/storage/snapshot_store.hpp"

namespace fm_core {
namespace {

using namespace store_test;

TEST(SnapshotDiffOrderTest, InterleavedRowsMatchByIdentity) {
  TempDir dir;
  auto db = open_snapshot_store(dir.path() / "snapshots.db");
  ASSERT_TRUE(db.has_value());
  Player grown = make_player("zed", "Ärm", 1);
  grown.ca = 130;
  auto a = insert_snapshot(db->get(),
                           std::vector{make_player("zed", "Ärm", 1), make_player("Al", "arm", 2)},
                           "a", std::nullopt, "x", 1, false);
  auto b = insert_snapshot(db->get(), std::vector{grown, make_player("Al", "Arm", 2)}, "b",
                           std::nullopt, "x", 2, false);
  ASSERT_TRUE(a && b);
  // More rows of a after b's rows: a's rowid range now spans b's rows.
  raw_exec(db->get(),
           "INSERT INTO snap_player(snapshot_id, first_name, last_name, birth, team, "
           "ca, pa, est_value, wage, attrs) SELECT snapshot_id, first_name, last_name, "
           "birth, team, ca, pa, est_value, wage, attrs FROM snap_player WHERE "
           "snapshot_id=" +
               std::to_string(a->id) + " AND first_name='Al'");
  raw_exec(db->get(),
           "INSERT INTO snap_player(snapshot_id, first_name, last_name, birth, team, "
           "ca, pa, est_value, wage, attrs) SELECT snapshot_id, 'Bo', last_name, "
           "birth, team, ca, pa, est_value, wage, attrs FROM snap_player WHERE "
           "snapshot_id=" +
               std::to_string(a->id) + " AND first_name='zed'");

  DiffQuery q;
  q.tab = "changed";
  auto result = diff_snapshots(db->get(), a->id, b->id, q);
  ASSERT_TRUE(result.has_value()) << result.error().code;
  // "arm" twice in a (ambiguous), "Arm" only in b (added), "Bo Ärm" only in a (removed),
  // "zed Ärm" grown by 10 (changed).
  EXPECT_EQ(result->counts, (DiffCounts{1, 1, 1, 1}));
  ASSERT_EQ(result->rows.size(), 1u);
  EXPECT_EQ(result->rows[0].first_name, "zed");
  EXPECT_EQ(result->rows[0].ca_delta, 10);
  q.tab = "ambiguous";
  auto ambiguous = diff_snapshots(db->get(), a->id, b->id, q);
  ASSERT_TRUE(ambiguous.has_value());
  ASSERT_EQ(ambiguous->rows.size(), 1u);
  EXPECT_EQ(ambiguous->rows[0].last_name, "arm");
  EXPECT_EQ(ambiguous->rows[0].count_a, 2u);
  EXPECT_EQ(ambiguous->rows[0].count_b, 0u);
}

TEST(SnapshotDiffOrderTest, ReadingInPiecesGivesTheSameMerge) {
  TempDir dir;
  auto db = open_snapshot_store(dir.path() / "snapshots.db");
  ASSERT_TRUE(db.has_value());
  // Names that collide (ambiguous on either side), players only on one side, grown players, and
  // rows of one snapshot split around the other's so that a piece boundary cuts through them.
  std::vector<Player> before, after;
  for (int i = 0; i < 240; ++i) {
    Player p = make_player("F" + std::to_string(i % 60), "L" + std::to_string(i % 45),
                           static_cast<std::uint8_t>(i % 7 + 1));
    if (i % 11 != 0) before.push_back(p);
    if (i % 5 == 0) p.ca = static_cast<std::uint8_t>(*p.ca + 3);
    if (i % 13 != 0) after.push_back(p);
  }
  auto a = insert_snapshot(db->get(), before, "a", std::nullopt, "x", 1, false);
  auto b = insert_snapshot(db->get(), after, "b", std::nullopt, "x", 2, false);
  ASSERT_TRUE(a && b);
  raw_exec(db->get(),
           "INSERT INTO snap_player(snapshot_id, first_name, last_name, birth, team, ca, pa, "
           "est_value, wage, attrs) SELECT snapshot_id, first_name || 'x', last_name, birth, "
           "team, ca, pa, est_value, wage, attrs FROM snap_player WHERE snapshot_id=" +
               std::to_string(a->id) + " AND rowid % 3 = 0");

  auto sides = read_diff_sides(db->get(), a->id, b->id);
  ASSERT_TRUE(sides.has_value());
  auto whole = merge_snapshots(db->get(), *sides, DiffReadPlan{1});
  ASSERT_TRUE(whole.has_value()) << whole.error().code;
  EXPECT_GT(whole->counts.ambiguous, 0u);
  EXPECT_GT(whole->counts.changed, 0u);
  for (const std::size_t pieces : {2u, 3u, 7u, 1000u}) {
    auto split = merge_snapshots(db->get(), *sides, DiffReadPlan{pieces});
    ASSERT_TRUE(split.has_value()) << pieces;
    EXPECT_EQ(split->counts, whole->counts) << pieces;
    EXPECT_EQ(split->changed, whole->changed) << pieces;
    EXPECT_EQ(split->added, whole->added) << pieces;
    EXPECT_EQ(split->removed, whole->removed) << pieces;
    EXPECT_EQ(split->ambiguous, whole->ambiguous) << pieces;
  }

  // A damaged record in a late piece is found as in one piece, and the earliest fault decides.
  raw_exec(db->get(), "UPDATE snap_player SET attrs=X'01' WHERE rowid=(SELECT max(rowid) FROM "
                      "snap_player WHERE snapshot_id=" + std::to_string(a->id) + ")");
  StderrCapture capture;
  for (const std::size_t pieces : {1u, 4u}) {
    auto damaged = merge_snapshots(db->get(), *sides, DiffReadPlan{pieces});
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(damaged.error().code, "layout_mismatch") << pieces;
  }
  raw_exec(db->get(), "UPDATE snap_player SET ca='high' WHERE rowid=(SELECT min(rowid) FROM "
                      "snap_player WHERE snapshot_id=" + std::to_string(a->id) + ")");
  for (const std::size_t pieces : {1u, 4u}) {
    auto damaged = merge_snapshots(db->get(), *sides, DiffReadPlan{pieces});
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(damaged.error().code, "storage_failed") << pieces;
  }
  // One line per failed comparison: the later piece's fault is not reported beside it.
  const std::string lines = capture.take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
}

}  // namespace
}  // namespace fm_core
