// journal_pending.hpp — the write-ahead state of journal rows. Every job that writes into the game
// announces its writes first (rows inserted or marked with `pending` 'apply', 'undo' or
// 'take_back', one commit), writes with read-back, then commits the outcome: the rows of writes
// that stand lose `pending` (and turn 'undone' for an undo), the rows of announced writes that
// did not happen go. An apply commits once for the call; an attribute undo commits each unit's
// outcome as soon as it is known, with the next unit marked in flight. A row that keeps
// `pending` after its job (the program died, or a commit failed) is settled by the next writing
// job against what the game holds (journal_settle.hpp). Rows with `pending` set are listed marked
// as waiting, are not undone, and no value on which one stays is written. Callers hold the
// context's journal lock and the journal's writer lock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fm_core/common/identity.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/game_link/game_session.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

// The refusal of undo for a row whose write is still under way: another copy of the program,
// still running, announced it.
inline constexpr const char* kWriteUnderWay = "stale_or_mismatch: write under way";
// The refusal of undo for a row the settle that opens every writing job could not settle.
inline constexpr const char* kRowNotSettled =
    "this change is not settled yet: the last settle could not judge it (its player was not "
    "found in the game, or the journal could not be written)";
inline constexpr const char* kRowOfRunningGame =
    "this change is not settled yet: it was written to another run of the game, which still runs";

// The refusal of a write over a value whose earlier write is still pending after the settle
// that opens every writing job (its player could not be found then).
inline constexpr const char* kNotSettledYet =
    "an earlier write to this value is not settled yet: the player was not found in the game";

// The outcome of a job's writes, committed in one transaction.
struct RowOutcomes {
  std::vector<std::int64_t> settled;  // `pending` cleared, status as it stands
  std::vector<std::int64_t> undone;   // status 'undone', `pending` cleared
  std::vector<std::int64_t> deleted;  // the announced write did not happen: the row goes
  // An undo's rows whose bytes may hold anything (a failed write that could not be put back):
  // they stay pending 'undo', without a mark, for a settle to judge by their bytes.
  std::vector<std::int64_t> unknown;
  // The rows of the undo's next unit: marked 'in_flight' in the same transaction.
  std::vector<std::int64_t> in_flight;
  bool empty() const {
    return settled.empty() && undone.empty() && deleted.empty() && unknown.empty() &&
           in_flight.empty();
  }
};

// The second commit of a job (with its test points around it unless `at_test_points` is false,
// as for settling). Nothing to do is a success.
Status commit_row_outcomes(Journal& journal, const RowOutcomes& outcomes,
                           bool at_test_points = true);

// The same for one row: `list` names where it goes (&RowOutcomes::settled, ::undone, ::deleted).
Status commit_row_outcome(Journal& journal, std::int64_t id,
                          std::vector<std::int64_t> RowOutcomes::*list);

// The first commit of an undo: `pending` 'undo' on every row of `batches` (the rows of units on
// distinct values, in the order they will be written), in one transaction; the first batch's
// rows are marked 'in_flight', the others 'waiting'. Each batch's outcome is then committed as
// soon as its units are written, with the next batch marked 'in_flight'
// (RowOutcomes::in_flight), so that at any death the journal says which units were being
// written: the rows marked 'in_flight' (none once the last batch is committed).
Status announce_undo_units(Journal& journal, std::span<const std::vector<std::int64_t>> batches);
// The same without the marks, for the contract take-back, whose settle judges by the fields.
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
  // An undo's progress: "waiting" (its unit was not reached), "in_flight" (its unit was being
  // written) or none (a row of an older copy, or of a unit whose write could not be put back).
  std::optional<std::string> undo_mark;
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

// The values whose rows stay pending: the bytes of the players' objects (attribute, personality,
// CA/PA rows) and the contract fields. A writing job settles first; what is still pending then
// (its player was not found) is not written over until it is settled.
class PendingFields {
 public:
  // With `attached`, only the rows written to that game process count: another game's rows say
  // nothing of this one's values.
  static Result<PendingFields> load(Journal& journal,
                                    const std::optional<GameSession>& attached = std::nullopt);
  // Whether the row `id` itself is pending (its write or undo is under way or unsettled).
  bool holds_row(std::int64_t id) const { return rows_.count(id) != 0; }
  // Why the row `id` is pending, as the refusal of its undo says it; none when it is not.
  const char* why_pending(std::int64_t id) const {
    auto it = rows_.find(id);
    return it == rows_.end() ? nullptr : it->second;
  }
  bool holds_byte(const Identity& who, std::uint64_t offset) const;
  bool holds_contract_field(const Identity& who, const std::string& attr) const;
  // Whether a row of one of `who`'s contract clauses stays pending (a clause list write).
  bool holds_contract_clause(const Identity& who) const;

 private:
  std::unordered_map<std::int64_t, const char*> rows_;  // id -> why it is pending
  std::set<std::tuple<std::string, std::string, std::string, std::uint64_t>> bytes_;
  std::set<std::tuple<std::string, std::string, std::string, std::string>> contract_;
};

// Whether any row of `scope` has `pending` set (one look through the partial index).
Result<bool> any_pending_rows(Journal& journal, PendingScope scope = PendingScope::kEndedJobs);
// Every row of `scope` with `pending` set, in id order.
Result<std::vector<PendingEntry>> pending_rows(Journal& journal,
                                               PendingScope scope = PendingScope::kEndedJobs);

}  // namespace fm_core
