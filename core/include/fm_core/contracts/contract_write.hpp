// contract_write.hpp — the checked writes of contract apply and undo: one field written and read
// back (its earlier value written back when that fails), and write plans of several steps (a
// clause removal or re-insertion) written in order, each read back, with every step rolled back
// in reverse order when one step or the final list check fails. Runs on the blocking worker of
// an apply or undo job while it holds the journal lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fm_core/common/lib.hpp"
#include "fm_core/contracts/contract_plan.hpp"
#include "fm_core/game_link/process.hpp"

namespace fm_core {

struct WriteStep {
  std::vector<std::byte> old_bytes;  // what the address holds before the plan; a rollback writes it
  std::vector<std::byte> new_bytes;  // the same length
  std::uint64_t address = 0;
};

struct WritePlanFailure {
  std::string message;   // "write failed at write 2", "list check after write failed"
  std::string rollback;  // "restored" or "not_restored"
};

// Writes the low `width` bytes of `new_raw` at `address` and reads them back. Errors: "unsupported
// width" (nothing written); "readback mismatch; earlier value restored|NOT restored" or "write
// failed; earlier value ..." after `old_raw` was written back.
// `restored` (optional) tells after a failure whether the old value is back.
Status write_contract_field(const MemoryReader& mem, MemoryWriter& writer, std::uint64_t address,
                            std::uint8_t width, std::uint32_t old_raw, std::uint32_t new_raw,
                            bool* restored = nullptr);

// The steps that take one item out of the clause list: the following items one slot lower (only
// when the item is not the last), the end and the capacity 8 bytes lower, the freed slot zeroed.
std::vector<WriteStep> plan_clause_removal_writes(const ClauseRemovalPlan& plan);

// Runs the steps in order with read-back, then `check`; on the first failure every step up to it
// is rolled back, last first.
using ListCheck = std::function<bool()>;
Result<void> run_write_plan(const MemoryReader& mem, MemoryWriter& writer,
                            std::span<const WriteStep> steps, const ListCheck& check,
                            WritePlanFailure* failure);

// Writes the `old_bytes` of the steps back, last first, each read back; true when all held.
bool roll_back_steps(const MemoryReader& mem, MemoryWriter& writer,
                     std::span<const WriteStep> steps);

// A plan as the text a pending row keeps: per step the address in hex, the old and the new bytes
// in hex, joined by ':'; steps joined by ';'. parse_write_plan gives none for any other text.
std::string write_plan_text(std::span<const WriteStep> steps);
std::optional<std::vector<WriteStep>> parse_write_plan(std::string_view text);

// Where the game stands with a plan: every step holds its new bytes, every step its old bytes,
// each step one or the other (stopped part way), or some step neither (or unreadable).
enum class PlanState : std::uint8_t { kAllNew, kAllOld, kPart, kNeither };
PlanState write_plan_state(const MemoryReader& mem, std::span<const WriteStep> steps);

// True when the clause list reads strictly, begins at `begin` and has the signature `post_sig`.
bool check_list_after_removal(const MemoryReader& mem, std::uint64_t contract, std::uint64_t begin,
                              const std::string& post_sig);
// True when the list reads strictly, begins at `begin`, holds count + 1 items and `item` at
// `position`.
bool check_list_after_reinsert(const MemoryReader& mem, std::uint64_t contract,
                               std::uint64_t begin, std::size_t count, std::size_t position,
                               std::span<const std::byte> item);

// The u32 little-endian bytes of a raw value, `width` of them.
std::vector<std::byte> raw_bytes(std::uint32_t raw, std::size_t width);

}  // namespace fm_core
