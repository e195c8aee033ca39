// editing_commands_test.cpp — the editing commands through the dispatcher without a game:
// bulk_plan's generation check and its answer, journal_list on a fresh journal, and the
// confirmation that apply_edits and undo ask for before they touch anything.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "state_access/journal_access.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/editing/journal_write.hpp"

#include "command_env.hpp"

namespace app_lib::testing {
namespace {

// The identity differs only in the first name. The attributes are filled with 10 before index 2,
// the one the rules call finishing, is overwritten; the vector must have its size by then.
fm_core::Player finisher(std::string first, std::uint8_t finishing) {
  fm_core::Player p;
  p.first_name = std::move(first);
  p.last_name = "X";
  p.birth = "2000-01-01";
  p.birth_year = 2000;
  p.attrs.assign(fm_core::kAttributeCount, 10);
  p.attrs[2] = finishing;
  return p;
}

class EditingCommands : public CommandEnv {};

TEST_F(EditingCommands, BulkPlanChecksTheGenerationItWasGiven) {
  // With this rule 12 + 2 = 14 is cut to 13 and staged as clamped, while 13 + 2 = 15 is cut to 13,
  // which equals the old value, so that player is reported as unchanged.
  const Json rules = Json::parse(R"([{"field":"finishing","op":"add","value":2,"max":13}])");
  EXPECT_EQ(call("bulk_plan", {{"q", Json::object()}, {"rules", rules}}),
            rejected("not_connected"));
  // Must follow the call above, which needs the empty store to get not_connected. Loading also
  // raises the generation, so gen is read afterwards.
  load_players({finisher("A", 12), finisher("B", 13)});
  const std::uint64_t gen = app_->state<Store>().store_gen.load();

  EXPECT_EQ(call("bulk_plan", {{"q", Json::object()}, {"rules", rules}, {"expectedGen", gen + 1}}),
            rejected("stale_store"));
  // A null generation switches the check off. The identical answer in both rounds also shows that
  // planning changes neither the players nor the generation.
  for (const Json& expected : {Json(gen), Json(nullptr)}) {
    Json args = {{"q", Json::object()}, {"rules", rules}, {"expectedGen", expected}};
    const Answer a = call("bulk_plan", args);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text,
              R"({"store_gen":)" + std::to_string(gen) +
                  R"(,"staged":[{"edit":{"first_name":"A","last_name":"X","birth":"2000-01-01",)"
                  R"("attr":"finishing","display":13,"kind":"attr","value":null,)"
                  R"("expected_old":null},"before":12,"clamped":true}],)"
                  R"("report":{"players":2,"edits":1,"clamped":1,"unchanged":1,"rejected":0,)"
                  R"("items":[{"first_name":"B","last_name":"X","birth":"2000-01-01",)"
                  R"("field":"finishing","reason":"unchanged"}]}})");
  }
  // A query that matches nobody stages nothing.
  const Answer none = call("bulk_plan", {{"q", {{"text", "nobody"}}}, {"rules", rules}});
  ASSERT_TRUE(none.ok) << none.text;
  EXPECT_NE(none.text.find(R"("staged":[])"), std::string::npos);
}

TEST_F(EditingCommands, ConfirmationAndAFreshJournal) {
  const Json edits = Json::parse(R"([{"first_name":"A","last_name":"X","birth":"2000-01-01"}])");
  // No game is connected and the edit names no attribute, yet the answer is not_confirmed: the
  // confirmation is checked ahead of both.
  EXPECT_EQ(call("apply_edits", {{"edits", edits}, {"confirmed", false}}),
            rejected("not_confirmed"));
  EXPECT_EQ(call("undo", {{"entryIds", {1, 2}}, {"confirmed", false}}), rejected("not_confirmed"));
  EXPECT_EQ(call("journal_list", Json::object()), answered("[]"));
  // The journal file exists although no row has been written to it.
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "journal.db"));
  EXPECT_EQ(call("journal_list", {{"sessionId", "nobody"}}), answered("[]"));
}

// Stopping the program while a writing job runs: the job finishes and its rows are committed
// before the application is gone.
TEST_F(EditingCommands, ExitWaitsForTheRunningJournalJob) {
  std::atomic<bool> started{false};
  // The job uses this reference instead of app_, because reset() empties the pointer before it
  // destroys the application.
  shell::App& app = *app_;
  app.runtime().spawn([&app, &started] {
    auto done = app.runtime().blocking([&app, &started]() -> fm_core::Status {
      auto hold = hold_journal(app);
      if (!hold) return fm_core::fail(hold.error());
      // Set once the journal is held; the test thread spins on it, so shutdown cannot begin before
      // the job is under way.
      started = true;
      // Gives the test thread time to enter the shutdown before a row is written. If the shutdown
      // did not wait, the row would be absent below.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      fm_core::GroupChange change;
      change.edit.first_name = "A";
      change.edit.kind = fm_core::EditKind::Ca;
      change.offset = 612;
      // The row stores pointers to this string and to the edit, so both have to outlive the
      // insert.
      const std::string group_id = "g1-0";
      const fm_core::PendingApplyRow row{&change.edit, 0, 1, &group_id};
      auto ids = fm_core::insert_pending_apply_rows(hold->journal(), "run-1",
                                                    std::span(&row, 1));
      if (!ids) return fm_core::fail(ids.error());
      fm_core::RowOutcomes outcome;
      // The row goes in as pending and is then settled under the ids that the insert returned.
      outcome.settled = *ids;
      return fm_core::commit_row_outcomes(hold->journal(), outcome);
    });
    (void)done;
  });
  while (!started) std::this_thread::yield();
  app_.reset();
  // Reads the file through a new connection, which sees only what was committed. An error inside
  // the job would surface here as a missing row.
  auto journal = fm_core::open_journal(data_dir() / "journal.db");
  ASSERT_TRUE(journal);
  auto rows = fm_core::journal_rows(*journal, std::nullopt);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u);
}

}  // namespace
}  // namespace app_lib::testing
