// ability_refusal.hpp — the CA/PA rule of undo (ability_hold.hpp) applied to one call, before any
// write: player by player, while the CA and PA he would end with are refused, one unit is
// refused and he is judged again. The candidates are the oldest unit of the call that raises CA
// and the oldest that lowers PA: the one whose refusal alone lets him pass is refused, else the
// older of the two. A refused unit keeps its rows, and so do the older units behind it on any of
// its bytes, as conflicts. Other players are never affected. Once the choice is final, each
// refusal's reason is found from what the call leaves (PlayerAbilityRows::release): the rows to
// undo with the refused unit for it to go, or the change that keeps it for good.
#pragma once

#include <optional>
#include <vector>

#include "fm_core/editing/rollback.hpp"
#include "fm_core/game_link/game_session.hpp"
#include "fm_core/game_link/process.hpp"
#include "fm_core/storage/journal_db.hpp"
#include "undo_unit.hpp"

namespace fm_core {

struct AbilityRefusalInputs {
  Journal& journal;
  const GameConnection& game;
  const std::optional<GameSession>& attached;
  RollbackResult& result;  // refusals go to `failed`, the units behind them to `conflicts`
};

// The units of `ready` (newest first) that go ahead, in order.
std::vector<ReadyUndo> decide_ability_refusals(const AbilityRefusalInputs& in,
                                               std::vector<ReadyUndo> ready);

}  // namespace fm_core
