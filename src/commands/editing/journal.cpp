// journal.cpp — the journal commands and bulk plans: bulk_plan stages rule-based edits over a
// copy of the player list (no lock while it plans), journal_list reads the rows of one run or of
// all runs on the UI thread, and undo writes chosen entries back in a blocking job that holds
// the journal lock from before the attach to its end.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "state_access/journal_access.hpp"
#include "state_access/journal_writer.hpp"
#include "app/states.hpp"
#include "state_access/update_gate.hpp"
#include "commands/commands.hpp"
#include "fm_core/editing/bulk_plan.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/editing/rollback.hpp"

namespace app_lib::commands {

CommandResult bulk_plan(const CommandContext& ctx) {
  const fm_core::Query& query = ctx.args.get<fm_core::Query>("q");
  const auto& rules = ctx.args.get<std::vector<fm_core::Rule>>("rules");
  const auto expected_gen = ctx.args.opt<std::uint64_t>("expectedGen");
  // Under the lock only the matches are found (through the list's search index) and copied;
  // the plan works on the copy.
  std::vector<fm_core::Player> matches;
  bool loaded = false;
  std::uint64_t gen = 0;
  {
    Store& store = ctx.state<Store>();
    std::lock_guard lock(store.mutex);
    gen = store.store_gen.load();
    loaded = !store.players.empty();
    if (!expected_gen || *expected_gen == gen) {
      for (std::uint32_t i : fm_core::query_matches(store.players, store.search_index(), query))
        matches.push_back(store.players[i]);
    }
  }
  if (expected_gen && *expected_gen != gen) return fm_core::fail("stale_store");
  auto job = ctx.app.runtime().blocking([&]() -> fm_core::Result<std::string> {
    auto plan = fm_core::build_bulk_plan_over(matches, loaded, rules, gen);
    if (!plan) return fm_core::fail(std::move(plan).error());
    return fm_core::bulk_plan_json(*plan);
  });
  if (!job) return fm_core::fail(std::move(job).error());
  if (!*job) return fm_core::fail(std::move(*job).error());
  return Reply::raw(std::move(**job));
}

CommandResult journal_list(const CommandContext& ctx) {
  const auto session = ctx.args.opt<std::string>("sessionId");
  fm_core::Result<std::vector<fm_core::JournalEntry>> rows = fm_core::fail("");
  {
    auto hold = hold_journal(ctx.app);
    if (!hold) return fm_core::fail(std::move(hold).error());
    rows = fm_core::journal_rows(hold->journal(), session);
  }
  if (!rows) return fm_core::fail(rows.error().text());
  return Reply::raw(fm_core::journal_list_json(*rows));
}

CommandResult undo(const CommandContext& ctx) {
  const auto& ids = ctx.args.get<std::vector<std::int64_t>>("entryIds");
  if (!ctx.args.get<bool>("confirmed")) return fm_core::fail("not_confirmed");
  shell::App& app = ctx.app;
  auto job = app.runtime().blocking([&]() -> fm_core::Result<std::string> {
    auto hold = hold_journal_writer(app, fm_core::system_process_backend());
    if (!hold) return fm_core::fail(std::move(hold).error());
    if (auto open = refuse_while_updating(app.state<Ctx>()); !open)
      return fm_core::fail(std::move(open).error());
    auto result = fm_core::undo_with_journal(fm_core::system_process_backend(), hold->journal(),
                                             ids);
    if (!result) return fm_core::fail(std::move(result).error());
    return fm_core::write_undo_result_json(*result);
  });
  if (!job) return fm_core::fail(std::move(job).error());
  if (!*job) return fm_core::fail(std::move(*job).error());
  return Reply::raw(std::move(**job));
}

}  // namespace app_lib::commands
