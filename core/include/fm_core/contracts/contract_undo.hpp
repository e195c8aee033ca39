// contract_undo.hpp — the engine of contract_undo: for a changed field the old raw value is written
// back, for a removed clause the item is put back at its old place in the clause list. Each row is
// checked first: it must be an applied contract row written to the game process now attached,
// and the game must still hold exactly what the apply left (else a conflict, nothing written).
// Runs on the job's blocking worker while it holds the context's journal lock; never fails as a
// whole: every id lands in exactly one of the three lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fm_core/contracts/contract_plan.hpp"
#include "fm_core/editing/rollback.hpp"
#include "fm_core/game_link/game_session.hpp"
#include "fm_core/game_link/process.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

// Undoes the rows, newest id first. `attached` is the game process the job writes to; a row
// written to another process (or to none recorded) fails "stale_or_mismatch: written to another
// game process" and nothing is written for it. The answer is written by write_undo_result_json;
// its groups stay empty for contract rows.
RollbackResult undo_contract_entries(Journal& journal, const ContractGame& game,
                                         MemoryWriter& writer,
                                         const std::optional<GameSession>& attached,
                                         std::vector<std::int64_t> ids);

}  // namespace fm_core
