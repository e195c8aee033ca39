// identity_index.cpp — the identity index over one scan and the object checks before a write.
#include "fm_core/editing/identity_index.hpp"

#include <algorithm>
#include <string>
#include <thread>

#include "fm_core/game_link/player_decode.hpp"

namespace fm_core {

namespace {

// Candidates below this many are decoded on the calling thread alone.
constexpr std::size_t kParallelFrom = 20000;

unsigned decode_threads(std::size_t candidates) {
  if (candidates < kParallelFrom) return 1;
  return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

}  // namespace

IdentityIndex build_identity_index(const GameProcess& game,
                                   std::span<const std::uint64_t> candidates) {
  // Contiguous slices decoded side by side (reads of the game are thread-safe), each with its
  // own caches, then merged in slice order, so every list keeps scan order.
  const unsigned threads = decode_threads(candidates.size());
  std::vector<std::vector<Player>> slices(threads);
  const std::size_t per = (candidates.size() + threads - 1) / threads;
  auto decode_slice = [&](unsigned t) {
    const std::size_t begin = std::min(candidates.size(), t * per);
    const std::size_t end = std::min(candidates.size(), begin + per);
    DecodeCaches caches;
    slices[t] = decode_players(game, candidates.subspan(begin, end - begin), caches);
  };
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back(decode_slice, t);
  decode_slice(0);
  for (std::thread& w : workers) w.join();

  IdentityIndex index;
  index.reserve(candidates.size());
  for (std::vector<Player>& rows : slices)
    for (Player& p : rows) {
      Identity id{std::move(p.first_name), std::move(p.last_name), std::move(p.birth)};
      index[std::move(id)].push_back(p.addr);
    }
  return index;
}

Result<std::uint64_t> lookup_identity(const IdentityIndex& index, const Identity& id) {
  auto it = index.find(id);
  if (it == index.end() || it->second.empty())
    return fail("not_found", "no player matches identity");
  if (it->second.size() > 1)
    return fail("ambiguous_identity",
                std::to_string(it->second.size()) + " players match identity (ambiguous)");
  return it->second.front();
}

Result<std::uint64_t> verify_player_at(const GameProcess& game, std::uint64_t player_vtable,
                                       const IdentityIndex& index, const Identity& id) {
  auto addr = lookup_identity(index, id);
  if (!addr) return fail(addr.error().code);
  auto table = read_u64(game, *addr);
  if (!table || *table != player_vtable) return fail("stale_or_mismatch");
  auto player = read_player_at(game, *addr);
  if (!player || player->first_name != id.first_name || player->last_name != id.last_name ||
      player->birth != id.birth)
    return fail("stale_or_mismatch");
  return *addr;
}

}  // namespace fm_core
