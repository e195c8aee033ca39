// identity_index.cpp — the identity index over one scan and the object checks before a write.
#include "fm_core/editing/identity_index.hpp"

#include <cstring>
#include <string>
#include <unordered_map>

#include "fm_core/game_link/player_identity.hpp"

namespace fm_core {

// Finds players by identity through a hash table built once over a scan, and checks whether an
// address still holds the expected player. Each slot stores a row number plus one, so 0 means
// empty, and the stored hashes avoid comparing identities whose hashes differ. lookup_identity
// gives an address only when exactly one row matches. The check functions read the live game,
// first the vtable pointer and then the identity, either for one object or in batches.
IdentityIndex::IdentityIndex(std::vector<PlayerIdentity> rows) : rows_(std::move(rows)) {
  const IdentityHash hash;
  hashes_.reserve(rows_.size());
  for (const PlayerIdentity& row : rows_) hashes_.push_back(hash(row.id));
  // At most half full, so probe runs stay short. Linear probing without removal keeps the rows
  // of one identity along its probe run in insertion (scan) order.
  std::size_t size = 16;
  while (size < 2 * rows_.size()) size *= 2;
  // The size is a power of two, so the mask can replace a modulo: 20 rows need at least 40 slots
  // and get 64. The free slots that remain are also what ends every probe loop.
  slots_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    std::size_t at = hashes_[r] & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<std::uint32_t>(r + 1);
  }
}

// Collects every matching row instead of stopping at the first, because lookup_identity has to
// notice duplicates.
std::vector<std::uint64_t> IdentityIndex::addresses(const Identity& id) const {
  std::vector<std::uint64_t> out;
  // With no slots at all, the mask below would wrap around and the loop would read past the table.
  if (slots_.empty()) return out;
  const std::size_t h = IdentityHash{}(id);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = h & mask; slots_[at] != 0; at = (at + 1) & mask) {
    const std::size_t r = slots_[at] - 1;
    if (hashes_[r] == h && rows_[r].id == id) out.push_back(rows_[r].addr);
  }
  return out;
}

IdentityIndex build_identity_index(const GameProcess& game,
                                   std::span<const std::uint64_t> candidates) {
  return IdentityIndex(decode_identities(game, candidates));
}

// Having no match and having several are separate error codes; an ambiguous identity is never
// settled by picking one.
Result<std::uint64_t> lookup_identity(const IdentityIndex& index, const Identity& id) {
  const std::vector<std::uint64_t> found = index.addresses(id);
  if (found.empty()) return fail("not_found", "no player matches identity");
  if (found.size() > 1)
    return fail("ambiguous_identity",
                std::to_string(found.size()) + " players match identity (ambiguous)");
  return found.front();
}

// An unreadable address counts as a vtable mismatch, and the identity is read only once the vtable
// fits.
PlayerCheck check_player_at(const GameProcess& game, std::uint64_t player_vtable,
                            std::uint64_t addr, const Identity& id) {
  auto table = read_u64(game, addr);
  if (!table || *table != player_vtable) return PlayerCheck::vtable_mismatch;
  if (!holds_identity(game, addr, id)) return PlayerCheck::identity_mismatch;
  return PlayerCheck::holds;
}

// The batch form of check_player_at. `ids` runs parallel to `addrs`, so ids[i] is what addrs[i]
// should hold.
std::vector<PlayerCheck> check_players_at(const GameProcess& game, std::uint64_t player_vtable,
                                          std::span<const std::uint64_t> addrs,
                                          std::span<const Identity> ids) {
  std::vector<PlayerCheck> out(addrs.size(), PlayerCheck::vtable_mismatch);
  const BatchRead tables = read_in_batches(game, addrs, sizeof(std::uint64_t));
  std::vector<bool> has_table(addrs.size(), false);
  std::vector<std::uint64_t> with_table;
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    std::uint64_t table = 0;
    std::memcpy(&table, tables.bytes.data() + i * sizeof table, sizeof table);
    // The read flag is needed as well, since the buffer of a failed read does not hold a value
    // from the game.
    has_table[i] = tables.read[i] && table == player_vtable;
    if (has_table[i]) with_table.push_back(addrs[i]);
  }
  std::unordered_map<std::uint64_t, Identity> decoded;
  for (PlayerIdentity& row : decode_identities(game, with_table))
    decoded.emplace(row.addr, std::move(row.id));
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    if (!has_table[i]) continue;
    // An object with the right vtable whose identity could not be decoded is reported as an
    // identity mismatch.
    const auto it = decoded.find(addrs[i]);
    out[i] = it != decoded.end() && it->second == ids[i] ? PlayerCheck::holds
                                                         : PlayerCheck::identity_mismatch;
  }
  return out;
}

// The value for addrs[i] starts at byte i * width and counts only if read[i] is set. A closed game
// gives a full-sized result with no flag set.
BatchRead read_in_batches(const GameProcess& game, std::span<const std::uint64_t> addrs,
                          std::size_t width) {
  BatchRead out;
  out.bytes.resize(addrs.size() * width);
  out.read.assign(addrs.size(), false);
  if (!game.is_open()) return out;
  std::vector<ReadSpan> spans;
  spans.reserve(addrs.size());
  // The spans point into out.bytes, so that buffer must not be resized from here on.
  for (std::size_t i = 0; i < addrs.size(); ++i)
    spans.push_back({addrs[i], std::span(out.bytes.data() + i * width, width)});
  std::size_t next = 0;
  while (next < spans.size()) {
    // The call returns how many values were read before one failed. With five values of which the
    // third fails, the first call gives 2, the next one starts at index 3, and only index 2 stays
    // unread.
    const std::size_t done = game.handle().read_spans(std::span(spans).subspan(next));
    for (std::size_t i = next; i < next + done; ++i) out.read[i] = true;
    next += done + 1;  // past the value that stopped the batch
  }
  return out;
}

// Unlike locate_player it reports short codes instead of texts, and it folds both kinds of
// mismatch into one.
Result<std::uint64_t> verify_player_at(const GameProcess& game, std::uint64_t player_vtable,
                                       const IdentityIndex& index, const Identity& id) {
  auto addr = lookup_identity(index, id);
  if (!addr) return fail(addr.error().code);
  if (check_player_at(game, player_vtable, *addr, id) != PlayerCheck::holds)
    return fail("stale_or_mismatch");
  return *addr;
}

}  // namespace fm_core
