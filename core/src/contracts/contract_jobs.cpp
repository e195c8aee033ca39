// contract_jobs.cpp — contract_get and contract_preview on a blocking worker. The scan of the
// whole game memory is the slow step: contract_get skips it when the address the front end sends
// still holds the player; the preview runs it once however many edits it has.
#include "fm_core/contracts/contract_jobs.hpp"

#include "fm_core/contracts/contract.hpp"
#include "fm_core/contracts/contract_plan.hpp"
#include "fm_core/contracts/player_index.hpp"
#include "fm_core/game_link/rtti.hpp"
#include "fm_core/game_link/scan.hpp"

namespace fm_core {

Result<std::string> contract_get_job(ProcessBackend& backend, const Identity& identity,
                                     std::optional<std::uint64_t> addr) {
  auto game = connect_game(backend);
  if (!game) return fail("not_connected");
  auto contract_vtable = resolve_contract_vtable(*game);
  if (!contract_vtable) return fail("not_connected");

  if (addr) {
    const auto at = read_word(*game, *addr);
    if (at && *at == game->player_vtable) {
      const std::uint64_t one[] = {*addr};
      auto contract = read_contract(*game, CandidateLookup(*game, one), *contract_vtable, identity);
      if (contract) return contract_answer_json(*contract);
    }
  }
  const IndexedPlayerLookup players =
      index_players(*game, find_instances(*game, game->player_vtable));
  auto contract = read_contract(*game, players, *contract_vtable, identity);
  if (!contract) return fail(contract.error().code);
  return contract_answer_json(*contract);
}

Result<std::string> contract_preview_job(ProcessBackend& backend,
                                         std::span<const ContractEdit> edits) {
  auto game = connect_game(backend);
  if (!game) return fail("not_connected");
  auto contract_vtable = resolve_contract_vtable(*game);
  if (!contract_vtable) return fail("not_connected");
  bool any_resolves = false;
  for (const ContractEdit& edit : edits)
    if ((any_resolves = resolve_contract_edit(edit).has_value())) break;
  IndexedPlayerLookup players;
  if (any_resolves) players = index_players(*game, find_instances(*game, game->player_vtable));
  NameCells names;  // the preview only reads: one name cache serves every edit of the call
  const ContractGame view{*game, players, game->player_vtable, *contract_vtable, &names};
  return contract_preview_json(view, edits);
}

}  // namespace fm_core
