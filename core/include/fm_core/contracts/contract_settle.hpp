// contract_settle.hpp — settling every row left pending by a writing job that did not finish
// (the program died, or its second commit failed): contract rows here, attribute rows through
// journal_settle.hpp. Each pending row is judged against what the game holds, after its player
// (and for a contract row its contract) is verified as undo does; a row whose player cannot be
// found or is ambiguous is left as it is, and a row whose game process no longer runs only loses
// `pending`. Runs at the start of every writing job and after connect, under the context's
// journal lock and the journal's writer lock.
#pragma once

#include <span>

#include "fm_core/common/lib.hpp"
#include "fm_core/contracts/contract_plan.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/game_link/process.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

// Judges every contract row of `rows` (all written to the attached game) and adds each one it
// settles to `outcomes`:
// - 'apply', set rows, by field in id order: as attribute rows (journal_settle.hpp); a start or
//   end that stands but leans on a companion date the game does not hold is then taken back
//   (its old value written with read-back, the row deleted), newest first.
// - 'take_back', a date the call was taking back: the field holds the new value → the old one is
//   written back and the row goes; the old value → the row goes; else it stands.
// - 'apply', a removal, from its stored write plan: all steps new → it stands; all old → it goes;
//   each step old or new → the new ones are written back, last first, and it goes; else it
//   stands (undo reports the conflict).
// - 'undo', set rows, by field, newest first: back to the oldest whose old value the game holds
//   they are undone; the others stay applied.
// - 'undo', a re-insertion, from its stored plan: all new → undone; all old → applied; part way →
//   the new steps are written back (the list as the removal left it) and it stays applied; else
//   undone when the list holds the item back in its place, applied otherwise.
void settle_contract_rows(const ContractGame& game, MemoryWriter& writer,
                          std::span<const PendingEntry> rows, RowOutcomes& outcomes);

// The whole pass: nothing to do (one indexed look) in the usual case; otherwise attaches to the
// game, scans once, settles every pending row it can and commits the outcome in one transaction.
// Error: the storage error's text (rows then stay pending).
Status settle_pending_rows(ProcessBackend& backend, Journal& journal);

}  // namespace fm_core
