// contract_journal.cpp — inserting contract rows into journal.db, each with `pending` 'apply'
// before its write into the game, and taking a set change back. One statement per row, kept in
// the journal's statement cache; the caller holds the journal lock and the writer lock.
#include "fm_core/contracts/contract_journal.hpp"

#include "fm_core/common/test_point.hpp"
#include "fm_core/contracts/contract_write.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/search/saved_filters.hpp"
#include "fm_core/storage/journal_writer_process.hpp"

namespace fm_core {
namespace {

// Each row names its writer, this process, as the last two parameters.
constexpr const char* kSetRow =
    "INSERT INTO journal(session_id, ts, first_name, last_name, birth, attr, old_raw, new_raw, "
    "status, field_kind, width, proc_pid, proc_started, pending, companion_field, "
    "companion_date, writer_pid, writer_started)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'applied', 'contract_field', ?9, "
    "?10, ?11, 'apply', ?12, ?13, ?14, ?15)";
// First index of the writer pair: bind_this_writer gets only this number, and the pid and start
// time fill ?14 and ?15. A parameter added earlier in the statement moves it.
constexpr int kSetRowWriter = 14;

// new_raw is a fixed 0 and width a fixed 8, because a removal has no new value and covers one
// whole 8-byte item. The item itself travels as hex in item_bytes. The game process sits at ?13
// and ?14 here, not at ?10 and ?11 as in the set row.
constexpr const char* kRemovalRow =
    "INSERT INTO journal(session_id, ts, first_name, last_name, birth, attr, old_raw, new_raw, "
    "status, field_kind, width, group_id, op, list_id, item_idx, item_bytes, list_begin, "
    "post_sig, proc_pid, proc_started, pending, write_plan, writer_pid, writer_started)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 'applied', 'contract_field', 8, ?8, "
    "'remove', 'items', ?9, ?10, ?11, ?12, ?13, ?14, 'apply', ?15, ?16, ?17)";
constexpr int kRemovalRowWriter = 16;

// Binds the parameters shared by both rows: run id, time, identity, attr, old raw (1..7) and
// the game process (the two given indexes).
Status bind_contract_common(sqlite3_stmt* stmt, const Journal& journal, const std::string& session_id,
                   const Identity& who, const std::string& attr, std::uint32_t old_raw,
                   int pid_idx) {
  // Without a known game process both columns are bound as NULL, so the row is still written.
  const auto& process = journal.process();
  // The braces run every bind before the loop looks at the first result; the loop then returns the
  // earliest failure in list order.
  for (Status st : {bind_text(stmt, 1, session_id), bind_int64(stmt, 2, unix_now()),
                    bind_text(stmt, 3, who.first_name), bind_text(stmt, 4, who.last_name),
                    bind_text(stmt, 5, who.birth), bind_text(stmt, 6, attr),
                    bind_int64(stmt, 7, old_raw),
                    bind_opt_int64(stmt, pid_idx, process ? std::optional<std::int64_t>(process->pid)
                                                          : std::nullopt),
                    bind_opt_int64(stmt, pid_idx + 1,
                                   process ? std::optional<std::int64_t>(
                                                 static_cast<std::int64_t>(process->started))
                                           : std::nullopt)})
    if (!st) return st;
  return ok();
}

// The insert is the row's own commit, the first of its job's two.
Result<std::int64_t> finish(Journal& journal, sqlite3_stmt* stmt) {
  test_point("before_first_commit");
  auto done = step_done(stmt);
  if (!done) return fail(std::move(done).error());
  test_point("after_first_commit");
  // SQLite keeps this id per connection, so it has to be read before another insert runs on the
  // same one. The journal lock held by the caller covers that gap.
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(journal.db()));
}

}  // namespace

// Nothing reaches the table until finish steps the statement, so a failed bind leaves no row
// behind. The returned row id is what withdraw_contract_set needs to take the change back.
Result<std::int64_t> insert_contract_set_row(Journal& journal, const std::string& session_id,
                                             const Identity& identity, const std::string& field,
                                             std::uint32_t old_raw, std::uint32_t new_raw,
                                             std::uint8_t width,
                                             const std::optional<CompanionDate>& companion) {
  auto stmt = journal.statement(kSetRow);
  if (!stmt) return fail(std::move(stmt).error());
  // The cached statement serves the next row too, so the guard stands before the first bind and
  // also covers the early returns.
  StmtReset reset(*stmt);
  auto bound = bind_contract_common(*stmt, journal, session_id, identity, field, old_raw, 10);
  if (!bound) return fail(std::move(bound).error());
  // With no companion both columns become NULL; they are filled together or not at all.
  const auto companion_field =
      companion ? std::optional<std::string>(companion->field) : std::nullopt;
  const auto companion_date =
      companion ? std::optional<std::int64_t>(companion->date.packed()) : std::nullopt;
  for (Status st : {bind_int64(*stmt, 8, new_raw), bind_int64(*stmt, 9, width),
                    bind_opt_text(*stmt, 12, companion_field),
                    bind_opt_int64(*stmt, 13, companion_date),
                    bind_this_writer(*stmt, kSetRowWriter)})
    if (!st) return fail(std::move(st).error());
  return finish(journal, *stmt);
}

Result<std::int64_t> insert_contract_removal_row(Journal& journal, const std::string& session_id,
                                                 const Identity& identity,
                                                 const ClauseRemovalPlan& plan,
                                                 const std::string& group_id,
                                                 const std::string& write_plan) {
  auto stmt = journal.statement(kRemovalRow);
  if (!stmt) return fail(std::move(stmt).error());
  StmtReset reset(*stmt);
  // The index counts entries of the same kind, while the position bound at ?9 counts the whole
  // list. Kind "bonus" with index 1 gives "clause:bonus#1", even if that entry is fifth in the
  // list.
  const std::string attr = "clause:" + plan.kind + "#" + std::to_string(plan.index);
  // old_raw takes just the amount, the first four bytes of the item.
  auto bound = bind_contract_common(*stmt, journal, session_id, identity, attr,
                           item_amount(plan.item_bytes), 13);
  if (!bound) return fail(std::move(bound).error());
  for (Status st : {bind_text(*stmt, 8, group_id),
                    bind_int64(*stmt, 9, static_cast<std::int64_t>(plan.position)),
                    bind_text(*stmt, 10, bytes_to_hex(plan.item_bytes)),
                    bind_int64(*stmt, 11, static_cast<std::int64_t>(plan.list_begin)),
                    bind_text(*stmt, 12, plan.post_sig), bind_text(*stmt, 15, write_plan),
                    bind_this_writer(*stmt, kRemovalRowWriter)})
    if (!st) return fail(std::move(st).error());
  return finish(journal, *stmt);
}

// Returns true once the old value is back in the game, whatever the journal says afterwards. False
// covers three cases: the announcement failed, the write failed with the field restored, or it
// failed without that.
bool withdraw_contract_set(Journal& journal, const MemoryReader& mem, MemoryWriter& writer,
                           std::int64_t row, std::uint64_t address, std::uint8_t width,
                           std::uint32_t old_raw, std::uint32_t new_raw) {
  const std::int64_t ids[] = {row};
  // The intent must be in the journal before memory changes; otherwise a crash between the two
  // steps would leave a row that says nothing of the take-back.
  if (!announce_take_back(journal, ids)) return false;  // nothing written; the row as it was
  bool restored = false;
  // The raw values go in as new_raw, then old_raw, because this write runs the change backwards.
  if (write_contract_field(mem, writer, address, width, new_raw, old_raw, &restored)) {
    // Failing, the row stays pending and is settled later as undone.
    (void)commit_row_outcome(journal, row, &RowOutcomes::deleted);
    return true;
  }
  // If the field was not restored, its content is uncertain, so the row is not settled here and
  // keeps its announced state.
  if (restored) (void)commit_row_outcome(journal, row, &RowOutcomes::settled);
  return false;
}

}  // namespace fm_core
