// journal_settle.hpp — settling rows left pending (journal_pending.hpp) against what the game
// holds: the write they announced happened, did not happen, or stopped half-way. This part takes
// the attribute, personality and CA/PA rows; contract editing settles its own rows and runs the
// whole pass (contract_settle.hpp). Rows whose player cannot be found, or is ambiguous, are left
// as they are. Runs under the context's journal lock and the journal's writer lock, so no write
// of any running copy of the program is under way.
#pragma once

#include <span>
#include <vector>

#include "fm_core/editing/identity_index.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/game_link/process.hpp"

namespace fm_core {

// Judges every non-contract row of `rows` (all written to the attached game) and adds each one
// it settles to `outcomes`:
// - 'apply', single rows, by byte in id order: the game holds the k-th row's new value → rows
//   1..k stand, later ones go; the first row's old value → all go; else they stand (a conflict
//   that undo reports).
// - 'apply', a CA/PA group: all bytes new → it stands; all old → it goes; some new and the rest
//   old → the new ones are written back (read back) and it goes; else it stands (conflict).
// - 'undo', by player, a group as a whole (undo_settle.hpp): the units before the point the game's
//   bytes show are undone, the one it cut is finished (or put back when the game changed one of
//   its bytes), the rest stay applied. The applied rows newer than them are read from `journal`;
//   when that fails they are left pending.
void settle_attribute_rows(Journal& journal, const GameConnection& game, MemoryWriter& writer,
                           const IdentityIndex& index, std::span<const PendingEntry> rows,
                           RowOutcomes& outcomes);

}  // namespace fm_core
