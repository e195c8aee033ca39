// undo_settle.cpp — settling an undo that died part way. Usual case: nothing pending 'undo'.
// After a death: per player one check of the object, one byte read per row, a replay of the
// undo's writes over those bytes (rows × bytes comparisons, a handful), and the bytes of the
// unit the death cut written back.
#include "fm_core/editing/undo_settle.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "fm_core/editing/guarded_write.hpp"
#include "fm_core/editing/rollback.hpp"

namespace fm_core {
namespace {

// One unit of the undo: a group's rows or a single row, in id order.
struct Unit {
  std::int64_t key = 0;  // its newest id; undo writes the units largest key first
  std::vector<const JournalEntry*> rows;
};

// One byte as undo writes it back.
struct UndoWrite {
  std::uint64_t at = 0;
  std::uint8_t written = 0;  // the row's new value: what undo expects to find
  std::uint8_t restore = 0;  // the row's old value: what undo writes
};

using Bytes = std::map<std::uint64_t, std::uint8_t>;

void add_rows(std::vector<std::int64_t>& to, const Unit& unit) {
  for (const JournalEntry* e : unit.rows) to.push_back(e->id);
}

Identity identity_of(const JournalEntry& e) { return {e.first_name, e.last_name, e.birth}; }

// The largest count of `writes`, done in order from the bytes before the undo, that leaves the
// bytes `live`; none when no count does. The replay stops where a write would not find the byte
// its row wrote, as undo would not have written it.
std::optional<std::size_t> writes_done(const std::vector<UndoWrite>& writes, const Bytes& live) {
  Bytes state;
  for (const UndoWrite& w : writes) state.emplace(w.at, w.written);  // the newest row's value
  std::optional<std::size_t> done;
  if (state == live) done = 0;
  for (std::size_t k = 0; k < writes.size(); ++k) {
    std::uint8_t& byte = state[writes[k].at];
    if (byte != writes[k].written) break;
    byte = writes[k].restore;
    if (state == live) done = k + 1;
  }
  return done;
}

// The player's units, given the undo's writes (`first[u]` is where unit u's begin, `first.back()`
// their count) of which `done` happened: those before undone, the one cut finished, those after
// applied. A byte that cannot be written back leaves the cut unit and the older ones pending.
void settle_at(const GameConnection& game, MemoryWriter& writer, const std::vector<Unit>& units,
               const std::vector<UndoWrite>& writes, const std::vector<std::size_t>& first,
               std::size_t done, RowOutcomes& out) {
  for (std::size_t u = 0; u < units.size(); ++u) {
    if (first[u + 1] <= done) {
      add_rows(out.undone, units[u]);
    } else if (first[u] >= done) {
      add_rows(out.settled, units[u]);
    } else {
      for (std::size_t k = done; k < first[u + 1]; ++k)
        if (!put_game_byte(game, writer, writes[k].at, writes[k].restore)) return;
      add_rows(out.undone, units[u]);
    }
  }
}

// Each unit alone, newest first, against the bytes as the newer units left them.
void settle_one_by_one(const GameConnection& game, MemoryWriter& writer,
                       const std::vector<Unit>& units, const std::vector<UndoWrite>& writes,
                       const std::vector<std::size_t>& first, RowOutcomes& out) {
  for (std::size_t u = 0; u < units.size(); ++u) {
    std::size_t fresh = 0;
    std::size_t stale = 0;
    std::vector<std::size_t> to_put_back;
    for (std::size_t k = first[u]; k < first[u + 1]; ++k) {
      auto now = read_game_byte(game, writes[k].at);
      if (!now) return;
      if (*now == writes[k].written) {
        ++fresh;
        to_put_back.push_back(k);
      } else if (*now == writes[k].restore) {
        ++stale;
      }
    }
    const std::size_t n = first[u + 1] - first[u];
    if (fresh + stale != n || fresh == n) {  // a byte moved on (a conflict), or not begun
      add_rows(out.settled, units[u]);
      continue;
    }
    for (std::size_t k : to_put_back)
      if (!put_game_byte(game, writer, writes[k].at, writes[k].restore)) return;
    add_rows(out.undone, units[u]);
  }
}

void settle_player(const GameConnection& game, MemoryWriter& writer, const IdentityIndex& index,
                   std::vector<Unit> units, RowOutcomes& out) {
  std::stable_sort(units.begin(), units.end(),
                   [](const Unit& a, const Unit& b) { return a.key > b.key; });
  auto addr = verify_player_at(game, game.player_vtable, index, identity_of(*units[0].rows[0]));
  if (!addr) return;
  std::vector<UndoWrite> writes;
  std::vector<std::size_t> first;
  for (const Unit& unit : units) {
    first.push_back(writes.size());
    for (std::size_t i = unit.rows.size(); i-- > 0;) {  // a group's newest row first
      const JournalEntry& e = *unit.rows[i];
      auto offset = entry_byte_offset(e);
      if (!offset) return;
      writes.push_back({*addr + *offset, static_cast<std::uint8_t>(e.new_raw),
                        static_cast<std::uint8_t>(e.old_raw)});
    }
  }
  first.push_back(writes.size());
  Bytes live;
  for (const UndoWrite& w : writes) {
    if (live.count(w.at)) continue;
    auto value = read_game_byte(game, w.at);
    if (!value) return;
    live[w.at] = *value;
  }
  if (auto done = writes_done(writes, live))
    return settle_at(game, writer, units, writes, first, *done, out);
  settle_one_by_one(game, writer, units, writes, first, out);
}

}  // namespace

void settle_undo_rows(const GameConnection& game, MemoryWriter& writer, const IdentityIndex& index,
                      const std::vector<const JournalEntry*>& rows, RowOutcomes& outcomes) {
  using Player = std::tuple<std::string, std::string, std::string>;
  std::map<Player, std::vector<Unit>> players;
  std::map<std::string, std::pair<Player, std::size_t>> group_at;  // group id -> its unit
  for (const JournalEntry* e : rows) {
    const Player who{e->first_name, e->last_name, e->birth};
    std::vector<Unit>& units = players[who];
    if (e->group_id) {
      auto [it, added] = group_at.try_emplace(*e->group_id, who, units.size());
      if (added) units.emplace_back();
      Unit& unit = players[it->second.first][it->second.second];
      unit.key = std::max(unit.key, e->id);
      unit.rows.push_back(e);
      continue;
    }
    units.push_back({e->id, {e}});
  }
  for (auto& [who, units] : players) settle_player(game, writer, index, std::move(units), outcomes);
}

}  // namespace fm_core
