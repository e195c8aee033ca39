// snapshot_diff_order_test.cpp — the comparison reads each snapshot by rowid range and takes the
// identity order from the index; rows of two snapshots interleaved in the table, identities
// whose byte order differs from their letter order, and repeated identities must still match
// exactly as identities.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace fm_core
