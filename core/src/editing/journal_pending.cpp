// journal_pending.cpp — the statements of the write-ahead state: announcing an undo, committing a
// job's outcome, and finding rows left pending. Each commit is one IMMEDIATE transaction on the
// journal's connection; its cached statements are reused row by row.
#include "fm_core/editing/journal_pending.hpp"

#include "fm_core/common/sqlite.hpp"
#include "fm_core/common/test_point.hpp"
#include "fm_core/editing/journal_write.hpp"
#include "fm_core/editing/rollback.hpp"
#include "fm_core/storage/journal_writer_process.hpp"

namespace fm_core {
namespace {

// Runs the cached statement `sql` once per id, binding the id to ?1.
Status run_per_id(Journal& journal, const char* sql, std::span<const std::int64_t> ids) {
  // The first failure returns at once with the ids after it untouched. The caller must then return
  // without committing, so that the rows already changed don't stand on their own. An empty list
  // does nothing.
  for (std::int64_t id : ids) {
    auto stmt = journal.statement(sql);
    if (!stmt) return fail(std::move(stmt).error());
    // The cached statement comes back for the next id, and SQLite refuses new binds on a statement
    // that was stepped and not reset, so each pass has to end with a reset.
    StmtReset reset(*stmt);
    if (auto s = bind_int64(*stmt, 1, id); !s) return s;
    if (auto s = step_done(*stmt); !s) return s;
  }
  return ok();
}

}  // namespace

// Writes the five lists in one transaction, so a death in the middle leaves either every outcome
// or none. With no outcomes the database isn't touched, though the test points are still passed.
// The lists run in a fixed order: an id in both `unknown` and `in_flight` would end up marked
// 'in_flight'.
Status commit_row_outcomes(Journal& journal, const RowOutcomes& outcomes, bool at_test_points) {
  if (at_test_points) test_point("before_second_commit");
  if (!outcomes.empty()) {
    auto tx = Transaction::begin(journal.db(), kJournalBegin);
    if (!tx) return fail(std::move(tx).error());
    // Clearing `pending` takes the row out of every pending query below. Its status stays as it
    // was, so a settled apply remains 'applied'.
    if (auto s = run_per_id(journal, "UPDATE journal SET pending=NULL, undo_mark=NULL WHERE id=?1",
                            outcomes.settled);
        !s)
      return s;
    if (auto s = run_per_id(journal,
                            "UPDATE journal SET status='undone', pending=NULL, undo_mark=NULL "
                            "WHERE id=?1",
                            outcomes.undone);
        !s)
      return s;
    // Used, for instance, when settling finds that an announced apply never reached the game, or
    // when its bytes were put back: the row then describes no change worth keeping.
    if (auto s = run_per_id(journal, "DELETE FROM journal WHERE id=?1", outcomes.deleted); !s)
      return s;
    // `pending` stays set here, so these rows are found again by a later settle; only the mark of
    // the undo is dropped.
    if (auto s = run_per_id(journal, "UPDATE journal SET undo_mark=NULL WHERE id=?1",
                            outcomes.unknown);
        !s)
      return s;
    // Moves a batch announced as 'waiting' on to 'in_flight' in the same commit that records the
    // other outcomes, so the journal never shows one step without the other.
    if (auto s = run_per_id(journal, "UPDATE journal SET undo_mark='in_flight' WHERE id=?1",
                            outcomes.in_flight);
        !s)
      return s;
    if (auto s = tx->commit(); !s) return s;
  }
  if (at_test_points) test_point("after_second_commit");
  return ok();
}

// `list` picks which vector of RowOutcomes gets the id, for example `&RowOutcomes::settled`, so a
// single row takes the same path as a whole job.
Status commit_row_outcome(Journal& journal, std::int64_t id,
                          std::vector<std::int64_t> RowOutcomes::*list) {
  RowOutcomes outcome;
  (outcome.*list).push_back(id);
  return commit_row_outcomes(journal, outcome);
}

namespace {

// The first commit of a job that writes rows' old values back: `sql` (setting `pending` and the
// writer, ?2 and ?3, and when `marked` the undo's mark, ?4: 'in_flight' on the first batch and
// 'waiting' on the others) on every row of `batches` (?1), in one transaction.
Status announce(Journal& journal, const char* sql,
                std::span<const std::vector<std::int64_t>> batches, bool marked) {
  test_point("before_first_commit");
  auto tx = Transaction::begin(journal.db(), kJournalBegin);
  if (!tx) return fail(std::move(tx).error());
  // The mark goes by the position of the batch: with {{4, 5}, {9}}, rows 4 and 5 become
  // 'in_flight' and row 9 'waiting'. All of them are pending after the one commit.
  for (std::size_t b = 0; b < batches.size(); ++b) {
    for (std::int64_t id : batches[b]) {
      auto stmt = journal.statement(sql);
      if (!stmt) return fail(std::move(stmt).error());
      StmtReset reset(*stmt);
      if (auto s = bind_int64(*stmt, 1, id); !s) return s;
      if (auto s = bind_this_writer(*stmt, 2); !s) return s;
      // `marked` must agree with `sql`: SQLite returns an error for a bind to a parameter the
      // statement doesn't have, and the unmarked statements stop at ?3.
      if (marked) {
        if (auto s = bind_text(*stmt, 4, b == 0 ? "in_flight" : "waiting"); !s) return s;
      }
      if (auto s = step_done(*stmt); !s) return s;
    }
  }
  // The write-ahead rule rests on this commit: on an error nothing was announced, and the caller
  // must not go on to write to the game.
  if (auto s = tx->commit(); !s) return s;
  test_point("after_first_commit");
  return ok();
}

// The same for the rows of `ids`, unmarked.
Status announce_rows(Journal& journal, const char* sql, std::span<const std::int64_t> ids) {
  // announce() wants a span of vectors, so the ids are copied into one local vector that is passed
  // as the only batch and outlives the call.
  const std::vector<std::int64_t> all(ids.begin(), ids.end());
  return announce(journal, sql, std::span(&all, 1), false);
}

}  // namespace

Status announce_undo(Journal& journal, std::span<const std::int64_t> ids) {
  return announce_rows(
      journal, "UPDATE journal SET pending='undo', writer_pid=?2, writer_started=?3 WHERE id=?1",
      ids);
}

Status announce_undo_units(Journal& journal,
                           std::span<const std::vector<std::int64_t>> batches) {
  return announce(journal,
                  "UPDATE journal SET pending='undo', undo_mark=?4, writer_pid=?2, "
                  "writer_started=?3 WHERE id=?1",
                  batches, true);
}

// A 'take_back' row isn't judged as an undo by settle_attribute_rows. It goes the way of an apply:
// for a single byte that still holds `new_raw` the row is kept, and for one back at `old_raw` it
// is deleted.
Status announce_take_back(Journal& journal, std::span<const std::int64_t> ids) {
  return announce_rows(journal,
                       "UPDATE journal SET pending='take_back', writer_pid=?2, writer_started=?3 "
                       "WHERE id=?1",
                       ids);
}

// One row and one statement, so no explicit transaction is opened. The plan is stored by the same
// UPDATE that sets `pending`, so the row can't be found pending as an undo without it. The writer
// sits at ?3 and ?4 here, not at ?2 and ?3.
Status announce_undo_plan(Journal& journal, std::int64_t id, const std::string& write_plan) {
  test_point("before_first_commit");
  auto stmt = journal.statement(
      "UPDATE journal SET pending='undo', write_plan=?2, writer_pid=?3, writer_started=?4 "
      "WHERE id=?1");
  if (!stmt) return fail(std::move(stmt).error());
  StmtReset reset(*stmt);
  if (auto s = bind_int64(*stmt, 1, id); !s) return s;
  if (auto s = bind_text(*stmt, 2, write_plan); !s) return s;
  if (auto s = bind_this_writer(*stmt, 3); !s) return s;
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
  // An id with no row counts as not pending, the same answer as for a settled row.
  if (!*row) return false;
  auto pending = column_int64(*stmt, 0);
  if (!pending) return fail(std::move(pending).error());
  return *pending != 0;
}

namespace {

// Whether the rows of the writer named in columns `idx` and `idx` + 1 are left alone by a settle:
// they are another running copy's (`running` keeps what was found per writer).
Result<bool> of_running_writer(sqlite3_stmt* stmt, int idx,
                               std::vector<std::pair<WriterProcess, bool>>& running) {
  auto pid = column_opt_int64(stmt, idx);
  if (!pid) return fail(std::move(pid).error());
  auto started = column_opt_int64(stmt, idx + 1);
  if (!started) return fail(std::move(started).error());
  if (!*pid || !*started) return false;  // rows of older copies name no writer
  // Process ids are reused by the system, so the pair of pid and start time names the writer, not
  // the pid alone.
  const WriterProcess writer{static_cast<std::uint32_t>(**pid),
                             static_cast<std::uint64_t>(**started)};
  // One answer per writer is kept for the whole pass, so all its rows are treated alike even if
  // that process ends while the rows are being read.
  for (const auto& [known, runs] : running)
    if (known == writer) return runs;
  running.emplace_back(writer, another_writer_runs(writer));
  return running.back().second;
}

}  // namespace

Result<bool> any_pending_rows(Journal& journal, PendingScope scope) {
  auto stmt = journal.statement(
      "SELECT DISTINCT writer_pid, writer_started FROM journal WHERE pending IS NOT NULL");
  if (!stmt) return fail(std::move(stmt).error());
  StmtReset reset(*stmt);
  std::vector<std::pair<WriterProcess, bool>> running;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return fail(std::move(row).error());
    // Reached when nothing is pending or, for kEndedJobs, when all the pending rows belong to
    // writers still running.
    if (!*row) return false;
    if (scope == PendingScope::kEveryJob) return true;
    auto left_alone = of_running_writer(*stmt, 0, running);
    if (!left_alone) return fail(std::move(left_alone).error());
    if (!*left_alone) return true;
  }
}

Result<std::vector<PendingEntry>> pending_rows(Journal& journal, PendingScope scope) {
  // The order of the columns is a contract with the reads below: JOURNAL_COLUMNS fills 0 to 21, so
  // `pending` is 22, the writer 26 and 27, and `undo_mark` 28. Changing JOURNAL_COLUMNS shifts all
  // of them. Settling relies on the id order to find the oldest row first.
  static const std::string kSql = std::string("SELECT ") + JOURNAL_COLUMNS +
                                  ", pending, write_plan, companion_field, companion_date, "
                                  "writer_pid, writer_started, undo_mark FROM journal "
                                  "WHERE pending IS NOT NULL ORDER BY id";
  auto stmt = journal.statement(kSql);
  if (!stmt) return fail(std::move(stmt).error());
  StmtReset reset(*stmt);
  std::vector<PendingEntry> out;
  std::vector<std::pair<WriterProcess, bool>> running;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return fail(std::move(row).error());
    if (!*row) return out;
    if (scope == PendingScope::kEndedJobs) {
      auto left_alone = of_running_writer(*stmt, 26, running);
      if (!left_alone) return fail(std::move(left_alone).error());
      if (*left_alone) continue;
    }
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
    auto undo_mark = column_opt_text(*stmt, 28);
    if (!undo_mark) return fail(std::move(undo_mark).error());
    out.push_back({std::move(*entry), std::move(*pending), std::move(*plan),
                   std::move(*companion_field), *companion_date, std::move(*undo_mark)});
  }
}

Result<PendingFields> PendingFields::load(Journal& journal,
                                          const std::optional<GameSession>& attached) {
  static const std::string kSql = std::string("SELECT ") + JOURNAL_COLUMNS +
                                  ", writer_pid, writer_started FROM journal "
                                  "WHERE pending IS NOT NULL ORDER BY id";
  auto stmt = journal.statement(kSql);
  if (!stmt) return fail(std::move(stmt).error());
  StmtReset reset(*stmt);
  PendingFields out;
  std::vector<std::pair<WriterProcess, bool>> running;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return fail(std::move(row).error());
    if (!*row) break;
    auto entry = read_journal_row(*stmt);
    if (!entry) return fail(std::move(entry).error());
    // The writer is at 22 and 23 in this query, straight after JOURNAL_COLUMNS. Rows of running
    // writers aren't skipped as in pending_rows; they are kept and reported as under way.
    auto under_way = of_running_writer(*stmt, 22, running);
    if (!under_way) return fail(std::move(under_way).error());
    const JournalEntry& e = *entry;
    // Rows of another game process are settled once that game has ended.
    out.rows_[e.id] = *under_way                 ? kWriteUnderWay
                      : !attached || written_to(e, attached) ? kRowNotSettled
                                                             : kRowOfRunningGame;
    // A row written to another game process gets its reason in `rows_` but blocks no field of the
    // attached game. With no game attached, the fields of all pending rows are held.
    if (attached && !written_to(e, attached)) continue;
    if (e.field_kind == "contract_field") {
      out.contract_.emplace(e.first_name, e.last_name, e.birth, e.attr);
    } else if (auto offset = entry_byte_offset(e)) {
      // Keyed by offset and not by attribute name, so that holds_byte finds the byte whichever
      // field named it. A row without an offset appears in `rows_` alone.
      out.bytes_.emplace(e.first_name, e.last_name, e.birth, *offset);
    }
  }
  return out;
}

bool PendingFields::holds_byte(const Identity& who, std::uint64_t offset) const {
  return bytes_.count({who.first_name, who.last_name, who.birth, offset}) != 0;
}

bool PendingFields::holds_contract_field(const Identity& who, const std::string& attr) const {
  return contract_.count({who.first_name, who.last_name, who.birth, attr}) != 0;
}

bool PendingFields::holds_contract_clause(const Identity& who) const {
  // The set is sorted by person, then attribute, so names starting with "clause:" sit together
  // from this point on. Given "bonus", "clause:x" and "wage", the search lands on "clause:x";
  // without it, on "wage", and the prefix test fails.
  auto it = contract_.lower_bound({who.first_name, who.last_name, who.birth, "clause:"});
  // The search may also run past the end or land on the next person, so the end is checked before
  // `*it` is read, and then the whole identity.
  return it != contract_.end() && std::get<0>(*it) == who.first_name &&
         std::get<1>(*it) == who.last_name && std::get<2>(*it) == who.birth &&
         std::get<3>(*it).rfind("clause:", 0) == 0;
}

}  // namespace fm_core
