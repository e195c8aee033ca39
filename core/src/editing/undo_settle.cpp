// undo_settle.cpp — settling an undo that died part way, from the record it kept. Usual case:
// nothing pending 'undo'. After a death: the units never reached lose `pending` (no game read);
// the one in flight costs one check of its player, one byte read per row (and the CA and PA
// bytes for a CA/PA unit) and at most one write per row. Rows an older copy left without a
// record cost one byte read per byte they wrote, then the same for a unit judged by its bytes.
#include "fm_core/editing/undo_settle.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include "fm_core/common/test_point.hpp"
#include "fm_core/editing/ability_hold.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/editing/guarded_write.hpp"
#include "fm_core/editing/rollback.hpp"

namespace fm_core {
namespace {

using Unit = std::vector<const PendingEntry*>;  // a group's rows or a single row, in id order

bool never_reached(const Unit& unit) {
  return std::all_of(unit.begin(), unit.end(),
                     [](const PendingEntry* p) { return p->undo_mark == "waiting"; });
}

bool unmarked(const Unit& unit) { return !unit.front()->undo_mark; }

// Where an older copy's undo, which recorded no progress, got to with a unit.
enum class Place {
  kWrittenBack,  // a unit before the cut: written back whole
  kCut,          // the unit it was writing: judged by its bytes
  kNotReached,   // a unit after the cut: untouched
  kOffCourse,    // a unit it never reached whose bytes the game changed: nothing written
};

// The older copy wrote a player's units back newest first (a group by its newest row), so a cut
// in that order is all there is to know of units that share bytes: the units before it hold
// their old values, the units after it their new ones, the unit at it either. On one byte that
// is: the old value of the oldest row written back, else the newest row's new value, and either
// value of the cut unit's row. Units linked by shared bytes (a chain of rows on one byte, with
// the groups on it and the chains of their other bytes) are placed together, by the cut their
// bytes fit best (a byte the game set fits none, or one by chance); among cuts that fit as well,
// never past a byte that still holds a value the undo would have written over, and the earliest.
// Units linked by no byte are placed apart.
class OlderUndo {
 public:
  // `order`: a player's units (indexes of `units`), newest first.
  OlderUndo(const std::vector<Unit>& units, const std::vector<std::size_t>& order)
      : units_(units), order_(order), link_(order.size()) {
    for (std::size_t turn = 0; turn < order_.size(); ++turn) {
      link_[turn] = turn;
      for (const PendingEntry* p : units_[order_[turn]])
        if (auto offset = entry_byte_offset(p->entry)) bytes_[*offset].push_back({&p->entry, turn});
    }
    for (const auto& [offset, rows] : bytes_)
      for (const Row& r : rows) join(rows.front().turn, r.turn);
  }

  // Reads the player's bytes at `player` and places each unit; false when a byte cannot be
  // read.
  bool place(const GameConnection& game, std::uint64_t player,
             std::unordered_map<std::size_t, Place>& out) {
    std::map<std::size_t, std::vector<std::pair<std::uint8_t, const std::vector<Row>*>>> read;
    for (auto& [offset, rows] : bytes_) {
      auto now = read_game_byte(game, player + offset);
      if (!now) return false;
      now_[offset] = *now;
      read[root(rows.front().turn)].emplace_back(*now, &rows);
    }
    std::map<std::size_t, std::vector<std::size_t>> best;  // per linked set, its cuts fitting best
    for (const auto& [linked, bytes] : read) best[linked] = best_cuts(linked, bytes);
    std::vector<Held> held(order_.size());
    for (std::size_t turn = 0; turn < order_.size(); ++turn) held[turn] = held_by(turn);
    // The undo wrote the player's units one at a time, in one order, and never got past a unit
    // it never began: no byte of it at its row's old value, and every cut its linked units fit
    // best at or before it (a cut taken among ties past it tells nothing).
    std::optional<std::size_t> stop;
    for (std::size_t turn = 0; turn < order_.size() && !stop; ++turn)
      if (best.at(root(turn)).back() <= turn && !held[turn].some_old) stop = turn;
    for (const auto& [linked, bytes] : read) {
      const std::size_t cut = take_cut(linked, bytes, best.at(linked), stop, held);
      for (std::size_t turn = 0; turn < order_.size(); ++turn)
        if (root(turn) == linked)
          out[order_[turn]] = turn < cut              ? Place::kWrittenBack
                              : turn == cut             ? Place::kCut
                              : off_course(turn, cut)   ? Place::kOffCourse
                                                        : Place::kNotReached;
    }
    // Of the units at the cuts with some bytes at their old values and some at their new ones,
    // it was writing the newest (had it gone on to an older one, it would have finished that one
    // first), and only where that is newer than the unit it never began. It never reached the
    // others: the old values there are the game's, and nothing is written for them.
    bool writing_found = false;
    for (std::size_t turn = 0; turn < order_.size(); ++turn) {
      Place& place = out[order_[turn]];
      if (place != Place::kCut || !held[turn].some_old || !held[turn].some_new) continue;
      if (writing_found || (stop && turn > *stop)) place = Place::kOffCourse;
      writing_found = true;
    }
    return true;
  }

 private:
  struct Held {
    bool some_old = false;
    bool some_new = false;
  };
  struct Row {
    const JournalEntry* entry;
    std::size_t turn;  // its unit's place in the undo's order
  };

  std::size_t root(std::size_t turn) {
    while (link_[turn] != turn) turn = link_[turn] = link_[link_[turn]];
    return turn;
  }
  void join(std::size_t a, std::size_t b) { link_[root(a)] = root(b); }

  // Whether byte `now` fits the cut before the unit at `cut` (rows newest first, as its units
  // were written back).
  static bool fits(std::uint8_t now, const std::vector<Row>& rows, std::size_t cut) {
    std::uint32_t expected = rows.front().entry->new_raw;
    for (const Row& r : rows) {
      if (r.turn == cut) return now == r.entry->old_raw || now == r.entry->new_raw;
      if (r.turn < cut) expected = r.entry->old_raw;
    }
    return now == expected;
  }

  // Whether the cut leaves every unit as the older copy would have: each byte of the units after
  // it at the new value of its newest row left applied, and the unit at it either finished or
  // whole (each of its bytes at its row's old or new value).
  static bool leaves_applied_whole(
      const std::vector<std::pair<std::uint8_t, const std::vector<Row>*>>& bytes,
      std::size_t cut) {
    return std::all_of(bytes.begin(), bytes.end(), [&](const auto& byte) {
      const auto& [now, rows] = byte;
      for (const Row& r : *rows) {
        if (r.turn == cut) return now == r.entry->old_raw || now == r.entry->new_raw;
        if (r.turn > cut) return now == r.entry->new_raw;
      }
      return true;
    });
  }

  // The cuts of the units linked under `linked` that fit best, in order: of the cuts the fewest
  // bytes contradict, where several tie, a byte that fits an earlier one of them and not a later
  // one still holds a value the undo would have written over by then, and rules the later one
  // out (a byte the game set may fit a deeper cut by chance, and taking it would leave a value
  // the program wrote with no row to describe it). A byte that fits only cuts more bytes
  // contradict is one the game set: it rules nothing out.
  std::vector<std::size_t> best_cuts(
      std::size_t linked,
      const std::vector<std::pair<std::uint8_t, const std::vector<Row>*>>& bytes) {
    struct Tied {
      std::size_t cut;
      std::vector<bool> fit;  // per byte
    };
    std::vector<Tied> tied;
    std::size_t fewest = std::numeric_limits<std::size_t>::max();
    for (std::size_t cut = 0; cut <= order_.size(); ++cut) {
      if (cut < order_.size() && root(cut) != linked) continue;
      Tied here{cut, std::vector<bool>(bytes.size())};
      std::size_t misfits = 0;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        here.fit[i] = fits(bytes[i].first, *bytes[i].second, cut);
        misfits += here.fit[i] ? 0 : 1;
      }
      if (misfits > fewest) continue;
      if (misfits < fewest) tied.clear();
      fewest = misfits;
      tied.push_back(std::move(here));
    }
    std::vector<std::size_t> best;
    std::vector<bool> fit_before(bytes.size(), false);  // per byte: it fits an earlier tied cut
    for (const Tied& t : tied) {
      bool ruled_out = false;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        ruled_out = ruled_out || (!t.fit[i] && fit_before[i]);
        fit_before[i] = fit_before[i] || t.fit[i];
      }
      if (!ruled_out) best.push_back(t.cut);
    }
    return best;
  }

  // The cut taken of those that fit best: where the undo never got past the unit at `stop`, the
  // ones that leave no unit older than it written back or begun, where there are any (a tie
  // decided by that order rather than by chance); of those, the earliest that leaves every unit
  // it keeps as the older copy left it, else the earliest.
  std::size_t take_cut(std::size_t linked,
                       const std::vector<std::pair<std::uint8_t, const std::vector<Row>*>>& bytes,
                       const std::vector<std::size_t>& best, std::optional<std::size_t> stop,
                       const std::vector<Held>& held) {
    std::vector<std::size_t> within;
    for (std::size_t cut : best)
      if (!stop || within_stop(linked, cut, *stop, held)) within.push_back(cut);
    const std::vector<std::size_t>& from = within.empty() ? best : within;
    for (std::size_t cut : from)
      if (leaves_applied_whole(bytes, cut)) return cut;
    return from.front();
  }

  // Whether the cut of the units linked under `linked` leaves no unit older than the unit at
  // `stop` written back (before the cut) or begun (at it).
  bool within_stop(std::size_t linked, std::size_t cut, std::size_t stop,
                   const std::vector<Held>& held) {
    if (cut <= stop) return true;
    for (std::size_t turn = stop + 1; turn < cut; ++turn)
      if (root(turn) == linked) return false;
    return cut == order_.size() || !held[cut].some_old;
  }

  // Whether some bytes of the unit at `turn` hold their rows' old values, and some their new
  // ones (rows whose two values are one tell nothing).
  Held held_by(std::size_t turn) const {
    Held held;
    for (const PendingEntry* p : units_[order_[turn]]) {
      auto offset = entry_byte_offset(p->entry);
      if (!offset || p->entry.old_raw == p->entry.new_raw) continue;
      held.some_old = held.some_old || now_.at(*offset) == p->entry.old_raw;
      held.some_new = held.some_new || now_.at(*offset) == p->entry.new_raw;
    }
    return held;
  }

  // Whether the unit at `turn`, after the cut, is not as the older copy would have left it: no
  // newer row left applied on its bytes (of the unit at the cut or one between), and a byte not
  // at its new value. The undo never reached it, so what its bytes hold is the game's: it is
  // undone where every byte holds its old value, and nothing is written for it.
  bool off_course(std::size_t turn, std::size_t cut) const {
    bool all_new = true;
    for (const PendingEntry* p : units_[order_[turn]]) {
      auto offset = entry_byte_offset(p->entry);
      if (!offset) continue;
      for (const Row& r : bytes_.at(*offset))
        if (r.turn >= cut && r.turn < turn) return false;
      all_new = all_new && now_.at(*offset) == p->entry.new_raw;
    }
    return !all_new;
  }

  const std::vector<Unit>& units_;
  const std::vector<std::size_t>& order_;
  std::map<std::uint64_t, std::vector<Row>> bytes_;  // offset -> its rows, newest first
  std::map<std::uint64_t, std::uint8_t> now_;        // offset -> what the game holds
  std::vector<std::size_t> link_;                    // the units linked by shared bytes
};

// Places the units with no mark, a player at a time; the units of a player who cannot be found
// or read get no place (they are judged by their bytes, and left pending when those cannot be
// read).
std::unordered_map<std::size_t, Place> place_older_undos(const GameConnection& game,
                                                         const IdentityIndex& index,
                                                         const std::vector<Unit>& units) {
  std::map<std::tuple<std::string, std::string, std::string>, std::vector<std::size_t>> players;
  for (std::size_t k = 0; k < units.size(); ++k) {
    if (!unmarked(units[k])) continue;
    const JournalEntry& e = units[k].front()->entry;
    players[{e.first_name, e.last_name, e.birth}].push_back(k);
  }
  std::unordered_map<std::size_t, Place> out;
  for (auto& [who, order] : players) {
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return units[a].back()->entry.id > units[b].back()->entry.id;
    });
    auto player = verify_player_at(game, game.player_vtable, index,
                                   units[order.front()].front()->entry.identity());
    if (!player) continue;
    std::unordered_map<std::size_t, Place> placed;
    if (OlderUndo(units, order).place(game, *player, placed)) out.merge(placed);
  }
  return out;
}

// One row's byte as the settle finds it.
struct UnitByte {
  std::uint64_t at = 0;
  std::uint8_t old_raw = 0;
  std::uint8_t new_raw = 0;
  std::uint8_t now = 0;
  bool ability = false;  // the CA or the PA byte
};

enum class Ending { kFinish, kPutBack, kNeither };

// What byte `b` ends with: finished, its old value where the new one remains; put back, its new
// value where the old one is; with neither, CA and PA stay as they are and the rest is put back.
std::uint8_t ends_with(const UnitByte& b, Ending ending) {
  const bool put_back = ending == Ending::kPutBack || (ending == Ending::kNeither && !b.ability);
  if (ending == Ending::kFinish && b.now == b.new_raw) return b.old_raw;
  if (put_back && b.now == b.old_raw) return b.new_raw;
  return b.now;
}

// Whether CA or PA holds a value the program wrote once the ending is taken (`finishing`: the
// unit's own rows gone), with the player's bytes ending at the given CA and PA: asked only when
// an ending would leave his CA above his PA.
using ProgramHolds = std::function<bool(bool finishing, std::uint8_t ca, std::uint8_t pa)>;

class UnitJudge {
 public:
  UnitJudge(const GameConnection& game, std::uint64_t player) : game_(game), player_(player) {}

  // Reads the unit's bytes, and both ability bytes when it covers one; false when one cannot
  // be read.
  bool read(const Unit& unit) {
    for (const PendingEntry* p : unit) {
      auto offset = entry_byte_offset(p->entry);
      if (!offset) return false;
      auto now = read_game_byte(game_, player_ + *offset);
      if (!now) return false;
      const bool ability = *offset == kCaOffset || *offset == kPaOffset;
      bytes_.push_back({player_ + *offset, static_cast<std::uint8_t>(p->entry.old_raw),
                        static_cast<std::uint8_t>(p->entry.new_raw), *now, ability});
      covers_ability_ = covers_ability_ || ability;
    }
    if (!covers_ability_) return true;
    ca_now_ = read_game_byte(game_, player_ + kCaOffset);
    pa_now_ = read_game_byte(game_, player_ + kPaOffset);
    return ca_now_ && pa_now_;
  }

  // Whether every byte holds its row's old value: the unit is undone with nothing to write.
  bool all_old() const {
    return std::all_of(bytes_.begin(), bytes_.end(),
                       [](const UnitByte& b) { return b.now == b.old_raw; });
  }

  // Rules 2 to 4 and the CA/PA rule; none when every byte still holds its new value.
  std::optional<Ending> ending(const ProgramHolds& holds) const {
    bool all_new = true;
    bool foreign = false;
    for (const UnitByte& b : bytes_) {
      all_new = all_new && b.now == b.new_raw;
      foreign = foreign || (b.now != b.new_raw && b.now != b.old_raw);
    }
    if (all_new) return std::nullopt;
    const Ending preferred = foreign ? Ending::kPutBack : Ending::kFinish;
    const Ending other = foreign ? Ending::kFinish : Ending::kPutBack;
    if (!refused(preferred, holds)) return preferred;
    if (!refused(other, holds)) return other;
    return Ending::kNeither;
  }

  // The ending of a unit with no mark, at the cut of an older copy's undo: where a byte holds its
  // row's old value, that undo was writing it, and it is finished as that undo would have gone
  // on (it knew no CA/PA rule, today's undo whose write could not be put back had passed it, and
  // a group half written back is told by no row); a byte at neither of its row's values is the
  // game's, and stays. Where none does, it never began: the unit stays applied. Never put back:
  // of its bytes at their old values, the cut took each as written by that undo or set by the
  // game, and writing a row's new value there again could write over the game's.
  std::optional<Ending> older_ending() const {
    const bool begun = std::any_of(bytes_.begin(), bytes_.end(), [](const UnitByte& b) {
      return b.now == b.old_raw && b.old_raw != b.new_raw;
    });
    if (!begun) return std::nullopt;
    return Ending::kFinish;
  }

  // Writes what `ending` changes: finishing in the undo's order (newest row first), putting
  // back in the reverse (the newest write last put back first). False when a write fails.
  bool write(Ending ending, MemoryWriter& writer) const {
    const auto one = [&](const UnitByte& b) {
      const std::uint8_t value = ends_with(b, ending);
      if (value == b.now) return true;
      if (!put_game_byte(game_, writer, b.at, value)) return false;
      test_point("settle_write");
      return true;
    };
    if (ending == Ending::kFinish) return std::all_of(bytes_.rbegin(), bytes_.rend(), one);
    return std::all_of(bytes_.begin(), bytes_.end(), one);
  }

 private:
  // The undo's own rule: refused where the ending raises CA or lowers PA from what the game
  // holds into CA above PA while CA or PA holds a value the program wrote. Putting back keeps
  // the unit's rows, so the values it writes again are the program's.
  bool refused(Ending ending, const ProgramHolds& holds) const {
    if (!covers_ability_) return false;
    std::uint8_t ca = *ca_now_;
    std::uint8_t pa = *pa_now_;
    for (const UnitByte& b : bytes_) {
      if (b.at == player_ + kCaOffset) ca = ends_with(b, ending);
      if (b.at == player_ + kPaOffset) pa = ends_with(b, ending);
    }
    const bool raises_ca_or_lowers_pa = ca > *ca_now_ || pa < *pa_now_;
    if (!raises_ca_or_lowers_pa || ca <= pa) return false;
    return holds(ending == Ending::kFinish, ca, pa);
  }

  const GameConnection& game_;
  std::uint64_t player_;
  std::vector<UnitByte> bytes_;  // in id order
  bool covers_ability_ = false;
  std::optional<std::uint8_t> ca_now_, pa_now_;
};

// Rule 1: a newer row stays applied on one of the unit's bytes.
bool held_by_newer_row(const AppliedRows& applied, const std::unordered_set<std::int64_t>& gone,
                       const Unit& unit) {
  return std::any_of(unit.begin(), unit.end(), [&](const PendingEntry* p) {
    return newest_still_applied(applied.newer_than(p->entry), gone).has_value();
  });
}

void add_rows(std::vector<std::int64_t>& to, const Unit& unit) {
  for (const PendingEntry* p : unit) to.push_back(p->entry.id);
}

class Settle {
 public:
  Settle(Journal& journal, const std::optional<GameSession>& attached,
         const GameConnection& game, MemoryWriter& writer,
         const IdentityIndex& index, const AppliedRows& applied,
         const std::vector<Unit>& units, const std::unordered_set<std::int64_t>& going,
         RowOutcomes& out)
      : journal_(journal),
        game_(game),
        writer_(writer),
        index_(index),
        applied_(applied),
        attached_(attached),
        older_(place_older_undos(game, index, units)),
        gone_(going),
        out_(out) {
    // The units an older copy wrote back whole hold no byte for an older row.
    for (const auto& [k, place] : older_)
      if (place == Place::kWrittenBack)
        for (const PendingEntry* p : units[k]) gone_.insert(p->entry.id);
  }

  // The unit `k` of `units`.
  void unit(const std::vector<Unit>& units, std::size_t k) {
    const Unit& unit = units[k];
    if (never_reached(unit) || held_by_newer_row(applied_, gone_, unit))
      return add_rows(out_.settled, unit);
    const auto placed = older_.find(k);
    const Place place = placed == older_.end() ? Place::kCut : placed->second;
    if (place == Place::kWrittenBack) return add_rows(out_.undone, unit);
    if (place == Place::kNotReached) return add_rows(out_.settled, unit);
    auto player =
        verify_player_at(game_, game_.player_vtable, index_, unit.front()->entry.identity());
    if (!player) return;  // left pending, for a later settle
    UnitJudge judge(game_, *player);
    if (!judge.read(unit)) return;
    if (place == Place::kOffCourse)
      return add_rows(judge.all_old() ? out_.undone : out_.settled, unit);
    const std::optional<Ending> ending =
        unmarked(unit) ? judge.older_ending()
                       : judge.ending([&](bool finishing, std::uint8_t ca, std::uint8_t pa) {
                           return program_holds(unit, finishing, ca, pa);
                         });
    if (!ending) return add_rows(out_.settled, unit);
    if (!judge.write(*ending, writer_)) return;
    add_rows(*ending == Ending::kFinish ? out_.undone : out_.settled, unit);
  }

 private:
  // Whether the unit's player ends with CA or PA holding a value the program wrote: the rows
  // this settle deletes or found written back, the units it undid before and, when it finishes
  // the unit, the unit's own rows are gone; the units not reached keep theirs. True when his
  // rows cannot be read, so that the refusal stands.
  bool program_holds(const Unit& unit, bool finishing, std::uint8_t ca, std::uint8_t pa) const {
    auto rows = PlayerAbilityRows::load(journal_, unit.front()->entry.identity(), attached_);
    if (!rows) return true;
    const auto gone = [&](std::int64_t id) {
      return gone_.count(id) != 0 ||
             (finishing && std::any_of(unit.begin(), unit.end(),
                                       [&](const PendingEntry* p) { return p->entry.id == id; })) ||
             std::find(out_.undone.begin(), out_.undone.end(), id) != out_.undone.end();
    };
    return rows->holders(gone, ca, pa).any();
  }

  Journal& journal_;
  const GameConnection& game_;
  MemoryWriter& writer_;
  const IdentityIndex& index_;
  const AppliedRows& applied_;
  const std::optional<GameSession>& attached_;
  const std::unordered_map<std::size_t, Place> older_;  // units with no mark, by index
  std::unordered_set<std::int64_t> gone_;  // rows that hold no byte for an older one
  RowOutcomes& out_;
};

}  // namespace

void settle_undo_rows(Journal& journal, const std::optional<GameSession>& attached,
                      const GameConnection& game, MemoryWriter& writer,
                      const IdentityIndex& index, const AppliedRows& applied,
                      const std::unordered_set<std::int64_t>& going,
                      const std::vector<const PendingEntry*>& rows, RowOutcomes& outcomes) {
  std::vector<Unit> units;
  std::map<std::string, std::size_t> group_at;  // group id -> its unit
  for (const PendingEntry* p : rows) {
    if (!p->entry.group_id) {
      units.push_back({p});
      continue;
    }
    auto [it, added] = group_at.try_emplace(*p->entry.group_id, units.size());
    if (added) units.emplace_back();
    units[it->second].push_back(p);
  }
  Settle settle(journal, attached, game, writer, index, applied, units, going, outcomes);
  for (std::size_t k = 0; k < units.size(); ++k) settle.unit(units, k);
}

}  // namespace fm_core
