// contract_apply_test.cpp — apply and undo over a fake game and a real journal.db: written values
// and their rows, the checks against the preview, removals that move the list's end and capacity,
// fault injection (each write of a plan failing or read back wrong, the journal refusing its row)
// leaving the game as it was, and undo with its conflicts and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contract_game.hpp"
#include "core/storage/store_test_util.hpp"
#include "fm_core/contracts/contract_apply.hpp"
#include "fm_core/contracts/contract_journal.hpp"
#include "fm_core/contracts/contract_settle.hpp"
#include "fm_core/contracts/contract_undo.hpp"
#include "fm_core/contracts/contract_write.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "support/journal_faults.hpp"

namespace fm_core {
namespace {

using contract_test::Game;
using contract_test::make_edit;
using nlohmann::json;

constexpr std::uint32_t kFee = 0x0000'FFFF;       // min_release_fee, no expiry
constexpr std::uint32_t kForeign = 0x0010'FFFF;   // min_release_fee_foreign
constexpr std::uint32_t kSellOn15 = 0x0008'000F;
constexpr std::uint32_t kNone = 0xFFFF'FFFF;
const GameSession kSession{0x01DB'0000'0000'0000ULL, 4242};

class ContractApplyTest : public ::testing::Test {
 protected:
  ContractApplyTest()
      : game_(1, 2025, 181, 2028, 827, {{1000, kFee}, {kNone, kSellOn15}, {2000, kForeign}}) {
    auto opened = open_journal(dir_.path() / "journal.db");
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    journal_.emplace(std::move(*opened));
    journal_->set_process(kSession);
  }

  ContractApplyResult apply(const std::vector<ContractEdit>& edits,
                            MemoryWriter writer = MemoryWriter()) {
    if (!writer.is_open()) writer = game_.writer();
    const ApplyContext ctx{*journal_, session_, 77};
    return apply_contract_edits(ctx, game_.view(), writer, edits);
  }
  RollbackResult undo(std::vector<std::int64_t> ids,
                          std::optional<GameSession> attached = kSession) {
    MemoryWriter writer = game_.writer();
    return undo_contract_entries(*journal_, game_.view(), writer, attached, std::move(ids));
  }
  // The removal edit of `field` with the expected item the preview would show.
  ContractEdit removal(const char* field) {
    ContractEdit edit = make_edit(field, nullptr, ContractOp::Remove);
    auto plan = plan_clause_removal(game_.view(), edit);
    EXPECT_TRUE(plan) << plan.error().text();
    edit.expected_old = ExpectedItem{bytes_to_hex(plan->item_bytes), plan->sig};
    return edit;
  }
  // Settles the rows left pending, as the next writing job would.
  void settle() {
    auto pending = pending_rows(*journal_);
    ASSERT_TRUE(pending);
    MemoryWriter writer = game_.writer();
    RowOutcomes outcomes;
    settle_contract_rows(game_.view(), writer, *pending, outcomes);
    ASSERT_TRUE(commit_row_outcomes(*journal_, outcomes));
    EXPECT_EQ(count("pending IS NOT NULL"), 0);
  }
  std::int64_t count(const std::string& where) {
    return store_test::raw_int(journal_->db(), "SELECT count(*) FROM journal WHERE " + where);
  }

  store_test::TempDir dir_;
  Game game_;
  std::optional<Journal> journal_;
  std::string session_ = "run-1";
};

TEST_F(ContractApplyTest, SetEditsAreWrittenJournalledAndCheckedAgainstThePreview) {
  ContractEdit wage = make_edit("wage", 120920);  // raw 2000
  wage.expected_old = ExpectedValue{4, 827};
  ContractEdit stale = make_edit("clause:sell_on_percent", 30);
  stale.expected_old = ExpectedValue{4, 15};  // right value, wrong width
  ContractEdit wrong_type = make_edit("end", "2029-06-30");
  wrong_type.expected_old = ExpectedItem{"00", "0:"};
  const auto result = apply({wage, make_edit("clause:sell_on_percent", 15), stale, wrong_type,
                             make_edit("wage", 1, ContractOp::Add),
                             make_edit("clause:goal_bonus", 5)});
  ASSERT_EQ(result.applied.size(), 1u);
  EXPECT_EQ(result.applied[0].old_raw, 827u);
  EXPECT_EQ(result.applied[0].new_raw, 2000u);
  EXPECT_EQ(game_.u32(game_.contract + 32), 2000u);
  ASSERT_EQ(result.skipped.size(), 2u);
  EXPECT_EQ(result.skipped[0].reason, "unchanged");
  EXPECT_EQ(result.skipped[1].reason, "unknown_field");
  ASSERT_EQ(result.failed.size(), 3u);
  EXPECT_EQ(result.failed[0].reason, "stale_or_mismatch: value changed since preview");
  EXPECT_EQ(result.failed[1].reason, "stale_or_mismatch: expected_old has the wrong type");
  EXPECT_EQ(result.failed[2].reason, "stale_or_mismatch: no 'goal_bonus' entry");
  EXPECT_EQ(count("id = " + std::to_string(result.applied[0].journal_id) +
                  " AND attr = 'wage' AND field_kind = 'contract_field' AND width = 4 AND "
                  "old_raw = 827 AND new_raw = 2000 AND group_id IS NULL AND op IS NULL AND "
                  "proc_pid = 4242 AND proc_started = " + std::to_string(kSession.started)),
            1);
  EXPECT_EQ(count("1"), 1);

  const json answer = json::parse(contract_apply_json("run-1", result, "/b/1.fm"));
  EXPECT_EQ(answer["applied"][0]["op"], "set");
  EXPECT_FALSE(answer["applied"][0].contains("group_id"));
  EXPECT_EQ(answer["failed"][0]["edit"]["expected_old"], json({{"width", 4}, {"value", 15}}));
  EXPECT_EQ(answer["backup_path"], "/b/1.fm");
}

TEST_F(ContractApplyTest, DatesAreJudgedAsThePreviewJudgedThemAndHoldOnlyWithTheirCompanion) {
  // A contract from 2026-07-01 to 2029-06-30. Dates: (day of the year, year) packed.
  constexpr std::uint32_t kStart = 182 + (2026u << 16), kEnd = 181 + (2029u << 16);
  constexpr std::uint32_t kStart2030 = 1 + (2030u << 16), kEnd2031 = 181 + (2031u << 16);
  auto with_expected = [](ContractEdit e, std::uint32_t old) {
    e.expected_old = ExpectedValue{4, old};
    return e;
  };
  const ContractEdit start = make_edit("start", "2030-01-01");
  const ContractEdit end = make_edit("end", "2031-06-30");
  const ContractEdit stale_end = with_expected(end, 1);
  const std::string companion = "stale_or_mismatch: companion date not applied";
  const std::string stale = "stale_or_mismatch: value changed since preview";
  using Outcomes = std::vector<std::pair<std::size_t, std::string>>;  // position, reason
  struct Case {
    const char* name;
    std::vector<ContractEdit> edits;
    std::set<int> fail_at;  // writes of the fake game that fail, counted from 1
    std::vector<std::size_t> applied;
    Outcomes skipped, failed;
    std::uint32_t start_after, end_after;
  };
  const std::vector<Case> cases = {
      {"start, then the end it was judged against", {start, end}, {}, {0, 1}, {}, {},
       kStart2030, kEnd2031},
      {"end, then the start", {end, start}, {}, {0, 1}, {}, {}, kStart2030, kEnd2031},
      {"the end fails its check after the start was written", {start, stale_end}, {}, {}, {},
       {{0, companion}, {1, stale}}, kStart, kEnd},
      {"the end fails its check before the start", {stale_end, start}, {}, {}, {},
       {{0, stale}, {1, companion}}, kStart, kEnd},
      {"the end's write fails", {start, end}, {2}, {}, {},
       {{0, companion}, {1, "write failed; earlier value restored"}}, kStart, kEnd},
      {"the end is skipped: a later start passes it",
       {start, end, make_edit("start", "2032-01-01")}, {}, {},
       {{1, "out_of_range"}, {2, "out_of_range"}}, {{0, companion}}, kStart, kEnd},
      {"an end the game holds already still counts",
       {make_edit("start", "2028-01-01"), make_edit("end", "2029-06-30")}, {}, {0},
       {{1, "unchanged"}}, {}, 1 + (2028u << 16), kEnd},
      {"an end taken back takes back the start that leaned on it",
       {end, start, with_expected(make_edit("start", "2030-02-01"), 1)}, {}, {}, {},
       {{0, companion}, {1, companion}, {2, stale}}, kStart, kEnd},
      {"a start that cannot be written back stays with its row", {start, end}, {2, 4}, {}, {},
       {{0, companion + "; earlier value NOT restored"},
        {1, "write failed; earlier value restored"}}, kStart2030, kEnd},
  };
  for (const Case& c : cases) {
    game_ = Game(182, 2026, 181, 2029, 827, {});
    store_test::raw_exec(journal_->db(), "DELETE FROM journal");
    const auto result = apply(c.edits, game_.writer(c.fail_at));
    // Where each answered edit stands in the request (no case repeats a field and value).
    auto positions = [&](const auto& list) {
      std::vector<std::size_t> out;
      for (const auto& item : list)
        for (std::size_t i = 0; i < c.edits.size(); ++i)
          if (item.edit.field == c.edits[i].field && item.edit.value == c.edits[i].value)
            out.push_back(i);
      return out;
    };
    auto outcomes = [&](const std::vector<ContractEditOutcome>& list) {
      Outcomes out;
      const auto at = positions(list);
      for (std::size_t i = 0; i < list.size(); ++i) out.emplace_back(at[i], list[i].reason);
      return out;
    };
    EXPECT_EQ(positions(result.applied), c.applied) << c.name;
    EXPECT_EQ(outcomes(result.skipped), c.skipped) << c.name;
    EXPECT_EQ(outcomes(result.failed), c.failed) << c.name;
    EXPECT_EQ(game_.u32(game_.contract + 68), c.start_after) << c.name;
    EXPECT_EQ(game_.u32(game_.contract + 72), c.end_after) << c.name;
    // A row for each applied edit, and for the start the game could not be given back.
    const std::int64_t kept = c.start_after != kStart && c.applied.empty() ? 1 : 0;
    EXPECT_EQ(count("1"), static_cast<std::int64_t>(c.applied.size()) + kept) << c.name;
    for (const auto& a : result.applied)
      EXPECT_EQ(count("id = " + std::to_string(a.journal_id) + " AND new_raw = " +
                      std::to_string(a.new_raw)),
                1)
          << c.name;
  }
}

TEST_F(ContractApplyTest, RemovalMovesTheListAndUndoPutsItBack) {
  const std::vector<std::byte> before = game_.list_bytes();
  const std::uint64_t begin = game_.word_at(game_.contract + 104);
  const std::uint64_t end = game_.word_at(game_.contract + 112);
  const auto first = apply({removal("clause:min_release_fee#0")});
  ASSERT_EQ(first.applied.size(), 1u) << (first.failed.empty() ? "" : first.failed[0].reason);
  EXPECT_EQ(first.applied[0].old_raw, 1000u);
  EXPECT_EQ(first.applied[0].width, 8);
  EXPECT_EQ(game_.word_at(game_.contract + 112), end - 8);
  EXPECT_EQ(game_.word_at(game_.contract + 120), end - 8);
  EXPECT_EQ(game_.word_at(end - 8), 0u);  // the freed slot
  EXPECT_EQ(clause_list_signature(game_.list_bytes()), "2:0008000f,0010ffff");
  const std::int64_t id1 = first.applied[0].journal_id;
  EXPECT_EQ(count("id = " + std::to_string(id1) + " AND attr = 'clause:min_release_fee#0' AND "
                  "op = 'remove' AND list_id = 'items' AND item_idx = 0 AND width = 8 AND "
                  "item_bytes = 'e8030000ffff0000' AND post_sig = '2:0008000f,0010ffff' AND "
                  "list_begin = " + std::to_string(begin)),
            1);

  // A second call in the same second, same position: another removal id.
  const auto second = apply({removal("clause:min_release_fee_foreign#0")});
  ASSERT_EQ(second.applied.size(), 1u);
  EXPECT_NE(second.applied[0].group_id, first.applied[0].group_id);
  EXPECT_EQ(clause_list_signature(game_.list_bytes()), "1:0008000f");

  // The older row alone meets the list the newer removal left: a conflict with the counts.
  const auto older_only = undo({id1});
  ASSERT_EQ(older_only.conflicts.size(), 1u);
  EXPECT_EQ(older_only.conflicts[0].expected_raw, 2u);
  EXPECT_EQ(older_only.conflicts[0].current_raw, 1u);
  // Both together: the newest first, then the older one fits again.
  const auto both = undo({id1, second.applied[0].journal_id});
  EXPECT_EQ(both.restored.size(), 2u);
  EXPECT_EQ(both.restored[0].id, second.applied[0].journal_id);
  EXPECT_EQ(both.restored[1].restored_raw, 1000u);
  EXPECT_EQ(game_.list_bytes(), before);
  EXPECT_EQ(game_.word_at(game_.contract + 120), end);
  EXPECT_EQ(undo({id1}).failed[0].reason, "already undone");
}

TEST_F(ContractApplyTest, FailedWritesAndJournalLeaveTheGameAsItWas) {
  const std::vector<std::byte> before = game_.list_bytes();
  const std::uint64_t end = game_.word_at(game_.contract + 112);
  struct Case {
    std::set<int> fail_at;
    std::set<int> garble_at;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {{1}, {}, "write failed at write 1"},       {{2}, {}, "write failed at write 2"},
      {{3}, {}, "write failed at write 3"},       {{4}, {}, "write failed at write 4"},
      {{}, {1}, "readback mismatch at write 1"},  {{}, {4}, "readback mismatch at write 4"},
  };
  for (const Case& c : cases) {
    const auto result = apply({removal("clause:min_release_fee#0")},
                              game_.writer(c.fail_at, c.garble_at));
    ASSERT_EQ(result.failed.size(), 1u) << c.reason;
    EXPECT_EQ(result.failed[0].reason, c.reason);
    EXPECT_EQ(result.failed[0].rollback, "restored") << c.reason;
    EXPECT_EQ(game_.list_bytes(), before) << c.reason;
    EXPECT_EQ(game_.word_at(game_.contract + 120), end) << c.reason;
  }
  // A rollback that fails too says so.
  const auto broken = apply({removal("clause:min_release_fee#0")}, game_.writer({2, 3}));
  EXPECT_EQ(broken.failed[0].rollback, "not_restored");
  store_test::raw_exec(journal_->db(), "UPDATE journal SET id = id");  // journal still usable
  game_ = Game(1, 2025, 181, 2028, 827, {{1000, kFee}, {kNone, kSellOn15}, {2000, kForeign}});

  const auto field = apply({make_edit("wage", 60460)}, game_.writer({1}));
  EXPECT_EQ(field.failed[0].reason, "write failed; earlier value restored");
  const auto garbled = apply({make_edit("wage", 60460)}, game_.writer({}, {1}));
  EXPECT_EQ(garbled.failed[0].reason, "readback mismatch; earlier value restored");
  EXPECT_EQ(game_.u32(game_.contract + 32), 827u);

  // The journal refuses every row: nothing is written into the game. The clause list is not
  // even tried: the removal whose rollback failed left its row pending, unsettled (no settle
  // runs here), and no write goes over it.
  store_test::raw_exec(journal_->db(),
                       "CREATE TRIGGER refuse BEFORE INSERT ON journal "
                       "BEGIN SELECT RAISE(FAIL, 'disk is full'); END");
  const auto refused = apply({make_edit("wage", 60460), removal("clause:min_release_fee#0")});
  ASSERT_EQ(refused.failed.size(), 2u);
  EXPECT_EQ(refused.failed[0].reason, "journal_failed: disk is full");
  EXPECT_EQ(refused.failed[1].reason, fm_core::kNotSettledYet);
  EXPECT_EQ(refused.failed[1].rollback, std::nullopt);
  EXPECT_EQ(game_.u32(game_.contract + 32), 827u);
  EXPECT_EQ(game_.list_bytes(), before);
  // Only the removal whose rollback failed keeps a row, pending, for settling to judge.
  EXPECT_EQ(count("pending IS NULL"), 0);
  EXPECT_EQ(count("pending = 'apply'"), 1);
}

// The journal locked, read-only or full at the first commit of each edit: nothing is written.
// At the closing commit: the edits are applied and answered so, and their rows stay pending until
// settling finds the game holding them. The same for the undo of those rows (whose commits are
// one per row: the fault lifts once the undo moves on to the next row).
TEST_F(ContractApplyTest, JournalFaultsAtEitherCommitKeepRowsTrueToTheGame) {
  using test_support::JournalFault;
  test_support::install_full_disk_vfs();
  const std::vector<std::byte> before = game_.list_bytes();
  for (JournalFault fault : {JournalFault::kLocked, JournalFault::kReadOnly, JournalFault::kFull})
    for (const char* point : {"before_first_commit", "before_second_commit"}) {
      SCOPED_TRACE(std::string(test_support::journal_fault_name(fault)) + " " + point);
      const bool first = std::string(point) == "before_first_commit";
      const std::string reason =
          "journal_failed: " + std::string(test_support::journal_fault_text(fault));
      ContractApplyResult result;
      {
        test_support::JournalFaultAt broken(*journal_, fault, point);
        result = apply({make_edit("wage", 60460), removal("clause:min_release_fee#0")});
      }
      if (first) {
        ASSERT_EQ(result.failed.size(), 2u);
        EXPECT_EQ(result.failed[0].reason, reason);
        EXPECT_EQ(game_.u32(game_.contract + 32), 827u);
        EXPECT_EQ(game_.list_bytes(), before);
        EXPECT_EQ(count("1"), 0);
        continue;
      }
      ASSERT_EQ(result.applied.size(), 2u);
      EXPECT_EQ(game_.u32(game_.contract + 32), 1000u);
      EXPECT_EQ(count("pending = 'apply'"), 2);
      settle();
      EXPECT_EQ(count("status = 'applied'"), 2);

      const std::vector<std::int64_t> ids = {result.applied[0].journal_id,
                                             result.applied[1].journal_id};
      for (const char* undo_point : {"before_first_commit", "before_second_commit"}) {
        RollbackResult undone;
        {
          test_support::JournalFaultAt broken(*journal_, fault, undo_point);
          undone = undo(ids);
        }
        if (std::string(undo_point) == "before_first_commit") {
          ASSERT_EQ(undone.failed.size(), 2u);
          EXPECT_EQ(undone.failed[0].reason, reason);
          EXPECT_EQ(game_.u32(game_.contract + 32), 1000u);
          continue;
        }
        EXPECT_EQ(undone.restored.size(), 2u);
        EXPECT_EQ(undo(ids).failed[0].reason, kRowNotSettled);
        settle();
      }
      EXPECT_EQ(count("status = 'undone'"), 2);
      EXPECT_EQ(game_.u32(game_.contract + 32), 827u);
      EXPECT_EQ(game_.list_bytes(), before);
      store_test::raw_exec(journal_->db(), "DELETE FROM journal");
    }
}

// A set change of the running call taken back (as when its companion date fails): the old value
// is written back and the row goes; with the journal refusing the announcement, nothing moves.
TEST_F(ContractApplyTest, WithdrawnSetChangeLeavesNoRowAndTheOldValue) {
  const auto applied = apply({make_edit("wage", 120920)});
  ASSERT_EQ(applied.applied.size(), 1u);
  const std::int64_t row = applied.applied[0].journal_id;
  const std::uint64_t wage = game_.contract + 32;
  store_test::raw_exec(journal_->db(), "CREATE TEMP TRIGGER no BEFORE UPDATE ON journal "
                                       "BEGIN SELECT RAISE(FAIL, 'no'); END");
  MemoryWriter writer = game_.writer();
  EXPECT_FALSE(withdraw_contract_set(*journal_, game_.view().mem, writer, row, wage, 4, 827, 2000));
  EXPECT_EQ(game_.u32(wage), 2000u);
  EXPECT_EQ(count("status = 'applied' AND pending IS NULL"), 1);
  store_test::raw_exec(journal_->db(), "DROP TRIGGER no");
  EXPECT_TRUE(withdraw_contract_set(*journal_, game_.view().mem, writer, row, wage, 4, 827, 2000));
  EXPECT_EQ(game_.u32(wage), 827u);
  EXPECT_EQ(count("1"), 0);
}

// An end written against the start its call sets, found pending by a settle (the program died):
// it stays only when the game holds that start; a take-back under way is always finished. Either
// way the contract never ends before it starts.
TEST_F(ContractApplyTest, SettlingTakesBackADateWhoseCompanionTheGameLacks) {
  constexpr std::uint32_t kEnd = 181 + (2029u << 16);    // 2029-06-30
  constexpr std::uint32_t kNewEnd = 60 + (2026u << 16);  // 2026-03-01
  constexpr ContractDate kNewStart{1, 2025};             // 2025-01-01, the companion
  struct Case {
    const char* name;
    const char* pending;
    std::uint32_t end_now;
    bool start_held;
    std::uint32_t end_after;
    std::int64_t rows_after;
  };
  const std::vector<Case> cases = {
      {"written, its start never came", "apply", kNewEnd, false, kEnd, 0},
      {"written with its start", "apply", kNewEnd, true, kNewEnd, 1},
      {"never written", "apply", kEnd, false, kEnd, 0},
      {"its take-back announced", "take_back", kNewEnd, true, kEnd, 0},
      {"its take-back written", "take_back", kEnd, false, kEnd, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    game_ = Game(182, 2026, 181, 2029, 827, {});
    store_test::raw_exec(journal_->db(), "DELETE FROM journal");
    if (c.start_held) game_.b.mem.put<std::uint32_t>(game_.contract + 68, kNewStart.packed());
    game_.b.mem.put<std::uint32_t>(game_.contract + 72, c.end_now);
    ASSERT_TRUE(insert_contract_set_row(*journal_, session_, contract_test::kAda, "end", kEnd,
                                        kNewEnd, 4, CompanionDate{"start", kNewStart}));
    store_test::raw_exec(journal_->db(),
                         std::string("UPDATE journal SET pending = '") + c.pending + "'");
    settle();
    EXPECT_EQ(game_.u32(game_.contract + 72), c.end_after);
    EXPECT_EQ(count("status = 'applied' AND pending IS NULL"), c.rows_after);
    EXPECT_EQ(count("1"), c.rows_after);
  }
}

TEST_F(ContractApplyTest, UndoRestoresFieldsAndReportsWhatMovedOn) {
  const auto applied = apply({make_edit("wage", 120920), make_edit("clause:sell_on_percent", 40),
                              make_edit("end", "2030-06-30")});
  ASSERT_EQ(applied.applied.size(), 3u);
  const std::int64_t wage = applied.applied[0].journal_id;
  const std::int64_t sell_on = applied.applied[1].journal_id;
  const std::int64_t end = applied.applied[2].journal_id;

  // Another run of the game, or none recorded: refused, nothing written.
  const auto other = undo({wage}, GameSession{kSession.started + 1, kSession.pid});
  EXPECT_EQ(other.failed[0].reason, "stale_or_mismatch: written to another game process");
  EXPECT_EQ(undo({wage}, std::nullopt).failed[0].reason,
            "stale_or_mismatch: written to another game process");
  EXPECT_EQ(game_.u32(game_.contract + 32), 2000u);

  game_.b.mem.put<std::uint16_t>(game_.word_at(game_.contract + 104) + 12, 41);  // game moved on
  store_test::raw_exec(journal_->db(),
                       "INSERT INTO journal(session_id, ts, first_name, last_name, birth, attr, "
                       "old_raw, new_raw, status) VALUES ('x', 0, 'a', 'b', 'c', 'pace', 1, 2, "
                       "'applied')");
  const std::int64_t attr_row = store_test::raw_int(journal_->db(), "SELECT max(id) FROM journal");
  const auto result = undo({wage, sell_on, end, attr_row, 999});
  ASSERT_EQ(result.restored.size(), 2u);
  EXPECT_EQ(result.restored[0].id, end);
  EXPECT_EQ(result.restored[1].restored_raw, 827u);
  EXPECT_EQ(game_.u32(game_.contract + 32), 827u);
  EXPECT_EQ(game_.u32(game_.contract + 72), 181u + (2028u << 16));
  ASSERT_EQ(result.conflicts.size(), 1u);
  EXPECT_EQ(result.conflicts[0].expected_raw, 40u);
  EXPECT_EQ(result.conflicts[0].current_raw, 41u);
  ASSERT_EQ(result.failed.size(), 2u);
  EXPECT_EQ(result.failed[0].reason, "no such journal entry");
  EXPECT_EQ(result.failed[1].reason, "not a contract entry");
  EXPECT_EQ(count("status = 'undone'"), 2);
  EXPECT_EQ(json::parse(write_undo_result_json(result))["groups"], json::array());
}

TEST_F(ContractApplyTest, ReinsertionNeedsTheVacatedSlotStillEmpty) {
  const auto removed = apply({removal("clause:min_release_fee_foreign#0")});
  ASSERT_EQ(removed.applied.size(), 1u);
  const std::uint64_t slot = game_.word_at(game_.contract + 112);
  game_.b.mem.put<std::uint32_t>(slot, 77);  // something else now lives there
  const auto result = undo({removed.applied[0].journal_id});
  ASSERT_EQ(result.conflicts.size(), 1u);
  EXPECT_EQ(result.conflicts[0].current_raw, 77u);
  EXPECT_EQ(game_.word_at(game_.contract + 112), slot);  // nothing written
  game_.b.mem.put<std::uint32_t>(slot, 0);
  EXPECT_EQ(undo({removed.applied[0].journal_id}).restored.size(), 1u);
  EXPECT_EQ(clause_list_signature(game_.list_bytes()), "3:0000ffff,0008000f,0010ffff");
}

}  // namespace
}  // namespace fm_core
