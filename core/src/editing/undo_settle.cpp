// undo_settle.cpp — settling an undo that died part way. Usual case: nothing pending 'undo'.
// After a death: per player one check of the object, one byte read per byte its rows cover, a
// few replays of the undo's writes over those bytes (one plain, and one per byte and unit for a
// byte the game set on its own while the undo ran: bytes × units × writes steps, a handful), and
// the bytes of the unit the death cut written back.
#include "fm_core/editing/undo_settle.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "fm_core/common/test_point.hpp"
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
  std::size_t byte = 0;      // index into the player's bytes
  std::size_t unit = 0;      // the unit it belongs to
  std::uint8_t written = 0;  // the row's new value: what undo expects to find
  std::uint8_t restore = 0;  // the row's old value: what undo writes
};

// One player's pending undo: its units in the undo's order and their writes in that order.
struct UndoOrder {
  std::vector<Unit> units;
  std::vector<UndoWrite> writes;
  std::vector<std::size_t> first;     // first[u]: where unit u's writes begin; back(): their count
  std::vector<std::uint64_t> at;      // per byte: its address
  std::vector<std::uint8_t> before;   // per byte: before the undo (the first write's new value)
  std::vector<std::uint8_t> live;     // per byte: what the game holds now
  std::size_t writes_of(std::size_t u) const { return first[u + 1] - first[u]; }
};

// What happened to a unit in one account of the undo.
enum class Fate : std::uint8_t { kWritten, kCut, kSkipped, kNotReached };

// One account of how the game came to hold `live`: the undo ran its order from `before` and died
// after `done` writes; the game set `block_byte` (when any) to its live value just before the
// undo reached unit `block_unit`, so that units finding it changed were skipped, as undo skips a
// unit whose byte no longer holds the row's value. The bytes the game changed are those that
// differ at that point, and the blocked one.
struct Account {
  std::size_t changed = 0;  // how many bytes the game changed
  std::size_t done = 0;     // how many writes the undo had made
  std::optional<std::size_t> block_byte;
  std::size_t block_unit = 0;
};

constexpr std::size_t kAll = static_cast<std::size_t>(-1);

// Replays the order under the block of `a` (none: the plain replay) and calls `at_point(done,
// changed)` at every point from the block on; stops after `stop` writes, fills `fate` per unit
// when given, and returns the bytes where it stopped.
template <typename AtPoint>
std::vector<std::uint8_t> replay(const UndoOrder& o, const Account& a, std::size_t stop,
                                 AtPoint&& at_point, std::vector<Fate>* fate = nullptr) {
  std::vector<std::uint8_t> state = o.before;
  std::size_t differ = 0;
  for (std::size_t b = 0; b < state.size(); ++b) differ += state[b] != o.live[b];
  const auto set = [&](std::size_t b, std::uint8_t v) {
    differ -= state[b] != o.live[b];
    state[b] = v;
    differ += state[b] != o.live[b];
  };
  bool blocked = false;
  const auto changed = [&] {
    return differ + (blocked && state[*a.block_byte] == o.live[*a.block_byte] ? 1 : 0);
  };
  if (fate) fate->assign(o.units.size(), Fate::kNotReached);
  std::size_t done = 0;
  if (!a.block_byte) at_point(done, changed());
  for (std::size_t u = 0; u < o.units.size() && done < stop; ++u) {
    if (a.block_byte && u == a.block_unit) {
      set(*a.block_byte, o.live[*a.block_byte]);
      blocked = true;
      at_point(done, changed());
    }
    bool holds = true;
    for (std::size_t k = o.first[u]; k < o.first[u + 1]; ++k)
      holds = holds && state[o.writes[k].byte] == o.writes[k].written;
    if (!holds) {
      if (fate) (*fate)[u] = Fate::kSkipped;
      continue;
    }
    for (std::size_t k = o.first[u]; k < o.first[u + 1] && done < stop; ++k) {
      set(o.writes[k].byte, o.writes[k].restore);
      ++done;
      if (fate) (*fate)[u] = k + 1 == o.first[u + 1] ? Fate::kWritten : Fate::kCut;
      at_point(done, changed());
    }
  }
  return state;
}

// The account with the fewest bytes changed by the game; among equal ones the one with the
// least written back, and the plain replay before any block.
Account best_account(const UndoOrder& o) {
  Account best;
  best.changed = kAll;
  const auto consider = [&](const Account& a) {
    replay(o, a, kAll, [&](std::size_t done, std::size_t changed) {
      if (changed < best.changed || (changed == best.changed && done < best.done)) {
        best = a;
        best.changed = changed;
        best.done = done;
      }
    });
  };
  consider(Account{});
  for (std::size_t b = 0; b < o.at.size(); ++b) {
    for (std::size_t u = 0; u < o.units.size(); ++u) {
      bool touches = false;
      for (std::size_t k = o.first[u]; k < o.first[u + 1]; ++k)
        touches = touches || o.writes[k].byte == b;
      if (!touches) continue;
      Account a;
      a.block_byte = b;
      a.block_unit = u;
      consider(a);
    }
  }
  return best;
}

// The settle of one player's units, given how the game came to hold its bytes.
class PlayerSettle {
 public:
  PlayerSettle(const GameConnection& game, MemoryWriter& writer, const UndoOrder& order)
      : game_(game), writer_(writer), o_(order) {}

  void run(RowOutcomes& out) {
    const Account a = best_account(o_);
    std::vector<Fate> fate;
    const std::vector<std::uint8_t> state =
        replay(o_, a, a.done, [](std::size_t, std::size_t) {}, &fate);
    changed_.assign(o_.at.size(), false);
    for (std::size_t b = 0; b < o_.at.size(); ++b) changed_[b] = state[b] != o_.live[b];
    if (a.block_byte) changed_[*a.block_byte] = true;

    undone_.assign(o_.units.size(), false);
    std::optional<std::size_t> cut;
    for (std::size_t u = 0; u < o_.units.size(); ++u) {
      undone_[u] = fate[u] == Fate::kWritten;
      if (fate[u] == Fate::kCut) cut = u;
    }
    // The unit the death cut is finished unless the game changed one of its bytes: then the
    // bytes the undo wrote get the rows' new values again and it stays applied.
    if (cut) undone_[*cut] = !touches_changed(*cut);
    for (std::size_t b = 0; b < o_.at.size(); ++b)
      if (changed_[b]) settle_changed_byte(b);
    target_ = bytes_after_undone();
    if (cut && !put_unit(*cut)) return;
    for (std::size_t b = 0; b < o_.at.size(); ++b)
      if (changed_[b] && holds_group_value(b) && !put(b)) return;
    for (std::size_t u = 0; u < o_.units.size(); ++u)
      for (const JournalEntry* e : o_.units[u].rows)
        (undone_[u] ? out.undone : out.settled).push_back(e->id);
  }

 private:
  bool touches_changed(std::size_t u) const {
    for (std::size_t k = o_.first[u]; k < o_.first[u + 1]; ++k)
      if (changed_[o_.writes[k].byte]) return true;
    return false;
  }

  // The bytes as the journal will describe them: the writes of the units undone, in order.
  std::vector<std::uint8_t> bytes_after_undone() const {
    std::vector<std::uint8_t> bytes = o_.before;
    for (const UndoWrite& w : o_.writes)
      if (undone_[w.unit] && bytes[w.byte] == w.written) bytes[w.byte] = w.restore;
    return bytes;
  }

  // A byte the game changed, with a single row at the edge of what is undone on it: a single
  // whose write the byte still lacks stays applied; the next single, whose old value the byte
  // holds, is undone. Either way the row agrees with the game and nothing is written.
  void settle_changed_byte(std::size_t b) {
    std::vector<std::size_t> on_byte;  // the writes of b, in order
    for (std::size_t k = 0; k < o_.writes.size(); ++k)
      if (o_.writes[k].byte == b) on_byte.push_back(k);
    std::size_t j = 0;  // how many of them are undone (a prefix)
    while (j < on_byte.size() && undone_[o_.writes[on_byte[j]].unit]) ++j;
    const auto single = [&](std::size_t k) { return o_.writes_of(o_.writes[k].unit) == 1; };
    if (j > 0 && single(on_byte[j - 1]) && o_.live[b] == o_.writes[on_byte[j - 1]].written) {
      undone_[o_.writes[on_byte[j - 1]].unit] = false;
      changed_[b] = false;
    } else if (j < on_byte.size() && single(on_byte[j]) &&
               o_.live[b] == o_.writes[on_byte[j]].restore) {
      undone_[o_.writes[on_byte[j]].unit] = true;
      changed_[b] = false;
    }
  }

  // Whether the changed byte `b` holds a value of a group's row on it (new or old) other than the
  // one the journal will describe: a group's byte so left would make it part undone, so it is
  // taken for the undo's own write and gets the described value. A group of one row is judged
  // as a single.
  bool holds_group_value(std::size_t b) const {
    if (o_.live[b] == target_[b]) return false;
    for (const UndoWrite& w : o_.writes)
      if (w.byte == b && o_.writes_of(w.unit) > 1 &&
          (o_.live[b] == w.written || o_.live[b] == w.restore))
        return true;
    return false;
  }

  // The cut unit's bytes the game did not change, to what the journal will describe: forward
  // when it is finished, newest write last put back first when it is put back.
  bool put_unit(std::size_t u) {
    std::vector<std::size_t> ks;
    for (std::size_t k = o_.first[u]; k < o_.first[u + 1]; ++k) ks.push_back(k);
    if (!undone_[u]) std::reverse(ks.begin(), ks.end());
    for (std::size_t k : ks) {
      const std::size_t b = o_.writes[k].byte;
      if (!changed_[b] && !put(b)) return false;
    }
    return true;
  }

  bool put(std::size_t b) {
    if (o_.live[b] == target_[b]) return true;
    if (!put_game_byte(game_, writer_, o_.at[b], target_[b])) return false;
    test_point("settle_write");
    return true;
  }

  const GameConnection& game_;
  MemoryWriter& writer_;
  const UndoOrder& o_;
  std::vector<bool> changed_;  // per byte: the game changed it on its own
  std::vector<bool> undone_;   // per unit
  std::vector<std::uint8_t> target_;
};

Identity identity_of(const JournalEntry& e) { return {e.first_name, e.last_name, e.birth}; }

void settle_player(const GameConnection& game, MemoryWriter& writer, const IdentityIndex& index,
                   std::vector<Unit> units, RowOutcomes& out) {
  std::stable_sort(units.begin(), units.end(),
                   [](const Unit& a, const Unit& b) { return a.key > b.key; });
  auto addr = verify_player_at(game, game.player_vtable, index, identity_of(*units[0].rows[0]));
  if (!addr) return;
  UndoOrder o;
  std::map<std::uint64_t, std::size_t> byte_of;
  for (std::size_t u = 0; u < units.size(); ++u) {
    o.first.push_back(o.writes.size());
    for (std::size_t i = units[u].rows.size(); i-- > 0;) {  // a group's newest row first
      const JournalEntry& e = *units[u].rows[i];
      auto offset = entry_byte_offset(e);
      if (!offset) return;
      auto [it, fresh] = byte_of.try_emplace(*addr + *offset, o.at.size());
      if (fresh) {
        auto value = read_game_byte(game, *addr + *offset);
        if (!value) return;
        o.at.push_back(*addr + *offset);
        o.before.push_back(static_cast<std::uint8_t>(e.new_raw));  // the newest row's value
        o.live.push_back(*value);
      }
      o.writes.push_back({it->second, u, static_cast<std::uint8_t>(e.new_raw),
                          static_cast<std::uint8_t>(e.old_raw)});
    }
  }
  o.first.push_back(o.writes.size());
  o.units = std::move(units);
  PlayerSettle(game, writer, o).run(out);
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
