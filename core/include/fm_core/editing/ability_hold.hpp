// ability_hold.hpp — the one CA/PA rule of undo and of its settle: an undo never raises CA or
// lowers PA into CA above PA while CA or PA holds a value the program wrote. A byte holds such a
// value when the newest applied row on it, written to the attached game, has its new value in the
// byte; a row whose byte holds something else holds nothing (the game's value is there), and rows
// of other players or other game processes hold nothing on this player. Undoing every change of a
// player thus brings back what the game gave him, or what the game set since, even CA above PA;
// what keeps a byte is either a row the user did not undo with it, or a CA/PA row of a group that
// stays applied whole because the game changed another of its values. Callers hold the context's
// journal lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "fm_core/common/identity.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/game_link/game_session.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace fm_core {

// The rows that hold a player's CA and PA; either may be none.
struct AbilityHolders {
  const JournalEntry* ca = nullptr;
  const JournalEntry* pa = nullptr;
  bool any() const { return ca || pa; }
};

// What it takes to undo a refused unit, from the state its call leaves: the ending with the unit
// undone (and the rows over its bytes), with its holders, and the rows found to undo with it so
// that the ending passes, or the holder that every way runs into and that can never be undone.
struct UnitRelease {
  bool refused = false;  // whether the ending with the unit undone is refused
  std::uint8_t ca = 0;   // that ending
  std::uint8_t pa = 0;
  AbilityHolders holders;
  std::vector<std::int64_t> rows;          // ascending; a group is named by the row that brings it
  const JournalEntry* for_good = nullptr;  // set when no set of applied rows lets the unit go
};

// A player's applied rows of his object's bytes written to the attached game, read once when the
// rule needs them: the refusal is rare, so the usual undo never reads them.
class PlayerAbilityRows {
 public:
  static Result<PlayerAbilityRows> load(Journal& journal, const Identity& who,
                                        const std::optional<GameSession>& attached);

  // The rows holding CA and PA once the rows for which `gone` answers true are gone, with the
  // player's bytes ending at `ca` and `pa`.
  AbilityHolders holders(const std::function<bool(std::int64_t)>& gone, std::uint8_t ca,
                         std::uint8_t pa) const;

  // What undoing the unit of rows `unit` takes once the rows `gone` are undone, with the byte at
  // each offset of the player's object holding `ends_at` (none: unknown). Judged as the undo
  // judges a call made right after with the game unchanged: every newer applied row over a byte
  // of a row undone goes too, a group whole, each row finding its value under the row above it
  // (or in the game); while the ending is refused a holder is undone with it, the CA holder
  // tried before the PA holder. Each ending (a cut on the CA and the PA bytes) is tried once.
  UnitRelease release(std::span<const std::int64_t> unit,
                      const std::function<bool(std::int64_t)>& gone,
                      const std::function<std::optional<std::uint8_t>(std::uint64_t)>& ends_at)
      const;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  class Release;

  std::vector<JournalEntry> rows_;      // in id order
  std::vector<std::uint64_t> offsets_;  // each row's byte in the player object
  std::vector<std::size_t> older_;      // per row, the next older row on its byte, or kNone
  std::vector<std::size_t> newer_;      // per row, the next newer row on its byte, or kNone
  std::vector<std::vector<std::size_t>> groups_;  // the rows of each group
  std::vector<std::size_t> group_of_;   // per row, its group, or kNone
};

}  // namespace fm_core
