// contract_undo.hpp — the engine of contract_undo: for a changed field the old raw value is written
// back, for a removed clause the item is put back at its old place in the clause list. Each row is
// checked first: it must be an applied contract row written to the game process now attached,
// and the game must still hold exactly what the apply left (else a conflict, nothing written).
// Each undo is announced first (`pending` 'undo', with the write plan of a re-insertion), then
// written, then committed 'undone'; a row whose write is under way is refused. Runs on the job's
// blocking worker while it holds the context's journal lock and the writer lock; never fails as
// a whole: every id lands in exactly one of the three lists.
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

// The field a contract set row wrote, found again in the verified contract: its address, width
// and the raw value it holds now. Errors: "unknown field '{attr}'" for an attr that is not
// "wage", "start", "end" or a valid clause key; "{code}: {detail}" when the clause cell is gone.
struct ContractFieldTarget {
  std::uint64_t address = 0;
  std::uint8_t width = 4;
  std::uint32_t current = 0;
};
Result<ContractFieldTarget> contract_field_target(const MemoryReader& mem, const JournalEntry& r,
                                                  const VerifiedContract& c);

// Undoes the rows, newest id first. `attached` is the game process the job writes to; a row
// written to another process (or to none recorded) fails "stale_or_mismatch: written to another
// game process" and nothing is written for it. The answer is written by write_undo_result_json;
// its groups stay empty for contract rows.
RollbackResult undo_contract_entries(Journal& journal, const ContractGame& game,
                                         MemoryWriter& writer,
                                         const std::optional<GameSession>& attached,
                                         std::vector<std::int64_t> ids);

}  // namespace fm_core
