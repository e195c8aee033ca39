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

// What it takes to undo a holder: the rows to undo with it (itself, the newer rows applied over a
// byte of its unit, and in turn those over theirs), or that it can never be undone, as the game
// changed a byte on which one of those rows is the newest left applied.
struct HolderNeeds {
  std::vector<std::int64_t> rows;  // ascending, the holder among them
  bool for_good = false;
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

  // What undoing `holder`, a row that holds its byte (as `holders` answers it), takes once the
  // rows `gone` are gone, with the byte at each offset of the player's object ending at
  // `ends_at` (none: unknown, taken as unchanged).
  HolderNeeds needs(const JournalEntry& holder, const std::function<bool(std::int64_t)>& gone,
                    const std::function<std::optional<std::uint8_t>(std::uint64_t)>& ends_at)
      const;

 private:
  std::vector<JournalEntry> rows_;     // in id order
  std::vector<std::uint64_t> offsets_;  // each row's byte in the player object
};

}  // namespace fm_core
