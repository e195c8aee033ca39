// game_load.hpp — the two whole-game reads behind `connect` and `refresh_players`: attach, scan
// the committed memory for player objects, decode every one with its contract, date the
// estimates. Both run as one blocking job, hold no shared state and close the process at the end.
// Usual case: one scan of a few GiB and a decode of every live player; worst case the same plus
// a second class lookup answered from the lookup cache.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "fm_core/game_link/compat.hpp"
#include "fm_core/game_link/game_session.hpp"
#include "fm_core/common/identity.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/game_link/player.hpp"

namespace fm_core {

class ProcessBackend;

// What a successful load found.
struct LoadedGame {
  std::optional<GameSession> probe;  // the running game's identity; none when the probe failed
  std::vector<Player> rows;          // ascending object address
  CompatInfo compat;
};

// The load of `connect`. Errors are the exact texts of `attach_game` or of the player-class
// lookup (`vtable_rva`). A missing contract class is not an error: one diagnostic line, rows
// without contract data. Sets REGEN_THRESHOLD from the rows (unset when there is none).
Result<LoadedGame> load_game(ProcessBackend& backend);

// The reread of `refresh_players`: one row per identity that exactly one live player object
// carries, in the order of `wanted` (a repeated identity gives its row again); identities that
// match none or several objects give nothing. Every failure to reach the game is "not_connected".
// Origins use the threshold of the last load; estimates are dated like the load's.
Result<std::vector<Player>> refresh_game_players(ProcessBackend& backend,
                                                 std::span<const Identity> wanted);

}  // namespace fm_core
