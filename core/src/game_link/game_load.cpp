// game_load.cpp — the whole-game reads of connect and refresh_players. Every step that touches
// the game may fail; only the attach and the player-class lookup end a load, everything else
// leaves a field or a row out.
#include "fm_core/game_link/game_load.hpp"

#include <cstdio>
#include <unordered_map>

#include "fm_core/game_link/game_date.hpp"
#include "fm_core/game_link/player_decode.hpp"
#include "fm_core/game_link/process.hpp"
#include "fm_core/game_link/rtti.hpp"
#include "fm_core/game_link/scan.hpp"

namespace fm_core {
namespace {

std::optional<std::uint64_t> contract_vtable_or_report(const GameProcess& game) {
  auto vtable = resolve_contract_vtable(game);
  if (vtable) return *vtable;
  std::fprintf(stderr, "vo-veve: FULL_CONTRACT vtable resolution failed: %s\n",
               vtable.error().text().c_str());
  return std::nullopt;
}

std::optional<std::string> date_of(const GameProcess& game) {
  if (!is_supported_build(game.version)) return std::nullopt;
  return read_game_date(game, game.module_base);
}

}  // namespace

Result<LoadedGame> load_game(ProcessBackend& backend) {
  LoadedGame out;
  out.probe = find_game_process(backend);
  auto game = attach_game(backend);
  if (!game) return fail(std::move(game).error());
  auto rva = vtable_rva(game->dll_path, kPlayerClass);
  if (!rva) return fail(std::move(rva).error());  // the process closes with `game`
  const std::uint64_t player_vtable = game->module_base + *rva;

  const std::vector<std::uint64_t> candidates = find_instances(*game, player_vtable);
  {
    DecodeCaches caches(contract_vtable_or_report(*game));
    out.rows = decode_players(*game, candidates, caches);
  }
  const std::optional<std::string> game_date = date_of(*game);
  refresh_estimates(out.rows, game_date);
  apply_regen_threshold(out.rows);

  BuildInfo& build = out.compat.build;
  build.version = game->version;
  build.supported = is_supported_build(game->version);
  build.supported_list = {std::string(SUPPORTED_BUILD)};
  // Each check repeats its step; the lookups are answered from the class-lookup cache.
  ConnectChecks& checks = out.compat.checks;
  checks.player_vtable = vtable_rva(game->dll_path, kPlayerClass).has_value();
  checks.contract_vtable = resolve_contract_vtable(*game).has_value();
  checks.date_cell = build.supported && date_of(*game).has_value();
  return out;
}

Result<std::vector<Player>> refresh_game_players(ProcessBackend& backend,
                                                 std::span<const Identity> wanted) {
  auto game = connect_game(backend);
  if (!game) return fail("not_connected");
  const std::vector<std::uint64_t> candidates = find_instances(*game, game->player_vtable);
  DecodeCaches caches(contract_vtable_or_report(*game));

  // Positions of each wanted identity (a repeated identity has several positions).
  std::unordered_map<Identity, std::vector<std::size_t>, IdentityHash> positions;
  for (std::size_t i = 0; i < wanted.size(); ++i) positions[wanted[i]].push_back(i);
  std::vector<std::vector<Player>> buckets(wanted.size());

  Identity probe;
  for (const std::uint64_t addr : candidates) {
    // The object may have been freed or reused since the scan read it.
    const auto first_word = read_u64(*game, addr);
    if (!first_word || *first_word != game->player_vtable) continue;
    auto row = decode_player(*game, addr, caches);
    if (!row) continue;
    probe.first_name = row->first_name;
    probe.last_name = row->last_name;
    probe.birth = row->birth;
    const auto hit = positions.find(probe);
    if (hit == positions.end()) continue;
    for (const std::size_t pos : hit->second) buckets[pos].push_back(*row);
  }

  std::vector<Player> kept;
  for (auto& bucket : buckets)
    if (bucket.size() == 1) kept.push_back(std::move(bucket.front()));
  refresh_estimates(kept, date_of(*game));
  return kept;
}

}  // namespace fm_core
