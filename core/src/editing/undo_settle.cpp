// undo_settle.cpp — settling an undo that died part way. Usual case: nothing pending 'undo'.
// After a death: per player one check of the object, one byte read per byte its rows cover, a
// few replays of the undo's writes over those bytes (one plain, and one per byte and unit for a
// byte the game set on its own while the undo ran: bytes × units × writes steps, a handful), a
// plan of the settle for each point of them where the fewest bytes differ from the game (a
// replay up to it: writes steps), and the bytes of the plan taken written.
#include "fm_core/editing/undo_settle.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include "fm_core/common/test_point.hpp"
#include "fm_core/editing/edit_target.hpp"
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
  std::vector<std::size_t> first;  // first[u]: where unit u's writes begin; back(): their count
  // Per unit: a newer row outside the undo, applied and settled, stays on one of its bytes.
  std::vector<bool> held;
  std::vector<std::uint64_t> at;  // per byte: its address
  // Per byte: before the undo, the new value of the newest applied row on it (on a CA or PA byte
  // without one, what the game holds).
  std::vector<std::uint8_t> before;
  std::vector<std::uint8_t> live;                 // per byte: what the game holds now
  std::vector<std::vector<std::size_t>> on_byte;  // per byte: its writes, in order
  std::vector<std::size_t> outside;  // per byte: the rows outside the undo applied on it
  std::optional<std::size_t> ca, pa;  // the CA and PA bytes, when a CA/PA row is undone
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
  std::size_t done = 0;  // how many writes the undo had made
  std::optional<std::size_t> block_byte;
  std::size_t block_unit = 0;
};

constexpr std::size_t kAll = static_cast<std::size_t>(-1);

// Replays the order under the block of `a` (none: the plain replay) and calls `at_point(done,
// changed)` at every point from the block on; stops after `stop` writes, fills `fate` per unit
// and returns the bytes where it stopped. A unit is skipped, as undo skips it, when one of its
// bytes lacks the row's value or a newer row on one stays applied: one outside the undo, or a
// unit before it that was not written whole.
template <typename AtPoint>
std::vector<std::uint8_t> replay(const UndoOrder& o, const Account& a, std::size_t stop,
                                 AtPoint&& at_point, std::vector<Fate>& fate) {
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
  fate.assign(o.units.size(), Fate::kNotReached);
  std::vector<bool> stuck(state.size(), false);  // per byte: a unit before was skipped on it
  std::size_t done = 0;
  if (!a.block_byte) at_point(done, changed());
  for (std::size_t u = 0; u < o.units.size() && done < stop; ++u) {
    if (a.block_byte && u == a.block_unit) {
      set(*a.block_byte, o.live[*a.block_byte]);
      blocked = true;
      at_point(done, changed());
    }
    bool holds = !o.held[u];
    for (std::size_t k = o.first[u]; k < o.first[u + 1]; ++k)
      holds = holds && !stuck[o.writes[k].byte] && state[o.writes[k].byte] == o.writes[k].written;
    if (!holds) {
      fate[u] = Fate::kSkipped;
      for (std::size_t k = o.first[u]; k < o.first[u + 1]; ++k) stuck[o.writes[k].byte] = true;
      continue;
    }
    for (std::size_t k = o.first[u]; k < o.first[u + 1] && done < stop; ++k) {
      set(o.writes[k].byte, o.writes[k].restore);
      ++done;
      fate[u] = k + 1 == o.first[u + 1] ? Fate::kWritten : Fate::kCut;
      if (blocked || !a.block_byte) at_point(done, changed());
    }
  }
  return state;
}

// The accounts with the fewest bytes changed by the game: every point of the plain replay and
// of each blocked one where that many differ, in that order.
std::vector<Account> fewest_changed(const UndoOrder& o) {
  std::vector<Account> out;
  std::size_t fewest = kAll;
  std::vector<Fate> fate;
  const auto consider = [&](const Account& a) {
    replay(
        o, a, kAll,
        [&](std::size_t done, std::size_t changed) {
          if (changed > fewest) return;
          if (changed < fewest) out.clear();
          fewest = changed;
          out.push_back(a);
          out.back().done = done;
        },
        fate);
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
  return out;
}

// What the settle makes of one account: which units end undone, what the journal then describes,
// the bytes it writes and the rows it leaves on bytes where the game holds something else.
struct Plan {
  std::vector<bool> undone;           // per unit
  std::vector<bool> changed;          // per byte: the game changed it on its own
  std::vector<std::uint8_t> target;   // per byte: what the journal will describe
  std::vector<std::size_t> writes;    // the bytes the settle writes, in order
  std::size_t misstated = 0;          // rows on bytes whose game value differs from target
};

class Planner {
 public:
  explicit Planner(const UndoOrder& order) : o_(order) {}

  Plan plan(const Account& a) {
    std::vector<Fate> fate;
    const std::vector<std::uint8_t> state =
        replay(o_, a, a.done, [](std::size_t, std::size_t) {}, fate);
    p_ = Plan{};
    p_.changed.assign(o_.at.size(), false);
    for (std::size_t b = 0; b < o_.at.size(); ++b) p_.changed[b] = state[b] != o_.live[b];
    if (a.block_byte) p_.changed[*a.block_byte] = true;
    p_.undone.assign(o_.units.size(), false);
    std::optional<std::size_t> cut;
    for (std::size_t u = 0; u < o_.units.size(); ++u) {
      p_.undone[u] = fate[u] == Fate::kWritten;
      if (fate[u] == Fate::kCut) cut = u;
    }
    // The unit the death cut is finished unless the game changed one of its bytes: then the
    // bytes the undo wrote get the rows' new values again and it stays applied.
    if (cut) p_.undone[*cut] = !touches_changed(*cut);
    for (std::size_t b = 0; b < o_.at.size(); ++b)
      if (p_.changed[b]) settle_changed_byte(b);
    described();
    final_ = o_.live;
    if (cut) put_unit(*cut);
    keep_ca_at_most_pa();
    for (std::size_t b = 0; b < o_.at.size(); ++b)
      if (final_[b] != p_.target[b]) p_.misstated += o_.on_byte[b].size() + o_.outside[b];
    return std::move(p_);
  }

 private:
  bool touches_changed(std::size_t u) const {
    for (std::size_t k = o_.first[u]; k < o_.first[u + 1]; ++k)
      if (p_.changed[o_.writes[k].byte]) return true;
    return false;
  }

  // A byte the game changed, with a single row at the edge of what is undone on it: a single
  // whose write the byte still lacks stays applied; the next single, whose old value the byte
  // holds and over which no row outside the undo stays, is undone. Either way the row agrees with
  // the game and nothing is written.
  void settle_changed_byte(std::size_t b) {
    const std::vector<std::size_t>& on = o_.on_byte[b];
    std::size_t j = 0;  // how many of its writes are undone (the newest ones)
    while (j < on.size() && p_.undone[o_.writes[on[j]].unit]) ++j;
    const auto single = [&](std::size_t k) { return o_.writes_of(o_.writes[k].unit) == 1; };
    if (j > 0 && single(on[j - 1]) && o_.live[b] == o_.writes[on[j - 1]].written) {
      p_.undone[o_.writes[on[j - 1]].unit] = false;
      p_.changed[b] = false;
    } else if (j < on.size() && single(on[j]) && !o_.held[o_.writes[on[j]].unit] &&
               o_.live[b] == o_.writes[on[j]].restore) {
      p_.undone[o_.writes[on[j]].unit] = true;
      p_.changed[b] = false;
    }
  }

  // The bytes as the journal will describe them: on each, the old value of the oldest of the
  // newest rows undone, or the value before the undo when none is.
  void described() {
    p_.target = o_.before;
    for (std::size_t b = 0; b < o_.at.size(); ++b)
      for (std::size_t k : o_.on_byte[b]) {
        if (!p_.undone[o_.writes[k].unit]) break;
        p_.target[b] = o_.writes[k].restore;
      }
  }

  void put(std::size_t b) {
    if (final_[b] == p_.target[b]) return;
    final_[b] = p_.target[b];
    p_.writes.push_back(b);
  }

  // The cut unit's bytes the game did not change, to what the journal will describe: forward
  // when it is finished, newest write last put back first when it is put back.
  void put_unit(std::size_t u) {
    std::vector<std::size_t> ks;
    for (std::size_t k = o_.first[u]; k < o_.first[u + 1]; ++k) ks.push_back(k);
    if (!p_.undone[u]) std::reverse(ks.begin(), ks.end());
    for (std::size_t k : ks)
      if (!p_.changed[o_.writes[k].byte]) put(o_.writes[k].byte);
  }

  // The game's own value stays, unless it would leave CA above PA where this program wrote them:
  // then the changed one of the two (or both) gets what the journal describes, which keeps CA at
  // most PA as every apply and undo left it.
  void keep_ca_at_most_pa() {
    if (!o_.ca || !o_.pa || final_[*o_.ca] <= final_[*o_.pa]) return;
    if (p_.changed[*o_.ca]) put(*o_.ca);
    if (p_.changed[*o_.pa]) put(*o_.pa);
  }

  const UndoOrder& o_;
  Plan p_;
  std::vector<std::uint8_t> final_;  // per byte: what the game will hold after the settle
};

// The settle to make: among the accounts with the fewest bytes changed by the game, the one whose
// plan writes the fewest bytes over the game, then leaves the fewest rows misstated, then has
// the least written back by the undo; the first of equal ones.
Plan best_plan(const UndoOrder& o) {
  Planner planner(o);
  std::optional<Plan> best;
  std::size_t best_done = 0;
  for (const Account& a : fewest_changed(o)) {
    Plan p = planner.plan(a);
    if (best && std::make_tuple(p.writes.size(), p.misstated, a.done) >=
                    std::make_tuple(best->writes.size(), best->misstated, best_done))
      continue;
    best = std::move(p);
    best_done = a.done;
  }
  return std::move(*best);
}

Identity identity_of(const JournalEntry& e) { return {e.first_name, e.last_name, e.birth}; }

// The bytes of the player's units and, with a CA/PA row among them, both the CA and PA bytes.
class OrderBuilder {
 public:
  OrderBuilder(const GameConnection& game, const AppliedRows& applied, std::uint64_t player)
      : game_(game), applied_(applied), player_(player) {}

  std::optional<UndoOrder> build(std::vector<Unit> units) {
    o_.held.assign(units.size(), false);
    for (std::size_t u = 0; u < units.size(); ++u) {
      o_.first.push_back(o_.writes.size());
      for (std::size_t i = units[u].rows.size(); i-- > 0;) {  // a group's newest row first
        const JournalEntry& e = *units[u].rows[i];
        auto offset = entry_byte_offset(e);
        if (!offset) return std::nullopt;
        auto b = byte_at(*offset, e.new_raw);
        if (!b) return std::nullopt;
        if (*offset == kCaOffset) o_.ca = *b;
        if (*offset == kPaOffset) o_.pa = *b;
        note_outside_rows(u, *b, e);
        o_.on_byte[*b].push_back(o_.writes.size());
        o_.writes.push_back({*b, u, static_cast<std::uint8_t>(e.new_raw),
                             static_cast<std::uint8_t>(e.old_raw)});
      }
    }
    o_.first.push_back(o_.writes.size());
    if (o_.ca || o_.pa) {
      const Identity who = identity_of(*units.front().rows.front());
      if (!o_.ca) o_.ca = byte_without_undo(who, kCaOffset);
      if (!o_.pa) o_.pa = byte_without_undo(who, kPaOffset);
      if (!o_.ca || !o_.pa) return std::nullopt;
    }
    o_.units = std::move(units);
    return std::move(o_);
  }

 private:
  // The index of the byte at `offset`, read from the game when it is new; it starts at `before`
  // (a byte no row of the undo wrote starts at what the game holds). None when it cannot be read.
  std::optional<std::size_t> byte_at(std::uint64_t offset, std::optional<std::uint32_t> before) {
    auto [it, fresh] = byte_of_.try_emplace(offset, o_.at.size());
    if (!fresh) return it->second;
    auto value = read_game_byte(game_, player_ + offset);
    if (!value) return std::nullopt;
    o_.at.push_back(player_ + offset);
    o_.live.push_back(*value);
    o_.before.push_back(before ? static_cast<std::uint8_t>(*before) : *value);
    o_.on_byte.emplace_back();
    o_.outside.push_back(0);
    return it->second;
  }

  // The CA or PA byte beside one the undo wrote, which no row of the undo covers: before the
  // undo it held the new value of the newest applied row on it (none: what the game holds).
  std::optional<std::size_t> byte_without_undo(const Identity& who, std::uint64_t offset) {
    std::optional<std::uint32_t> newest;
    std::size_t count = 0;
    for (const AppliedRow& r : applied_.on_byte(who, offset)) {
      if (r.pending) continue;
      newest = r.new_raw;
      ++count;
    }
    auto b = byte_at(offset, newest);
    if (b) o_.outside[*b] = count;
    return b;
  }

  // The rows outside the undo, applied and settled, newer than `e` on byte `b`: they hold unit
  // `u` back, and the newest of them gives the byte's value before the undo when it is newer
  // than every row of the undo on it.
  void note_outside_rows(std::size_t u, std::size_t b, const JournalEntry& e) {
    std::size_t count = 0;
    for (const AppliedRow& r : applied_.newer_than(e)) {
      if (r.pending) continue;
      ++count;
      o_.held[u] = true;
      if (o_.on_byte[b].empty()) o_.before[b] = r.new_raw;  // e is the newest row of the undo
    }
    o_.outside[b] = std::max(o_.outside[b], count);
  }

  const GameConnection& game_;
  const AppliedRows& applied_;
  std::uint64_t player_;
  UndoOrder o_;
  std::map<std::uint64_t, std::size_t> byte_of_;
};

void settle_player(const GameConnection& game, MemoryWriter& writer, const IdentityIndex& index,
                   const AppliedRows& applied, std::vector<Unit> units, RowOutcomes& out) {
  std::stable_sort(units.begin(), units.end(),
                   [](const Unit& a, const Unit& b) { return a.key > b.key; });
  auto addr = verify_player_at(game, game.player_vtable, index, identity_of(*units[0].rows[0]));
  if (!addr) return;
  auto order = OrderBuilder(game, applied, *addr).build(std::move(units));
  if (!order) return;
  const Plan plan = best_plan(*order);
  for (std::size_t b : plan.writes) {
    if (!put_game_byte(game, writer, order->at[b], plan.target[b])) return;
    test_point("settle_write");
  }
  for (std::size_t u = 0; u < order->units.size(); ++u)
    for (const JournalEntry* e : order->units[u].rows)
      (plan.undone[u] ? out.undone : out.settled).push_back(e->id);
}

}  // namespace

void settle_undo_rows(const GameConnection& game, MemoryWriter& writer, const IdentityIndex& index,
                      const AppliedRows& applied, const std::vector<const JournalEntry*>& rows,
                      RowOutcomes& outcomes) {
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
  for (auto& [who, units] : players)
    settle_player(game, writer, index, applied, std::move(units), outcomes);
}

}  // namespace fm_core
