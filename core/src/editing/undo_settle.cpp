// undo_settle.cpp — settling an undo that died part way, from the record it kept. Usual case:
// nothing pending 'undo'. After a death: the units never reached lose `pending` (no game read);
// the one in flight costs one check of its player, one byte read per row (and the CA and PA
// bytes for a CA/PA unit) and at most one write per row.
#include "fm_core/editing/undo_settle.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "fm_core/common/test_point.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/editing/guarded_write.hpp"
#include "fm_core/editing/rollback.hpp"

namespace fm_core {
namespace {

using Unit = std::vector<const PendingEntry*>;  // a group's rows or a single row, in id order

Identity identity_of(const JournalEntry& e) { return {e.first_name, e.last_name, e.birth}; }

bool never_reached(const Unit& unit) {
  return std::all_of(unit.begin(), unit.end(),
                     [](const PendingEntry* p) { return p->undo_mark == "waiting"; });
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

  // Rules 2 to 4 and the CA/PA rule; none when every byte still holds its new value.
  std::optional<Ending> ending() const {
    bool all_new = true;
    bool foreign = false;
    for (const UnitByte& b : bytes_) {
      all_new = all_new && b.now == b.new_raw;
      foreign = foreign || (b.now != b.new_raw && b.now != b.old_raw);
    }
    if (all_new) return std::nullopt;
    const Ending preferred = foreign ? Ending::kPutBack : Ending::kFinish;
    const Ending other = foreign ? Ending::kFinish : Ending::kPutBack;
    if (keeps_ca_at_most_pa(preferred)) return preferred;
    if (keeps_ca_at_most_pa(other)) return other;
    return Ending::kNeither;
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
  bool keeps_ca_at_most_pa(Ending ending) const {
    if (!covers_ability_) return true;
    std::uint8_t ca = *ca_now_;
    std::uint8_t pa = *pa_now_;
    for (const UnitByte& b : bytes_) {
      if (b.at == player_ + kCaOffset) ca = ends_with(b, ending);
      if (b.at == player_ + kPaOffset) pa = ends_with(b, ending);
    }
    return ca <= pa;
  }

  const GameConnection& game_;
  std::uint64_t player_;
  std::vector<UnitByte> bytes_;  // in id order
  bool covers_ability_ = false;
  std::optional<std::uint8_t> ca_now_, pa_now_;
};

// Rule 1: a newer row stays applied on one of the unit's bytes.
bool held_by_newer_row(const AppliedRows& applied, const std::unordered_set<std::int64_t>& going,
                       const Unit& unit) {
  return std::any_of(unit.begin(), unit.end(), [&](const PendingEntry* p) {
    return newest_still_applied(applied.newer_than(p->entry), going).has_value();
  });
}

void add_rows(std::vector<std::int64_t>& to, const Unit& unit) {
  for (const PendingEntry* p : unit) to.push_back(p->entry.id);
}

void settle_unit(const GameConnection& game, MemoryWriter& writer, const IdentityIndex& index,
                 const AppliedRows& applied, const std::unordered_set<std::int64_t>& going,
                 const Unit& unit, RowOutcomes& out) {
  if (never_reached(unit) || held_by_newer_row(applied, going, unit))
    return add_rows(out.settled, unit);
  auto player =
      verify_player_at(game, game.player_vtable, index, identity_of(unit.front()->entry));
  if (!player) return;  // left pending, for a later settle
  UnitJudge judge(game, *player);
  if (!judge.read(unit)) return;
  const std::optional<Ending> ending = judge.ending();
  if (!ending) return add_rows(out.settled, unit);
  if (!judge.write(*ending, writer)) return;
  add_rows(*ending == Ending::kFinish ? out.undone : out.settled, unit);
}

}  // namespace

void settle_undo_rows(const GameConnection& game, MemoryWriter& writer, const IdentityIndex& index,
                      const AppliedRows& applied, const std::unordered_set<std::int64_t>& going,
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
  for (const Unit& unit : units) settle_unit(game, writer, index, applied, going, unit, outcomes);
}

}  // namespace fm_core
