// apply_test.cpp — the apply engine against a scripted game with injected faults: failing and
// corrupted writes, a game that changes between plan and write or during the journal insert,
// and a journal whose insert or commit fails. After each: every edit sits in exactly one list,
// every written byte has its row with that value (or the answer says it was not restored), and
// no row exists for a write that did not happen.
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edit_game.hpp"
#include "fm_core/common/sqlite.hpp"
#include "fm_core/editing/apply.hpp"
#include "fm_core/editing/ca_plan.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/editing/journal_settle.hpp"
#include "support/journal_faults.hpp"

namespace edit_test {
namespace {
using fm_core::EditKind;

// Runs edits through the apply engine against a scripted game and compares three views of the
// result: the report, the bytes in the game and the journal rows. A Fixture holds two players, a
// connection, an identity index, a writer with switchable faults and a journal, and faults are set
// on it before apply is called. Finished rows and pending rows are read separately, because a
// pending row means the outcome of a write is still open. The last test covers the planner alone,
// which derives the ability edits that go with attribute edits.
struct Row {
  std::int64_t id;
  std::string attr, field_kind, status;
  std::int64_t old_raw, new_raw, width;
  std::optional<std::string> group_id, apply_id;
  std::optional<std::int64_t> pid, started;
};

std::vector<Row> rows(fm_core::Journal& j) {
  // The column order here is the order of the indexes read below and of the fields in Row, so a
  // change to one has to be made in all three. Pending rows are left out, so a test that expects
  // them must also call pending_count.
  auto stmt = fm_core::sqlite_prepare(
      j.db(),
      "SELECT id, attr, field_kind, status, old_raw, new_raw, width, group_id, apply_id, "
      "proc_pid, proc_started FROM journal WHERE pending IS NULL ORDER BY id");
  std::vector<Row> out;
  while (*fm_core::step_row(stmt->get())) {
    sqlite3_stmt* s = stmt->get();
    out.push_back({*fm_core::column_int64(s, 0), *fm_core::column_text(s, 1),
                   *fm_core::column_text(s, 2), *fm_core::column_text(s, 3),
                   *fm_core::column_int64(s, 4), *fm_core::column_int64(s, 5),
                   *fm_core::column_int64(s, 6), *fm_core::column_opt_text(s, 7),
                   *fm_core::column_opt_text(s, 8), *fm_core::column_opt_int64(s, 9),
                   *fm_core::column_opt_int64(s, 10)});
  }
  return out;
}

// Every applied item has exactly its row; no other rows exist.
void expect_rows_match(fm_core::Journal& j, const fm_core::ApplyReport& r) {
  const auto all = rows(j);
  // Rows come in id order and are compared with applied by position, so this also requires the
  // report to list items in the order they were journalled. A size mismatch leaves only this
  // helper, not the calling test.
  ASSERT_EQ(all.size(), r.applied.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].id, r.applied[i].journal_id);
    EXPECT_EQ(all[i].old_raw, r.applied[i].old_raw);
    EXPECT_EQ(all[i].new_raw, r.applied[i].new_raw);
    EXPECT_EQ(all[i].group_id, r.applied[i].group_id);
  }
}

// Rows whose write is still under way (`pending` set): left for settling.
std::int64_t pending_count(fm_core::Journal& j) {
  auto stmt = fm_core::sqlite_prepare(j.db(), "SELECT count(*) FROM journal WHERE pending IS NOT NULL");
  EXPECT_TRUE(*fm_core::step_row(stmt->get()));
  return *fm_core::column_int64(stmt->get(), 0);
}

std::size_t items(const fm_core::ApplyReport& r) {
  // Counts list entries, so an edit that landed in two lists, or in none, shows up as a wrong
  // total.
  return r.applied.size() + r.skipped.size() + r.failed.size();
}

// Members are built in the order declared, and later ones use earlier ones: the players must exist
// before the connection and index are made.
struct Fixture {
  EditGame game;
  std::uint64_t ada = game.player("Ada", "Lovelace", 1998, 120, 140);
  std::uint64_t bob = game.player("Bob", "Stone", 1990, 100, 100);
  fm_core::GameConnection conn = game.connect();
  fm_core::IdentityIndex index = fm_core::build_identity_index(conn, game.players());
  // Has to stand before writer, whose initializer fills this pointer in. Declared after it, the
  // nullptr here would run later and wipe the pointer out.
  FaultyWriter* faults = nullptr;
  fm_core::MemoryWriter writer = game.writer(conn, &faults);
  fm_core::Journal journal;

  explicit Fixture(const std::string& label) : journal(temp_journal(label)) {
    // The rows take their process id and start time from this session, so it is set before any
    // test can call apply.
    journal.set_process(fm_core::attached_session(conn));
  }
  fm_core::ApplyReport apply(const std::vector<fm_core::Edit>& edits) {
    return fm_core::apply_attached(journal, "run-1", conn, writer, index, edits);
  }
  void exec(const char* sql) { ASSERT_TRUE(fm_core::sqlite_exec(journal.db(), sql)); }
};

// Attribute bytes start at 351 and finishing has index 2, the same index the model weights use in
// the last test; pace is at index 38.
constexpr std::uint64_t kFinishing = 351 + 2;

TEST(ApplyEngine, SingleEditsAreWrittenReadBackAndJournalled) {
  Fixture f("singles");
  // Controversy may be 0, and its byte is then 0 as well, whereas an attribute shown as 15 is
  // stored as 75, five raw steps for each displayed one.
  fm_core::Edit personality = attr_edit("Ada", "Lovelace", 1998, "controversy", 0);
  personality.kind = EditKind::Personality;
  const std::vector<fm_core::Edit> edits = {
      attr_edit("Ada", "Lovelace", 1998, "finishing", 15), personality,
      attr_edit("Bob", "Stone", 1990, "speed", 5), attr_edit("Cy", "Nobody", 1990, "pace", 5),
      attr_edit("Bob", "Stone", 1990, "pace", 10)};  // 50 shows as 10: unchanged
  const auto r = f.apply(edits);

  ASSERT_EQ(r.applied.size(), 2u);
  EXPECT_EQ(f.game.byte(f.ada + kFinishing), 75);
  EXPECT_EQ(f.game.byte(f.ada + 767), 0);
  // The three skipped edits keep their input order although applied edits stand between them, so
  // the reasons can be checked by position.
  ASSERT_EQ(r.skipped.size(), 3u);
  EXPECT_EQ(r.skipped[0].reason, "unknown attribute 'speed'");
  EXPECT_EQ(r.skipped[1].reason, "no player matches identity");
  EXPECT_EQ(r.skipped[2].reason, "unchanged");
  expect_rows_match(f.journal, r);
  const auto all = rows(f.journal);
  EXPECT_EQ(all[0].field_kind, "attr");
  EXPECT_EQ(all[1].field_kind, "personality");
  for (const Row& row : all) {
    // Single edits are journalled with width 4, while the rows of a group have width 1, as the
    // group test below checks.
    EXPECT_EQ(row.width, 4);
    EXPECT_EQ(row.pid, kPid);
    EXPECT_EQ(row.started, static_cast<std::int64_t>(kStarted));
    EXPECT_EQ(row.apply_id, r.apply_id);
  }
  EXPECT_EQ(f.journal.apply_id(), std::nullopt);  // cleared after the call
}

TEST(ApplyEngine, FailedSingleWritesAreRestoredOrSaySoAndLeaveNoRow) {
  struct Case {
    int fail_from, corrupt_at;
    const char* reason;
    std::uint8_t byte_after;
  };
  // Write 0 is the edit and write 1 puts the old value back. In the third case the edit is
  // corrupted from 75 to 76 and the restoring write then fails, so 76 stays in the game. In the
  // second only the edit is corrupted, and 50 comes back.
  const std::vector<Case> cases = {
      {0, -1, "write failed; earlier value NOT restored", 50},  // restore write fails too
      {-1, 0, "readback mismatch; earlier value restored", 50},
      {1, 0, "readback mismatch; earlier value NOT restored", 76},
  };
  for (const Case& c : cases) {
    Fixture f("single_fault");
    if (c.fail_from >= 0)
      f.faults->before = [&f, &c](int k) { f.faults->fail_at = k >= c.fail_from ? k : -1; };
    f.faults->corrupt_at = c.corrupt_at;
    const auto r = f.apply({attr_edit("Ada", "Lovelace", 1998, "finishing", 15)});
    ASSERT_EQ(r.failed.size(), 1u) << c.reason;
    EXPECT_EQ(r.failed[0].reason, c.reason);
    EXPECT_EQ(f.game.byte(f.ada + kFinishing), c.byte_after) << c.reason;
    EXPECT_TRUE(rows(f.journal).empty());
    // Not restored, the byte may hold anything: its row waits, pending, to be settled.
    const bool lost = std::string(c.reason).find("NOT") != std::string::npos;
    EXPECT_EQ(pending_count(f.journal), lost ? 1 : 0) << c.reason;
  }
}

// The journal locked, read-only or full at the first commit: nothing is written into the game
// and every edit to be written fails with the storage error. At the second commit: the writes
// stand and are answered applied; their rows stay pending until settling finds the game holding
// them, and then stand as applied.
TEST(ApplyEngine, JournalFaultsAtEitherCommitNeverLeaveBytesWithoutRows) {
  using test_support::JournalFault;
  // Installed before the first Fixture opens its journal, so that the full-disk case can take
  // effect on it.
  test_support::install_full_disk_vfs();
  for (JournalFault fault : {JournalFault::kLocked, JournalFault::kReadOnly, JournalFault::kFull})
    for (const char* point : {"before_first_commit", "before_second_commit"}) {
      SCOPED_TRACE(std::string(test_support::journal_fault_name(fault)) + " " + point);
      Fixture f(std::string("commit_fault_") + test_support::journal_fault_name(fault));
      test_support::JournalFaultAt broken(f.journal, fault, point);
      // Two single edits of the same byte are both written, 60 and then 70, whereas a repeated
      // attribute inside a group is refused. The ca edit forms the one group.
      const auto r = f.apply({attr_edit("Bob", "Stone", 1990, "pace", 12),
                              attr_edit("Bob", "Stone", 1990, "pace", 14),
                              ability_edit("Ada", "Lovelace", 1998, EditKind::Ca, 150)});
      // The fault has to be lifted before the journal is used again, since the checks and the
      // settling below need it working.
      broken.clear();
      ASSERT_EQ(r.groups.size(), 1u);
      if (std::string(point) == "before_first_commit") {
        const std::string reason =
            "journal_failed: " + std::string(test_support::journal_fault_text(fault));
        // Three entries, not four: the derived pa is reported once it has been applied, but a
        // failure counts just the edits passed in.
        ASSERT_EQ(r.failed.size(), 3u);
        for (const auto& x : r.failed) EXPECT_EQ(x.reason, reason);
        EXPECT_EQ(r.groups[0].status, "failed");
        EXPECT_EQ(f.faults->writes, 0);
        EXPECT_EQ(f.game.byte(f.bob + 351 + 38), 50);
        EXPECT_EQ(f.game.byte(f.ada + 612), 120);
        EXPECT_TRUE(rows(f.journal).empty());
        EXPECT_EQ(pending_count(f.journal), 0);
        continue;
      }
      ASSERT_EQ(r.applied.size(), 4u);  // both paces, ca and the derived pa
      EXPECT_EQ(r.groups[0].status, "applied");
      EXPECT_EQ(f.game.byte(f.bob + 351 + 38), 70);
      EXPECT_EQ(f.game.byte(f.ada + 612), 150);
      EXPECT_EQ(pending_count(f.journal), 4);
      auto pending = fm_core::pending_rows(f.journal);
      ASSERT_TRUE(pending);
      fm_core::RowOutcomes settled;
      // Settling decides from what the game now holds. Bob's first row says 60 while the byte is
      // 70, because the second edit wrote over it, and that row must still end up standing, as
      // four matching rows are expected.
      fm_core::settle_attribute_rows(f.journal, f.conn, f.writer, f.index, *pending, settled);
      ASSERT_TRUE(fm_core::commit_row_outcomes(f.journal, settled));
      expect_rows_match(f.journal, r);
      EXPECT_EQ(pending_count(f.journal), 0);
    }
}

TEST(ApplyEngine, CaGroupWritesDerivedPaAndJournalsAsOneGroup) {
  Fixture f("group");
  const std::vector<fm_core::Edit> edits = {
      attr_edit("Ada", "Lovelace", 1998, "finishing", 15),
      ability_edit("Ada", "Lovelace", 1998, EditKind::Ca, 150),
      attr_edit("Bob", "Stone", 1990, "pace", 12)};
  const auto r = f.apply(edits);
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].status, "applied");
  // The finishing edit joins the group because it is for the same player as the ca edit. Ca 150 is
  // above the old pa of 140, so a pa edit to 150 is added to keep pa from falling below ca.
  ASSERT_EQ(r.applied.size(), 4u);  // Bob's single first, then finishing, ca, derived pa
  EXPECT_EQ(r.applied[0].group_id, std::nullopt);
  EXPECT_EQ(r.applied[3].edit.kind, EditKind::Pa);
  EXPECT_EQ(r.applied[3].edit.value, 150);
  EXPECT_EQ(r.applied[3].old_raw, 140);
  EXPECT_EQ(r.groups[0].entry_ids,
            (std::vector<std::int64_t>{r.applied[1].journal_id, r.applied[2].journal_id,
                                       r.applied[3].journal_id}));
  EXPECT_EQ(f.game.byte(f.ada + 612), 150);
  EXPECT_EQ(f.game.byte(f.ada + 614), 150);
  expect_rows_match(f.journal, r);
  const auto all = rows(f.journal);
  EXPECT_EQ(all[3].attr, "pa");
  EXPECT_EQ(all[3].field_kind, "ca_pa");
  EXPECT_EQ(all[1].field_kind, "attr");
  EXPECT_EQ(all[1].width, 1);
}

TEST(ApplyEngine, GroupRejectionsWriteNothing) {
  struct Case {
    std::vector<fm_core::Edit> edits;
    const char* reason;
  };
  auto ca = [](std::int64_t v) { return ability_edit("Ada", "Lovelace", 1998, EditKind::Ca, v); };
  auto pa = [](std::int64_t v) { return ability_edit("Ada", "Lovelace", 1998, EditKind::Pa, v); };
  fm_core::Edit stale = ca(130);
  stale.expected_old = 119;
  // A group is refused as a whole and each of its edits carries the same reason, even the valid ca
  // 130 beside the repeated pace. With pa given explicitly, ca 160 over pa 155 is refused and pa
  // is not raised. The stale case expects 119 where the game holds 120.
  const std::vector<Case> cases = {
      {{ca(160), pa(155)}, "out_of_range"},
      {{ca(0)}, "out_of_range"},
      {{ca(130), attr_edit("Ada", "Lovelace", 1998, "pace", 12),
        attr_edit("Ada", "Lovelace", 1998, "pace", 13)},
       "duplicate_edit"},
      {{stale}, "stale_or_mismatch"},
      {{ca(120)}, "unchanged"},
      {{ability_edit("Cy", "Nobody", 1990, EditKind::Ca, 100)}, "not_found"},
  };
  for (const Case& c : cases) {
    Fixture f("group_reject");
    const auto r = f.apply(c.edits);
    ASSERT_EQ(r.groups.size(), 1u) << c.reason;
    EXPECT_EQ(r.groups[0].status, "skipped");
    ASSERT_EQ(r.skipped.size(), c.edits.size()) << c.reason;
    for (const auto& s : r.skipped) EXPECT_EQ(s.reason, c.reason);
    EXPECT_EQ(f.faults->writes, 0) << c.reason;
    EXPECT_TRUE(rows(f.journal).empty());
  }
}

TEST(ApplyEngine, GroupWriteFailureRestoresEveryByteWritten) {
  // With 0 nothing has changed yet when the failure comes; with 1 the ca byte already holds 150
  // and must be put back to 120.
  for (int k : {0, 1}) {
    Fixture f("group_write");
    f.faults->fail_at = k;  // the ca byte, then the derived pa byte
    const auto r = f.apply({ability_edit("Ada", "Lovelace", 1998, EditKind::Ca, 150)});
    ASSERT_EQ(r.groups.size(), 1u);
    EXPECT_EQ(r.groups[0].status, "failed");
    EXPECT_EQ(r.groups[0].failed->reason, "write_failed");
    EXPECT_EQ(r.groups[0].failed->rollback, "restored");
    // Only the ca edit that was passed in is listed; the derived pa gets no entry of its own when
    // the group fails.
    EXPECT_EQ(items(r), 1u);
    EXPECT_EQ(f.game.byte(f.ada + 612), 120);
    EXPECT_EQ(f.game.byte(f.ada + 614), 140);
    EXPECT_TRUE(rows(f.journal).empty());
  }
}

// The plan saw ca 120; the game moves it to 125 before the group is written: the derived edit's
// expected byte no longer matches and the group is skipped whole.
TEST(ApplyEngine, AbilityChangedBetweenPlanAndWriteSkipsTheGroup) {
  Fixture f("plan_stale");
  fm_core::EditOptions options;
  options.ca_override.push_back({{"Ada", "Lovelace", EditGame::birth(1998)}, 130});
  const std::vector<fm_core::Edit> edits = {attr_edit("Bob", "Stone", 1990, "pace", 12),
                                            attr_edit("Ada", "Lovelace", 1998, "pace", 12)};
  std::vector<fm_core::Edit> working = edits;
  // The override gives ca 130 without a model. The derived edit is added to the working list, so
  // apply treats it like any other edit, and it counts among the two skipped ones below.
  for (auto& plan : fm_core::plan_edits(f.conn, f.index, nullptr, edits, options))
    for (auto& d : plan.derived) working.push_back(d);
  ASSERT_EQ(working.size(), 3u);  // derived ca 130 (pa 140 stays)
  // Bob's single edit is write 0, because singles go before groups. Changing Ada's ca at that
  // moment falls after planning but before her group is checked.
  f.faults->before = [&f](int k) {
    if (k == 0) f.game.set(f.ada + 612, 125);
  };
  const auto r = f.apply(working);
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].status, "skipped");
  EXPECT_EQ(r.skipped.size(), 2u);
  EXPECT_EQ(r.skipped[0].reason, "stale_or_mismatch");
  EXPECT_EQ(f.game.byte(f.ada + 612), 125);
  EXPECT_EQ(f.game.byte(f.ada + 351 + 38), 50);  // Ada's pace untouched
  expect_rows_match(f.journal, r);                 // Bob's one row
}

TEST(ApplyEngine, AmbiguousIdentityWritesNothingForThatPlayer) {
  Fixture f("ambiguous");
  f.game.player("Ada", "Lovelace", 1998, 90, 90);
  // The fixture's index was built when there was one Ada, so it has to be rebuilt before it can
  // find two.
  f.index = fm_core::build_identity_index(f.conn, f.game.players());
  const auto single = f.apply({attr_edit("Ada", "Lovelace", 1998, "pace", 12)});
  ASSERT_EQ(single.skipped.size(), 1u);
  EXPECT_EQ(single.skipped[0].reason, "2 players match identity (ambiguous)");
  const auto group = f.apply({ability_edit("Ada", "Lovelace", 1998, EditKind::Ca, 100)});
  ASSERT_EQ(group.skipped.size(), 1u);
  EXPECT_EQ(group.skipped[0].reason, "ambiguous_identity");
  EXPECT_EQ(f.faults->writes, 0);
}

TEST(CaPlan, OverridesEstimatesAndCaps) {
  EditGame game;
  const std::uint64_t ada = game.player("Ada", "Lovelace", 1998, 120, 121);
  (void)ada;
  auto conn = game.connect();
  const auto index = fm_core::build_identity_index(conn, game.players());
  fm_core::CaModel model;
  model.pooled.weights[2] = 0.5;  // finishing
  model.pooled.rmse = 3.25;
  const auto finishing = attr_edit("Ada", "Lovelace", 1998, "finishing", 15);  // 10 -> 15

  auto plan = fm_core::plan_edits(conn, index, &model, std::vector{finishing}, {});
  ASSERT_EQ(plan.size(), 1u);
  // Finishing rises by 5 displayed steps at a weight of 0.5, which adds 2.5 to ca 120. The result
  // of 123 exceeds pa 121, so a pa edit follows the ca edit.
  EXPECT_EQ(plan[0].ca_new, 123);  // 122.5 rounds away from zero
  EXPECT_TRUE(plan[0].estimated);
  EXPECT_EQ(plan[0].margin, 3.25);
  ASSERT_EQ(plan[0].derived.size(), 2u);
  EXPECT_EQ(plan[0].derived[1].value, 123);
  EXPECT_EQ(plan[0].derived[1].expected_old, 121);

  const auto capped = fm_core::plan_edits(
      conn, index, &model,
      std::vector{finishing, ability_edit("Ada", "Lovelace", 1998, EditKind::Pa, 122)}, {});
  // A pa edit in the same batch acts as a ceiling: the estimate of 123 is cut to 122, and no
  // second pa edit is derived.
  ASSERT_EQ(capped[0].derived.size(), 1u);
  EXPECT_EQ(capped[0].ca_new, 122);

  auto no_model = fm_core::plan_edits(conn, index, nullptr, std::vector{finishing}, {});
  EXPECT_EQ(no_model[0].message, "ca_model_unavailable");
  EXPECT_TRUE(no_model[0].derived.empty());

  fm_core::EditOptions over;
  // An override works even with automatic ca off. 250 is cut to 200, and pa is raised from 121 to
  // match.
  over.auto_ca = false;
  over.ca_override.push_back({{"Ada", "Lovelace", EditGame::birth(1998)}, 250});
  auto left_foot = attr_edit("Ada", "Lovelace", 1998, "left_foot", 12);
  auto o = fm_core::plan_edits(conn, index, &model, std::vector{left_foot}, over);
  EXPECT_EQ(o[0].ca_new, 200);
  EXPECT_EQ(o[0].pa_new, 200);
  // Without an override, a change to left_foot alone gives no plan at all, even with a model at
  // hand.
  EXPECT_TRUE(fm_core::plan_edits(conn, index, &model, std::vector{left_foot}, {}).empty());
}

}  // namespace
}  // namespace edit_test
