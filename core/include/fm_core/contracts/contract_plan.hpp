// contract_plan.hpp — the engines behind contract_preview, which contract apply runs again (twice
// per edit) just before it writes and contract undo partly re-uses: the check that an object is
// still the player and that its contract is readable (`verify_player_contract`), the editable
// values of a contract (`read_clause_cells`), the plan of one value change
// (`preview_contract_edit`) and of one clause removal (`plan_clause_removal`), and the text forms
// of the clause-list signature and of item bytes. Reads only; every plan is a value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fm_core/contracts/batch_dates.hpp"
#include "fm_core/contracts/contract.hpp"
#include "fm_core/contracts/contract_edit.hpp"
#include "fm_core/contracts/contract_values.hpp"
#include "fm_core/game_link/player_decode.hpp"

namespace fm_core {

// What the scan found: the player class's table address, the contract class's, and the lookup of
// player objects by identity built from the scan's candidates.
struct ContractGame {
  const MemoryReader& mem;
  const PlayerLookup& players;
  std::uint64_t player_vtable = 0;
  std::uint64_t contract_vtable = 0;
  // The name texts behind the name cells, kept for one reading call (the game keeps one cell per
  // distinct name, shared between players, as a decoding pass assumes). None: every verification
  // reads the names afresh, as the writing calls do.
  NameCells* names = nullptr;
};

struct VerifiedContract {
  std::uint64_t contract = 0;
  std::uint32_t wage_raw = 0;
  std::uint16_t start_day_field = 0;  // all 16 bits, the game's flags included
  std::uint16_t start_year = 0;
  std::uint16_t end_day = 0;
  std::uint16_t end_year = 0;
  ContractDate start() const {
    return {static_cast<std::uint16_t>(start_day_field & contract_offsets::kStartDayMask),
            start_year};
  }
  ContractDate end() const { return {end_day, end_year}; }
};

// Finds the player, checks its class table and identity again, and reads its contract's first 76
// bytes. Errors: the lookup's; "stale_or_mismatch" ("player vtable mismatch", "player identity
// mismatch"); "not_linked" ("no contract", "contract vtable mismatch", "contract unreadable",
// "contract dates out of range").
Result<VerifiedContract> verify_player_contract(const ContractGame& game, const Identity& identity);

// The editable values of the contract: the clause items' cells (a min_release_fee item gives a
// second cell for its expiry), then the competition wins, then the awards. Never fails.
std::vector<ClauseCell> read_clause_cells(const MemoryReader& mem, std::uint64_t contract);

// The cell of `kind` (the index-th of that kind, or the only one). Errors: "stale_or_mismatch"
// ("no 'k' entry", "no 'k' entry at that index"), "out_of_range" ("'k' occurs n times; give #index").
Result<ClauseCell> find_clause_cell(std::span<const ClauseCell> cells, std::string_view kind,
                                    std::optional<std::uint64_t> index);

struct CellRef {
  std::string kind;
  std::size_t cell_count = 0;
  bool operator==(const CellRef&) const = default;
};

struct ContractChangePlan {
  std::string old_display;
  std::string new_display;
  std::string written_display;
  std::optional<CellRef> cell;  // clause fields only
  std::uint64_t address = 0;
  std::uint32_t old_raw = 0;
  std::uint32_t new_raw = 0;
  std::uint8_t width = 4;
  // A start or end judged against the date another edit of the batch sets: that edit's place in
  // the batch. The written date only holds together with it (the apply takes it back otherwise).
  // None when the contract's own date was the measure, and for every other field.
  std::optional<std::size_t> companion;
  ContractDate companion_date;  // the date that edit sets (with `companion` only)
};

// The plan of one set edit. `dates` indexes the whole list of the call: a new start is judged
// against the end the batch sets, else the contract end; a new end against the batch's start,
// else the contract start. Preview and apply judge alike.
Result<ContractChangePlan> preview_contract_edit(const ContractGame& game, const ContractEdit& edit,
                                                 const BatchDateIndex& dates);

struct ClauseRemovalPlan {
  std::vector<std::byte> items;  // the clause list as read
  std::uint64_t list_begin = 0;
  std::uint64_t list_end = 0;
  std::string kind;
  std::vector<std::byte> item_bytes;  // the 8 bytes to remove
  std::string sig;                    // signature before the removal
  std::string post_sig;               // signature after it
  std::vector<Clause> after;          // the contract's clauses without the removed one
  std::uint64_t contract = 0;
  std::size_t position = 0;           // place in the clause list, from 0
  std::uint64_t index = 0;            // the edit's clause index (its n-th clause of the kind)
};

// The plan of one removal, checked against the edit's expected item when it carries one.
Result<ClauseRemovalPlan> plan_clause_removal(const ContractGame& game, const ContractEdit& edit);

// "n:" and the words of the items as 8 lower-case hex digits joined by ","; "0:" for none.
std::string clause_list_signature(std::span<const std::byte> items);
std::string bytes_to_hex(std::span<const std::byte> bytes);
// Two hex digits per byte (either case; a pair "+d" reads as the digit d); none for odd length,
// another character, or text that is not plain ASCII.
std::optional<std::vector<std::byte>> decode_hex_bytes(std::string_view text);

// The little-endian u32 of the first four bytes (a removed item's amount).
std::uint32_t item_amount(std::span<const std::byte> item);

// The answer of contract_preview: {"items":[...]}, one item per edit, in order.
std::string contract_preview_json(const ContractGame& game, std::span<const ContractEdit> edits);

}  // namespace fm_core
