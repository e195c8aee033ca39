// companion_dates.hpp — the start and end edits of one contract_apply call that were judged
// against each other. The apply judges a new start against the end the same batch sets (and a new
// end against the batch's start), exactly as the preview did, so a written date only stands while
// that companion edit ends with its date in the game. This ledger records how each edit of the
// call ended and which written dates leaned on a companion; once the last edit has ended it names
// the dates to write back: each whose companion ended skipped or failed, and in turn each that
// leaned on a date written back. Bookkeeping only; the apply engine writes and answers.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace fm_core {

// The reason of a date edit whose companion date did not end in the game.
inline constexpr std::string_view kCompanionNotApplied =
    "stale_or_mismatch: companion date not applied";

class CompanionLedger {
 public:
  explicit CompanionLedger(std::size_t batch_size);

  // How the edit at `position` ended: `in_force` when the game holds its value (written, or
  // skipped as unchanged), false for any other skip or failure.
  void ended(std::size_t position, bool in_force);
  // Before a write that leans on the edit at `companion`: false when that edit has already ended
  // without its value in the game (a later edit has not ended yet and still counts).
  bool may_lean_on(std::size_t companion) const;
  // The edit at `position` was written after being judged against the edit at `companion`.
  void leaned(std::size_t position, std::size_t companion);

  // The written edits to take back, the last written first (so that two writes at one field
  // unwind to the first one's earlier value): every edit that leaned on a companion that ended
  // out of force, directly or through another edit taken back.
  std::vector<std::size_t> to_take_back() const;

 private:
  enum class End : unsigned char { Open, InForce, OutOfForce };
  struct Lean {
    std::size_t position = 0;
    std::size_t companion = 0;
  };
  std::vector<End> ends_;
  std::vector<Lean> leans_;  // in the order of the writes
};

}  // namespace fm_core
