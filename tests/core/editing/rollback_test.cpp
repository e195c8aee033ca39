// rollback_test.cpp — undo of journal entries against the scripted game: single entries, a chain
// on one byte (newest first), whole groups, conflicts, repeated and unknown ids, rows of another
// game process, a journal that fails at either commit of the undo, and the settling of an undo
// stopped part way.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edit_game.hpp"
#include "fm_core/common/sqlite.hpp"
#include "fm_core/editing/apply.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/editing/journal_settle.hpp"
#include "fm_core/editing/rollback.hpp"
#include "support/journal_faults.hpp"

namespace edit_test {
namespace {
using fm_core::EditKind;

struct RollbackFixture {
  EditGame game;
  std::uint64_t ada = game.player("Ada", "Lovelace", 1998, 120, 140);
  fm_core::GameConnection conn = game.connect();
  fm_core::IdentityIndex index = fm_core::build_identity_index(conn, game.players());
  FaultyWriter* faults = nullptr;
  fm_core::MemoryWriter writer = game.writer(conn, &faults);
  fm_core::Journal journal;

  explicit RollbackFixture(const std::string& label) : journal(temp_journal(label)) {
    journal.set_process(fm_core::attached_session(conn));
  }
  std::vector<std::int64_t> apply(const std::vector<fm_core::Edit>& edits) {
    const auto r = fm_core::apply_attached(journal, "run-1", conn, writer, index, edits);
    std::vector<std::int64_t> ids;
    for (const auto& a : r.applied) ids.push_back(a.journal_id);
    return ids;
  }
  fm_core::RollbackResult undo(const std::vector<std::int64_t>& ids) {
    return fm_core::rollback_entries(journal, conn, writer, index,
                                     fm_core::attached_session(conn), ids);
  }
  std::string status(std::int64_t id) {
    return (*fm_core::journal_get_entry(journal, id))->status;
  }
};

constexpr std::uint64_t kRollbackFinishing = 351 + 2;

TEST(Rollback, ChainOnOneByteUnwindsNewestFirst) {
  RollbackFixture f("chain");
  const auto first = f.apply({attr_edit("Ada", "Lovelace", 1998, "finishing", 12)});
  const auto second = f.apply({attr_edit("Ada", "Lovelace", 1998, "finishing", 15)});
  const auto r = f.undo({first[0], second[0]});
  ASSERT_EQ(r.restored.size(), 2u);
  EXPECT_EQ(r.restored[0].id, second[0]);
  EXPECT_EQ(r.restored[0].restored_raw, 60u);
  EXPECT_EQ(r.restored[1].restored_raw, 50u);
  EXPECT_EQ(f.game.byte(f.ada + kRollbackFinishing), 50);
  EXPECT_EQ(f.status(first[0]), "undone");

  const auto again = f.undo({first[0], 999});
  ASSERT_EQ(again.failed.size(), 2u);
  EXPECT_EQ(again.failed[0].reason, "no such journal entry");  // 999 sorts first
  EXPECT_EQ(again.failed[1].reason, "already undone");
}

TEST(Rollback, ConflictLeavesGameAndRowAsTheyAre) {
  RollbackFixture f("conflict");
  const auto ids = f.apply({attr_edit("Ada", "Lovelace", 1998, "finishing", 15)});
  f.game.set(f.ada + kRollbackFinishing, 80);
  const auto r = f.undo(ids);
  ASSERT_EQ(r.conflicts.size(), 1u);
  EXPECT_EQ(r.conflicts[0].expected_raw, 75u);
  EXPECT_EQ(r.conflicts[0].current_raw, 80u);
  EXPECT_EQ(f.game.byte(f.ada + kRollbackFinishing), 80);
  EXPECT_EQ(f.status(ids[0]), "applied");
}

TEST(Rollback, OneRowOfAGroupUndoesTheWholeGroup) {
  RollbackFixture f("group");
  const auto ids = f.apply({ability_edit("Ada", "Lovelace", 1998, EditKind::Ca, 150)});
  ASSERT_EQ(ids.size(), 2u);  // ca and the derived pa
  const auto r = f.undo({ids[0], ids[1]});
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].status, "restored");
  EXPECT_EQ(r.groups[0].ids, ids);
  EXPECT_EQ(r.restored.size(), 2u);
  EXPECT_EQ(f.game.byte(f.ada + 612), 120);
  EXPECT_EQ(f.game.byte(f.ada + 614), 140);
  EXPECT_EQ(f.status(ids[1]), "undone");
}

// The journal locked, read-only or full when the undo is announced: nothing is written back and
// every entry fails with the storage error. When the outcome of the units, on distinct values and
// so one batch, is committed: the game holds the old bytes and the entries are answered restored;
// their rows stay pending in flight (neither listed nor undone again) until settling finds their
// old bytes and marks them undone. A group is never split.
TEST(Rollback, JournalFaultsAtEitherCommitKeepRowsTrueToTheGame) {
  using test_support::JournalFault;
  test_support::install_full_disk_vfs();
  for (JournalFault fault : {JournalFault::kLocked, JournalFault::kReadOnly, JournalFault::kFull})
    for (const char* point : {"before_first_commit", "before_second_commit"}) {
      SCOPED_TRACE(std::string(test_support::journal_fault_name(fault)) + " " + point);
      RollbackFixture f(std::string("undo_fault_") + test_support::journal_fault_name(fault));
      const auto single = f.apply({attr_edit("Ada", "Lovelace", 1998, "finishing", 15)});
      const auto group = f.apply({ability_edit("Ada", "Lovelace", 1998, EditKind::Ca, 150)});
      ASSERT_EQ(group.size(), 2u);
      test_support::JournalFaultAt broken(f.journal, fault, point);
      const auto r = f.undo({single[0], group[0]});
      broken.clear();
      if (std::string(point) == "before_first_commit") {
        ASSERT_EQ(r.failed.size(), 3u);
        for (const auto& x : r.failed)
          EXPECT_EQ(x.reason,
                    "journal_failed: " + std::string(test_support::journal_fault_text(fault)));
        EXPECT_EQ(f.game.byte(f.ada + kRollbackFinishing), 75);
        EXPECT_EQ(f.game.byte(f.ada + 612), 150);
        EXPECT_EQ(f.status(single[0]), "applied");
        EXPECT_EQ(*fm_core::journal_entry_pending(f.journal, group[1]), false);
        continue;
      }
      EXPECT_EQ(r.restored.size(), 3u);
      EXPECT_TRUE(r.failed.empty());
      EXPECT_EQ(f.game.byte(f.ada + kRollbackFinishing), 50);
      EXPECT_EQ(f.game.byte(f.ada + 614), 140);
      const auto again = f.undo({single[0], group[0]});
      ASSERT_EQ(again.failed.size(), 3u);
      for (const auto& x : again.failed) EXPECT_EQ(x.reason, fm_core::kRowNotSettled);
      auto pending = fm_core::pending_rows(f.journal);
      ASSERT_TRUE(pending);
      ASSERT_EQ(pending->size(), 3u);
      fm_core::RowOutcomes settled;
      fm_core::settle_attribute_rows(f.journal, f.conn, f.writer, f.index, *pending, settled);
      ASSERT_TRUE(fm_core::commit_row_outcomes(f.journal, settled));
      for (std::int64_t id : {single[0], group[0], group[1]}) EXPECT_EQ(f.status(id), "undone");
    }
}

// Rows left pending 'undo' by an older copy, which kept no record of how far its undo got: an
// undo of a single row and two CA/PA groups of one player, stopped after each of its writes
// (newest unit first, a group's newest row first: B's pa and ca, A's pa and ca, the finishing
// row), or meeting bytes that another hand moved. The groups share CA and PA, so they are placed
// together by where the undo got: units it went past are undone, the one it was writing is
// judged by its bytes (finished, or put back and left applied when a byte is foreign to it), the
// ones it did not reach stay applied. The finishing row, on no byte of theirs, is placed apart.
// Every group stays whole.
TEST(Rollback, SettlingRowsLeftPendingWithoutARecord) {
  struct Case {
    const char* name;
    std::uint8_t ca, pa, finishing;  // the bytes when the settle comes
    const char* b_status;            // status of B's rows (ca 150 -> 160, pa 150 -> 160)
    const char* a_status;            // of A's (ca 120 -> 150, pa 140 -> 150)
    const char* single_status;       // of the finishing row (50 -> 75)
    std::uint8_t ca_after, pa_after, finishing_after;
  };
  const std::vector<Case> cases = {
      {"not begun", 160, 160, 75, "applied", "applied", "applied", 160, 160, 75},
      {"B cut after its pa", 160, 150, 75, "undone", "applied", "applied", 150, 150, 75},
      {"B done", 150, 150, 75, "undone", "applied", "applied", 150, 150, 75},
      {"A cut after its pa", 150, 140, 75, "undone", "undone", "applied", 120, 140, 75},
      {"A done", 120, 140, 75, "undone", "undone", "applied", 120, 140, 75},
      {"all done", 120, 140, 50, "undone", "undone", "undone", 120, 140, 50},
      // The game set CA 170: the bytes fit no cut of the groups; the nearest leaves B cut, with
      // a byte foreign to it, so it stays applied and, with PA still new, nothing is put back.
      {"ca moved on", 170, 160, 75, "applied", "applied", "applied", 170, 160, 75},
      {"ca moved on, the finishing row done", 170, 160, 50, "applied", "applied", "undone", 170,
       160, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RollbackFixture f(std::string("settle_undo_") + std::to_string(&c - cases.data()));
    const auto single = f.apply({attr_edit("Ada", "Lovelace", 1998, "finishing", 15)});
    const auto a = f.apply({ability_edit("Ada", "Lovelace", 1998, EditKind::Ca, 150)});
    const auto b = f.apply({ability_edit("Ada", "Lovelace", 1998, EditKind::Ca, 160)});
    ASSERT_EQ(single.size() + a.size() + b.size(), 5u);
    const std::vector<std::int64_t> all = {single[0], a[0], a[1], b[0], b[1]};
    ASSERT_TRUE(fm_core::announce_undo(f.journal, all));
    f.game.set(f.ada + 612, c.ca);
    f.game.set(f.ada + 614, c.pa);
    f.game.set(f.ada + kRollbackFinishing, c.finishing);
    auto pending = fm_core::pending_rows(f.journal);
    ASSERT_TRUE(pending);
    fm_core::RowOutcomes settled;
    fm_core::settle_attribute_rows(f.journal, f.conn, f.writer, f.index, *pending, settled);
    ASSERT_TRUE(fm_core::commit_row_outcomes(f.journal, settled));
    EXPECT_TRUE(fm_core::pending_rows(f.journal)->empty());
    EXPECT_EQ(f.status(b[0]), c.b_status);
    EXPECT_EQ(f.status(b[1]), c.b_status);
    EXPECT_EQ(f.status(a[0]), c.a_status);
    EXPECT_EQ(f.status(a[1]), c.a_status);
    EXPECT_EQ(f.status(single[0]), c.single_status);
    EXPECT_EQ(f.game.byte(f.ada + 612), c.ca_after);
    EXPECT_EQ(f.game.byte(f.ada + 614), c.pa_after);
    EXPECT_EQ(f.game.byte(f.ada + kRollbackFinishing), c.finishing_after);
  }
}

TEST(Rollback, RowsOfAnotherGameProcessAreRefused) {
  RollbackFixture f("process");
  const auto single = f.apply({attr_edit("Ada", "Lovelace", 1998, "finishing", 15)});
  const auto group = f.apply({ability_edit("Ada", "Lovelace", 1998, EditKind::Ca, 150)});
  ASSERT_TRUE(fm_core::sqlite_exec(f.journal.db(),
                                   "UPDATE journal SET proc_started = proc_started + 1"));
  auto r = f.undo({single[0], group[0]});
  ASSERT_EQ(r.failed.size(), 3u);
  for (const auto& x : r.failed) EXPECT_EQ(x.reason, fm_core::kOtherProcess);
  EXPECT_EQ(f.game.byte(f.ada + kRollbackFinishing), 75);
  EXPECT_EQ(f.game.byte(f.ada + 612), 150);
  ASSERT_TRUE(fm_core::sqlite_exec(f.journal.db(), "UPDATE journal SET proc_pid = NULL"));
  r = f.undo({single[0]});
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.failed[0].reason, fm_core::kOtherProcess);
}

TEST(Rollback, PlayerChecksFailEachEntry) {
  RollbackFixture f("player");
  const auto single = f.apply({attr_edit("Ada", "Lovelace", 1998, "finishing", 15)});
  const auto group = f.apply({ability_edit("Ada", "Lovelace", 1998, EditKind::Ca, 150)});
  f.game.player("Ada", "Lovelace", 1998, 90, 90);  // a second Ada: every lookup is ambiguous
  f.index = fm_core::build_identity_index(f.conn, f.game.players());
  const auto r = f.undo({single[0], group[0]});
  ASSERT_EQ(r.failed.size(), 3u);
  EXPECT_EQ(r.failed[0].reason, "ambiguous_identity");  // the group is newest
  EXPECT_EQ(r.failed[2].reason, "2 players match identity (ambiguous)");
  const auto none = f.undo({});
  EXPECT_TRUE(none.restored.empty() && none.failed.empty() && none.groups.empty());
}

}  // namespace
}  // namespace edit_test
