// ability_refusal.cpp — which units of an undo call the CA/PA rule refuses, and why.
#include "ability_refusal.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>

#include "fm_core/editing/ability_hold.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/editing/guarded_write.hpp"

namespace fm_core {
namespace {

// The CA and PA a player would end with, and whether the rule refuses that ending.
struct AbilityJudgement {
  bool refused = false;
  std::string error;  // the ending could not be judged: the bytes or the rows could not be read
  std::uint8_t ca = 0;
  std::uint8_t pa = 0;
  AbilityHolders holders;
};

// "#2", "#2 and #4", "#2, #4 and #7".
std::string id_list(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += i + 1 == ids.size() ? " and " : ", ";
    out += "#" + std::to_string(ids[i]);
  }
  return out;
}

// One player's units of the call. A unit stays when it is kept (refused, or behind a refused
// one) or, while a refusal is tried, marked by the trial.
class PlayerRefusals {
 public:
  PlayerRefusals(const AbilityRefusalInputs& in, std::vector<ReadyUndo>& ready,
                 std::uint64_t player, std::vector<std::size_t> units, std::vector<char>& kept,
                 std::vector<char>& trial)
      : in_(in), ready_(ready), player_(player), units_(std::move(units)), kept_(kept),
        trial_(trial) {
    for (std::size_t k : units_) {
      for (std::int64_t id : ready_[k].ids) unit_of_row_[id] = k;
      for (const UndoByte& b : ready_[k].bytes) by_byte_[b.at].push_back({b.id, k, b.restore});
    }
    for (auto& [at, list] : by_byte_)
      std::sort(list.begin(), list.end(), [](const UnitByte& a, const UnitByte& b) { return a.id < b.id; });
  }

  // Refuses one unit at a time until the player's ending passes, then gives each refusal its
  // reason, judged on what the call leaves.
  void run() {
    decide();
    for (const Refusal& r : refusals_)
      add_failure_per_id(ready_[r.unit].ids, r.when.error.empty() ? reason(r) : r.when.error,
                         in_.result.failed);
  }

 private:
  // A refused unit, with the ending that refused it (or the error that kept it from being judged).
  struct Refusal {
    std::size_t unit;
    AbilityJudgement when;
  };

  void decide() {
    for (;;) {
      const AbilityJudgement now = judge();
      if (!now.refused) return;
      if (!now.error.empty()) {
        for (std::size_t k : units_)
          if (!stays(k) && (ready_[k].raises_ca() || ready_[k].lowers_pa())) refuse(k, now);
        return;
      }
      const auto ca = oldest([](const ReadyUndo& r) { return r.raises_ca(); });
      const auto pa = oldest([](const ReadyUndo& r) { return r.lowers_pa(); });
      if (!ca && !pa) return;
      std::size_t pick = ca ? *ca : *pa;
      if (ca && pa && *ca != *pa) {
        const bool ca_alone = passes_without(*ca);
        const bool pa_alone = passes_without(*pa);
        pick = ca_alone != pa_alone ? (ca_alone ? *ca : *pa) : std::max(*ca, *pa);  // older
      }
      refuse(pick, now);
    }
  }

  bool stays(std::size_t k) const { return kept_[k] || trial_[k]; }
  bool gone(std::int64_t id) const {
    const auto it = unit_of_row_.find(id);
    return it != unit_of_row_.end() && !stays(it->second);
  }

  // The oldest unit still going for which `test` holds (units run newest first in `ready`).
  template <typename Test>
  std::optional<std::size_t> oldest(Test test) const {
    for (auto k = units_.rbegin(); k != units_.rend(); ++k)
      if (!stays(*k) && test(ready_[*k])) return *k;
    return std::nullopt;
  }

  // Marks `k` and, in turn, every unit older than a marked one on one of its bytes in `marks`;
  // answers the units it marked, `k` first.
  std::vector<std::size_t> mark_with_behind(std::size_t k, std::vector<char>& marks) {
    std::vector<std::size_t> out{k};
    marks[k] = 1;
    for (std::size_t next = 0; next < out.size(); ++next) {
      for (const UndoByte& b : ready_[out[next]].bytes) {
        for (const UnitByte& u : by_byte_[b.at]) {
          if (u.id >= b.id) break;
          if (stays(u.unit)) continue;
          marks[u.unit] = 1;
          out.push_back(u.unit);
        }
      }
    }
    return out;
  }

  // The byte at `at` once the call is written: the old value of the oldest row going on it,
  // else what the game holds.
  std::optional<std::uint8_t> ends_at(std::uint64_t at) {
    if (auto list = by_byte_.find(at); list != by_byte_.end())
      for (const UnitByte& u : list->second)
        if (!stays(u.unit)) return u.restore;
    auto live = live_.find(at);
    if (live == live_.end()) live = live_.emplace(at, read_game_byte(in_.game, at)).first;
    return live->second;
  }

  const Result<PlayerAbilityRows>& rows() {
    if (!rows_)
      rows_.emplace(PlayerAbilityRows::load(in_.journal, ready_[units_.front()].who, in_.attached));
    return *rows_;
  }

  AbilityJudgement judge() {
    AbilityJudgement out;
    const auto ca = ends_at(player_ + kCaOffset);
    const auto pa = ends_at(player_ + kPaOffset);
    if (!ca || !pa) {
      out.refused = true;
      out.error = "cannot read current value";
      return out;
    }
    if (*ca <= *pa) return out;
    out.ca = *ca;
    out.pa = *pa;
    const Result<PlayerAbilityRows>& held = rows();
    if (!held) {
      out.refused = true;
      out.error = held.error().text();
      return out;
    }
    out.holders = held->holders([&](std::int64_t id) { return gone(id); }, *ca, *pa);
    out.refused = out.holders.any();
    return out;
  }

  bool passes_without(std::size_t k) {
    const std::vector<std::size_t> marked = mark_with_behind(k, trial_);
    const AbilityJudgement j = judge();
    for (std::size_t m : marked) trial_[m] = 0;
    return !j.refused;
  }

  // Refuses `k`, refused by the ending `why`; the units behind it on its bytes are conflicts, as
  // when a newer row stays outside the call.
  // Every newer row on a ready unit's byte is a row of a ready unit (a row outside them made the
  // unit a conflict at its check), so the newest row left applied over a byte is the newest row
  // kept on it.
  void refuse(std::size_t k, const AbilityJudgement& why) {
    refusals_.push_back({k, why});
    std::vector<std::size_t> behind = mark_with_behind(k, kept_);
    for (std::size_t j : behind)
      for (const UndoByte& b : ready_[j].bytes) {
        std::int64_t& newest = newest_kept_[b.at];
        newest = std::max(newest, b.id);
      }
    std::sort(behind.begin() + 1, behind.end());
    for (auto j = behind.begin() + 1; j != behind.end(); ++j) {
      const ReadyUndo& r = ready_[*j];
      for (const UndoByte& b : r.bytes)
        if (const std::int64_t newer = newest_kept_[b.at]; newer > b.id)
          in_.result.conflicts.push_back({b.id, b.written, b.written, newer});
      if (r.item->group_id) in_.result.groups[r.group_index].status = "conflict";
    }
  }

  // The ending the unit would leave, undone once the call is written, and the rows to undo with it
  // for it to go through, or the holder that can never be undone. Where the call leaves it free to
  // go (with the rows kept over its bytes, or on its own, as other units refused after it stay),
  // the ending that refused it.
  std::string reason(const Refusal& r) {
    const UnitRelease release = rows()->release(
        ready_[r.unit].ids, [&](std::int64_t id) { return gone(id); },
        [&](std::uint64_t offset) { return ends_at(player_ + offset); });
    const bool fresh = release.refused;
    const AbilityHolders& holders = fresh ? release.holders : r.when.holders;
    std::string out = "would leave CA " + std::to_string(fresh ? release.ca : r.when.ca) +
                      " above PA " + std::to_string(fresh ? release.pa : r.when.pa) + " while ";
    std::vector<std::int64_t> holder_ids;
    for (const JournalEntry* h : {holders.ca, holders.pa}) {
      if (!h) continue;
      if (!holder_ids.empty()) out += " and ";
      out += "#" + std::to_string(h->id) + " still holds " + (h->attr == "ca" ? "CA" : "PA");
      holder_ids.push_back(h->id);
    }
    if (release.for_good)
      return out + ": the change of #" + std::to_string(release.for_good->id) +
             " cannot be undone, as the game changed another value of its group";
    if (release.rows.empty()) return out + ": undo this one on its own";
    std::sort(holder_ids.begin(), holder_ids.end());
    if (release.rows == holder_ids)
      return out + (holder_ids.size() == 1 ? ": undo it with this one" : ": undo them with this one");
    return out + ": undo " + id_list(release.rows) + " with this one";
  }

  const AbilityRefusalInputs& in_;
  std::vector<ReadyUndo>& ready_;
  const std::uint64_t player_;
  const std::vector<std::size_t> units_;  // newest first
  std::vector<char>& kept_;
  std::vector<char>& trial_;
  std::unordered_map<std::int64_t, std::size_t> unit_of_row_;
  // A row of a unit on a byte, with the value its undo puts back.
  struct UnitByte {
    std::int64_t id;
    std::size_t unit;
    std::uint8_t restore;
  };
  std::unordered_map<std::uint64_t, std::vector<UnitByte>> by_byte_;  // oldest row first
  std::unordered_map<std::uint64_t, std::int64_t> newest_kept_;          // per byte, its newest kept row
  std::unordered_map<std::uint64_t, std::optional<std::uint8_t>> live_;  // bytes read once
  std::optional<Result<PlayerAbilityRows>> rows_;                        // read when first needed
  std::vector<Refusal> refusals_;                                        // in the order refused
};

}  // namespace

std::vector<ReadyUndo> decide_ability_refusals(const AbilityRefusalInputs& in,
                                               std::vector<ReadyUndo> ready) {
  const auto refusable = [](const ReadyUndo& r) { return r.raises_ca() || r.lowers_pa(); };
  if (std::none_of(ready.begin(), ready.end(), refusable)) return ready;
  std::map<std::uint64_t, std::vector<std::size_t>> units_of;  // player -> units, newest first
  for (std::size_t k = 0; k < ready.size(); ++k) units_of[ready[k].player].push_back(k);
  std::vector<char> kept(ready.size(), 0);
  std::vector<char> trial(ready.size(), 0);
  for (auto& [player, units] : units_of) {
    if (std::none_of(units.begin(), units.end(),
                     [&](std::size_t k) { return refusable(ready[k]); }))
      continue;
    PlayerRefusals(in, ready, player, std::move(units), kept, trial).run();
  }
  std::vector<ReadyUndo> out;
  for (std::size_t k = 0; k < ready.size(); ++k)
    if (!kept[k]) out.push_back(std::move(ready[k]));
  return out;
}

}  // namespace fm_core
