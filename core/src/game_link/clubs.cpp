// clubs.cpp — club names for the pickers and club detection for `my_club`. Detection costs one
// scan of the game's committed memory and a few reads per hit; the pickers' list is one pass
// over the loaded players plus a sort of the distinct names.
#include "fm_core/game_link/clubs.hpp"

#include <algorithm>

#include "fm_core/game_link/game_date.hpp"
#include "fm_core/game_link/player_decode.hpp"
#include "fm_core/game_link/process.hpp"
#include "fm_core/common/lower_unicode.hpp"
#include "fm_core/game_link/scan.hpp"

namespace fm_core {

std::vector<std::string> distinct_team_names(std::span<const Player> players) {
  std::vector<std::string> names;
  for (const Player& p : players)
    if (p.club) names.push_back(*p.club);
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char
  names.erase(std::unique(names.begin(), names.end()), names.end());

  struct Keyed {
    std::string lower;
    std::string name;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names) keyed.push_back({lower_unicode(name), std::move(name)});
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.lower < b.lower; });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (Keyed& k : keyed) out.push_back(std::move(k.name));
  return out;
}

std::vector<std::string> club_candidates_at(const MemoryReader& mem,
                                            std::span<const std::uint64_t> hits) {
  std::vector<std::string> out;
  for (const std::uint64_t hit : hits) {
    if (hit < kClubDetectMinAddress) continue;
    const auto view = mem.read_u64(hit + kClubDetectViewOffset);
    if (!view || *view == 0) continue;
    const auto team_cell = checked_add(*view, kClubDetectTeamOffset);  // the view is untrusted
    if (!team_cell) continue;
    const auto team = mem.read_u64(*team_cell);
    if (!team || *team == 0) continue;
    auto club = read_club(mem, *team);
    if (!club.name) continue;
    if (std::find(out.begin(), out.end(), *club.name) == out.end())
      out.push_back(std::move(*club.name));
  }
  return out;
}

Result<std::vector<std::string>> detect_club_candidates(ProcessBackend& backend) {
  auto game = connect_game(backend);
  if (!game) return fail("not_connected");
  if (!is_supported_build(game->version)) return std::vector<std::string>{};
  const std::vector<std::uint64_t> hits =
      find_instances(*game, game->module_base + kClubDetectVtableRva);
  return club_candidates_at(*game, hits);
}

}  // namespace fm_core
