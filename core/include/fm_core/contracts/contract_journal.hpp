// contract_journal.hpp — the journal rows of contract changes (field_kind 'contract_field'): a
// field change, or a clause removal carrying everything undo needs to put the item back. Each
// row is one insert of its own, outside any transaction, through the journal the job holds; the
// rows carry the game process the job writes to (the Journal's process identity).
#pragma once

#include <cstdint>
#include <string>

#include "fm_core/common/identity.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/contracts/contract_plan.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

// A set row: attr = the field key as received, width 1, 2 or 4. Gives the new row's id, or
// SQLite's message.
Result<std::int64_t> insert_contract_set_row(Journal& journal, const std::string& session_id,
                                             const Identity& identity, const std::string& field,
                                             std::uint32_t old_raw, std::uint32_t new_raw,
                                             std::uint8_t width);

// A removal row: attr "clause:<kind>#<index>", old_raw the item's amount, new_raw 0, width 8,
// op 'remove', list_id 'items', the position, item bytes, list begin and post-removal signature.
Result<std::int64_t> insert_contract_removal_row(Journal& journal, const std::string& session_id,
                                                 const Identity& identity,
                                                 const ClauseRemovalPlan& plan,
                                                 const std::string& group_id);

// Takes back the row of a change this same call wrote and then wrote back out of the game: the
// row goes, as if the write had never been made. Only rows the caller inserted itself.
Status withdraw_contract_row(Journal& journal, std::int64_t id);

}  // namespace fm_core
