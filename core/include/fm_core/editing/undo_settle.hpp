// undo_settle.hpp — settling the attribute, personality and CA/PA rows left pending 'undo'
// (journal_pending.hpp). The undo commits the outcome of each batch of units (a unit is a CA/PA
// group or a single row; the units of a batch are on distinct values) before it starts the next,
// and marks the next batch 'in_flight' in that same commit, so the rows still pending say how far
// it got:
// - 'waiting': the undo never reached the unit. It stays applied; nothing is written.
// - 'in_flight': the unit is judged by its own bytes, the first rule that matches deciding:
//   1. a newer row stays applied on one of its bytes: the undo refused it before writing; it
//      stays applied, nothing written;
//   2. every byte holds its row's new value: not started; it stays applied, nothing written;
//   3. every byte holds its row's old or new value: it is finished (the old value written where
//      the new one remains) and its rows are undone;
//   4. a byte holds neither: the game changed it while the undo ran, and the game's value stays;
//      the bytes holding their old value get the new value again (newest write last put back
//      first) and the rows stay applied, for the next undo to report the conflict.
//   The ending is refused, by the undo's own rule (ability_hold.hpp), where it raises CA or
//   lowers PA from what the game holds now into CA above PA while CA or PA holds a value the
//   program wrote: the rows found written back, and the unit's own when it is finished, are gone;
//   the units not reached keep theirs. An ending that writes no ability byte, or only lowers CA
//   or raises PA, never is: what the game did to the other byte is the game's. Then the other
//   ending is taken, and where both are refused, the unit's other bytes are put back and CA and
//   PA stay as the game holds them, with the rows applied. An undo's writes go newest first, so a
//   death may leave CA above PA for a while, with the units not reached applied: the next undo
//   of them brings the player back.
// - no mark: rows of an older copy of the program, which recorded no progress, or of a unit
//   whose failed write could not be put back (at most one such unit per byte). That older copy
//   wrote a player's units back newest first, a group whole, so where it died is one cut in that
//   order: the units before it hold their old values, those after it their new ones. The cut
//   taken is the one the fewest of the player's bytes contradict (a byte the game set fits a cut
//   only by chance). Where cuts tie, a byte that fits an earlier one of them and not a later one
//   still holds a value the undo would have written over by then, and rules the later one out;
//   of those left, the earliest that leaves every unit it keeps as that copy would have (each
//   byte of a unit after it at the new value of its newest row left applied, the unit at it
//   finished or whole) is taken, else the earliest. The units before it are undone with nothing
//   written, the units after it stay applied, and the unit at it, the one that copy was writing,
//   is finished (its old value written where its new one remains; a byte at neither value is the
//   game's and stays; that copy knew no CA/PA rule) unless every byte still holds its new value,
//   when it stays applied. Its bytes are never put back: a row's new value is never written for
//   a unit with no mark. A unit after the cut with no newer row left on its bytes that is not at
//   its new values was changed by the game: it is undone where every byte holds its old value,
//   else it stays applied, and nothing is written for it. Units linked by no byte have cuts of
//   their own, but that copy wrote a player's units one at a time, in one order, and never got
//   past a unit it never began (no byte of it at its row's old value, and every cut its linked
//   units fit best at or before it; a cut taken among ties past it tells nothing). So of the
//   units at the cuts of one player with some bytes at their old values and some at their new
//   ones, only the newest is judged as the one it was writing, and only where it is newer than
//   such a unit; the others are taken as never reached, as above: nothing written, undone only
//   where every byte holds its old value. And where the cuts of other linked units tie, those
//   that leave no unit older than such a unit written back or begun are taken first, when there
//   are any: otherwise a tie taken past it would undo a unit whose bytes only by chance fit
//   being written back, while the one after it, at the cut, stays applied.
//   A unit of today's copy whose failed write could not be put back is alone (the undo wrote
//   nothing more of its player), and is judged by its bytes the same way: where a byte holds its
//   old value it is finished, without the CA/PA rule. That undo passed the rule for the rows it
//   was asked for before writing, and of the unit's bytes at their old values it cannot be told
//   which it wrote and which the game set: writing its new values again could write over the
//   game's, and a group left half written back would leave a value the program wrote that no row
//   describes. The rows of the player it never got to stay applied, so such a finish can leave CA
//   above PA while an applied row holds CA (a group lowering PA finished, the older CA row it was
//   to undo next left applied): the state today's undo refuses, which one undo of that row
//   leaves.
// So per settle at most the bytes of one batch are written. Callers hold the context's journal
// lock and the journal's writer lock.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "fm_core/editing/applied_rows.hpp"
#include "fm_core/editing/identity_index.hpp"
#include "fm_core/editing/journal_pending.hpp"
#include "fm_core/game_link/game_session.hpp"
#include "fm_core/game_link/process.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

// Judges the pending 'undo' rows `rows` (attribute, personality and CA/PA rows written to the
// attached game, in id order) and adds each one it settles to `outcomes`. `applied` holds the
// applied rows newer than the oldest of them; those in `going` (rows this settle deletes) do not
// count. `journal` is read for a player's CA and PA rows written to `attached` (the game process
// `game` is attached to) when an ending would leave his CA above his PA. Rows of a player who
// cannot be found, or whose bytes cannot be read or written back, are left pending.
void settle_undo_rows(Journal& journal, const std::optional<GameSession>& attached,
                      const GameConnection& game, MemoryWriter& writer,
                      const IdentityIndex& index, const AppliedRows& applied,
                      const std::unordered_set<std::int64_t>& going,
                      const std::vector<const PendingEntry*>& rows, RowOutcomes& outcomes);

}  // namespace fm_core
