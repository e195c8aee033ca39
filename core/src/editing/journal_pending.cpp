// journal_pending.cpp — the statements of the write-ahead state: announcing an undo, committing a
// job's outcome, and finding rows left pending. Each commit is one IMMEDIATE transaction on the
// journal's connection; its cached statements are reused row by row.
#include "fm_core/editing/journal_pending.hpp"

#include "fm_core/common/sqlite.hpp"
#include "fm_core/common/test_point.hpp"
#include "fm_core/editing/journal_write.hpp"

namespace fm_core {
namespace {

// Runs the cached statement `sql` once per id, binding the id to ?1.
Status run_per_id(Journal& journal, const char* sql, std::span<const std::int64_t> ids) {
  for (std::int64_t id : ids) {
    auto stmt = journal.statement(sql);
    if (!stmt) return fail(std::move(stmt).error());
    StmtReset reset(*stmt);
    if (auto s = bind_int64(*stmt, 1, id); !s) return s;
    if (auto s = step_done(*stmt); !s) return s;
  }
  return ok();
}

}  // namespace

Status commit_row_outcomes(Journal& journal, const RowOutcomes& outcomes, bool at_test_points) {
  if (at_test_points) test_point("before_second_commit");
  if (!outcomes.empty()) {
    auto tx = Transaction::begin(journal.db(), kJournalBegin);
    if (!tx) return fail(std::move(tx).error());
    if (auto s = run_per_id(journal, "UPDATE journal SET pending=NULL WHERE id=?1",
                            outcomes.settled);
        !s)
      return s;
    if (auto s = run_per_id(journal, "UPDATE journal SET status='undone', pending=NULL WHERE id=?1",
                            outcomes.undone);
        !s)
      return s;
    if (auto s = run_per_id(journal, "DELETE FROM journal WHERE id=?1", outcomes.deleted); !s)
      return s;
    if (auto s = tx->commit(); !s) return s;
  }
  if (at_test_points) test_point("after_second_commit");
  return ok();
}

Status commit_row_outcome(Journal& journal, std::int64_t id,
                          std::vector<std::int64_t> RowOutcomes::*list) {
  RowOutcomes outcome;
  (outcome.*list).push_back(id);
  return commit_row_outcomes(journal, outcome);
}

namespace {

// The first commit of a job that writes rows' old values back: `sql` (setting `pending`) on
// every row of `ids`, in one transaction.
Status announce(Journal& journal, const char* sql, std::span<const std::int64_t> ids) {
  test_point("before_first_commit");
  auto tx = Transaction::begin(journal.db(), kJournalBegin);
  if (!tx) return fail(std::move(tx).error());
  if (auto s = run_per_id(journal, sql, ids); !s) return s;
  if (auto s = tx->commit(); !s) return s;
  test_point("after_first_commit");
  return ok();
}

}  // namespace

Status announce_undo(Journal& journal, std::span<const std::int64_t> ids) {
  return announce(journal, "UPDATE journal SET pending='undo' WHERE id=?1", ids);
}

Status announce_take_back(Journal& journal, std::span<const std::int64_t> ids) {
  return announce(journal, "UPDATE journal SET pending='take_back' WHERE id=?1", ids);
}

Status announce_undo_plan(Journal& journal, std::int64_t id, const std::string& write_plan) {
  test_point("before_first_commit");
  auto stmt = journal.statement("UPDATE journal SET pending='undo', write_plan=?2 WHERE id=?1");
  if (!stmt) return fail(std::move(stmt).error());
  StmtReset reset(*stmt);
  if (auto s = bind_int64(*stmt, 1, id); !s) return s;
  if (auto s = bind_text(*stmt, 2, write_plan); !s) return s;
  if (auto s = step_done(*stmt); !s) return s;
  test_point("after_first_commit");
  return ok();
}

Result<bool> journal_entry_pending(Journal& journal, std::int64_t id) {
  auto stmt = journal.statement("SELECT pending IS NOT NULL FROM journal WHERE id=?1");
  if (!stmt) return fail(std::move(stmt).error());
  StmtReset reset(*stmt);
  if (auto s = bind_int64(*stmt, 1, id); !s) return fail(std::move(s).error());
  auto row = step_row(*stmt);
  if (!row) return fail(std::move(row).error());
  if (!*row) return false;
  auto pending = column_int64(*stmt, 0);
  if (!pending) return fail(std::move(pending).error());
  return *pending != 0;
}

Result<bool> any_pending_rows(Journal& journal) {
  auto stmt = journal.statement("SELECT 1 FROM journal WHERE pending IS NOT NULL LIMIT 1");
  if (!stmt) return fail(std::move(stmt).error());
  StmtReset reset(*stmt);
  return step_row(*stmt);
}

Result<std::vector<PendingEntry>> pending_rows(Journal& journal) {
  static const std::string kSql = std::string("SELECT ") + JOURNAL_COLUMNS +
                                  ", pending, write_plan, companion_field, companion_date "
                                  "FROM journal WHERE pending IS NOT NULL "
                                  "ORDER BY id";
  auto stmt = journal.statement(kSql);
  if (!stmt) return fail(std::move(stmt).error());
  StmtReset reset(*stmt);
  std::vector<PendingEntry> out;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return fail(std::move(row).error());
    if (!*row) return out;
    auto entry = read_journal_row(*stmt);
    if (!entry) return fail(std::move(entry).error());
    auto pending = column_text(*stmt, 22);
    if (!pending) return fail(std::move(pending).error());
    auto plan = column_opt_text(*stmt, 23);
    if (!plan) return fail(std::move(plan).error());
    auto companion_field = column_opt_text(*stmt, 24);
    if (!companion_field) return fail(std::move(companion_field).error());
    auto companion_date = column_opt_int64(*stmt, 25);
    if (!companion_date) return fail(std::move(companion_date).error());
    out.push_back({std::move(*entry), std::move(*pending), std::move(*plan),
                   std::move(*companion_field), *companion_date});
  }
}

}  // namespace fm_core
