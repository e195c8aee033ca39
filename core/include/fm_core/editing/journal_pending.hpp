// journal_pending.hpp — the write-ahead state of journal rows. Every job that writes into the game
// announces its writes first (rows inserted or marked with `pending` 'apply', 'undo' or
// 'take_back', one commit), writes with read-back, then commits the outcome (a second commit):
// the rows of writes that stand lose `pending` (and turn 'undone' for an undo), the rows of
// announced writes that did not happen go. A row that keeps `pending` after its job (the program died, or the second commit
// failed) is settled by the next writing job against what the game holds (journal_settle.hpp).
// Rows with `pending` set are not listed and not undone. Callers hold the context's journal lock
// and the journal's writer lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fm_core/common/lib.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

// The refusal of undo for a row whose write is still under way (or could not be settled).
inline constexpr const char* kWriteUnderWay = "stale_or_mismatch: write under way";

// The outcome of a job's writes, committed in one transaction.
struct RowOutcomes {
  std::vector<std::int64_t> settled;  // `pending` cleared, status as it stands
  std::vector<std::int64_t> undone;   // status 'undone', `pending` cleared
  std::vector<std::int64_t> deleted;  // the announced write did not happen: the row goes
  bool empty() const { return settled.empty() && undone.empty() && deleted.empty(); }
};

// The second commit of a job (with its test points around it unless `at_test_points` is false,
// as for settling). Nothing to do is a success.
Status commit_row_outcomes(Journal& journal, const RowOutcomes& outcomes,
                           bool at_test_points = true);

// The same for one row: `list` names where it goes (&RowOutcomes::settled, ::undone, ::deleted).
Status commit_row_outcome(Journal& journal, std::int64_t id,
                          std::vector<std::int64_t> RowOutcomes::*list);

// The first commit of an undo: `pending` 'undo' on every row of `ids`, in one transaction.
Status announce_undo(Journal& journal, std::span<const std::int64_t> ids);
// The same for rows of the running call taken back (a date whose companion date did not end in
// the game): `pending` 'take_back', which a settle always finishes.
Status announce_take_back(Journal& journal, std::span<const std::int64_t> ids);
// The same for one row whose undo is a write plan, stored with it (hexadecimal steps).
Status announce_undo_plan(Journal& journal, std::int64_t id, const std::string& write_plan);

// Whether the row `id` has `pending` set (false for a row that does not exist).
Result<bool> journal_entry_pending(Journal& journal, std::int64_t id);

// A row left pending, with its write-ahead columns.
struct PendingEntry {
  JournalEntry entry;
  std::string pending;                    // "apply", "undo" or "take_back"
  std::optional<std::string> write_plan;  // the steps of a clause-list write
  // A contract date's companion: the other date's field and the date the call set there
  // (day of the year + year × 65536); the written date holds only while the game holds it.
  std::optional<std::string> companion_field;
  std::optional<std::int64_t> companion_date;
};

// Which pending rows a look takes. A row names the process whose job announced it; while that
// process is another copy of the program that still runs, its rows are its own to finish (its
// job may be under way, or it settles them at its next job), and a settle leaves them alone.
// The writer lock keeps a second copy out of a job under way; this keeps a settle off its rows
// wherever the lock does not reach (see journal_writer_lock.hpp).
enum class PendingScope {
  kEndedJobs,  // rows a settle judges: of this process, of a writer that ended, or naming none
  kEveryJob,   // every row with `pending` set
};

// Whether any row of `scope` has `pending` set (one look through the partial index).
Result<bool> any_pending_rows(Journal& journal, PendingScope scope = PendingScope::kEndedJobs);
// Every row of `scope` with `pending` set, in id order.
Result<std::vector<PendingEntry>> pending_rows(Journal& journal,
                                               PendingScope scope = PendingScope::kEndedJobs);

}  // namespace fm_core
