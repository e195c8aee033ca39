// ability_release.cpp — what it takes to undo a unit the CA/PA rule refused: the rows to undo
// with it, found by the rule itself over the player's applied rows, or the holder that can never
// go. Usually a chain of a few rows; at worst every cut of the CA and the PA bytes is tried once
// (hundreds of rows on one byte take one pass down the byte).
#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "fm_core/editing/ability_hold.hpp"
#include "fm_core/editing/edit_target.hpp"

namespace fm_core {

// The rows undone with the unit (`taken`), grown a holder at a time and taken back when a way
// fails. The rows taken on a byte are always its newest ones left applied, so the CA and PA the
// player ends with are the old values of the oldest rows taken there.
class PlayerAbilityRows::Release {
 public:
  Release(const PlayerAbilityRows& rows, const std::function<bool(std::int64_t)>& gone,
          const std::function<std::optional<std::uint8_t>(std::uint64_t)>& ends_at)
      : r_(rows), ends_at_(ends_at), gone_(rows.rows_.size()), taken_(rows.rows_.size()),
        named_(rows.rows_.size()) {
    for (std::size_t i = 0; i < r_.rows_.size(); ++i) {
      gone_[i] = gone(r_.rows_[i].id);
      if (gone_[i]) continue;
      if (r_.offsets_[i] == kCaOffset) newest_ca_ = i;
      if (r_.offsets_[i] == kPaOffset) newest_pa_ = i;
    }
  }

  UnitRelease run(std::span<const std::int64_t> unit) {
    UnitRelease out;
    std::vector<std::size_t> own;  // the unit's rows, "this one": never named
    for (std::size_t i = 0; i < r_.rows_.size(); ++i)
      if (std::find(unit.begin(), unit.end(), r_.rows_[i].id) != unit.end()) own.push_back(i);
    const JournalEntry* bad = nullptr;
    for (std::size_t i : own)
      if (!take(i, false, bad)) {
        out.for_good = bad;  // the unit's own bytes no longer hold its values
        return out;
      }
    for (std::size_t i : own) named_[i] = 0;
    Ending first = judge();
    out.refused = first.refused();
    out.ca = first.ca.value_or(0);
    out.pa = first.pa.value_or(0);
    if (first.holder[0] != kNone) out.holders.ca = &r_.rows_[first.holder[0]];
    if (first.holder[1] != kNone) out.holders.pa = &r_.rows_[first.holder[1]];
    if (out.refused) {
      const JournalEntry* held = nullptr;
      if (!search(first, held)) {
        out.for_good = held;
        return out;
      }
    }
    for (std::size_t i = 0; i < r_.rows_.size(); ++i)
      if (taken_[i] && named_[i]) out.rows.push_back(r_.rows_[i].id);
    return out;
  }

 private:
  // The CA and PA the player ends with, and the rows holding them while the ending is refused.
  struct Ending {
    std::optional<std::uint8_t> ca, pa;
    std::array<std::size_t, 2> holder{kNone, kNone};  // CA's, PA's
    bool refused() const { return holder[0] != kNone || holder[1] != kNone; }
  };
  // A state to go back to: how many rows were taken, and the oldest taken on CA and on PA.
  struct Mark {
    std::size_t taken;
    std::size_t oldest_ca;
    std::size_t oldest_pa;
  };
  // An ending being tried, with the holders left to try from it.
  struct Frame {
    Mark mark;
    Ending ending;
    int next = 0;
  };

  // Depth first over the endings: a holder is taken with what it needs; a way that reaches a
  // row that can never go, or an ending tried before, is taken back. True once an ending passes
  // (the rows taken are the answer); else false, with `for_good` the first holder found held
  // for good.
  bool search(const Ending& first, const JournalEntry*& for_good) {
    std::unordered_set<std::uint64_t> tried{key()};
    std::vector<Frame> stack{{mark(), first}};
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == 2) {
        stack.pop_back();
        continue;
      }
      const std::size_t holder = top.ending.holder[static_cast<std::size_t>(top.next++)];
      if (holder == kNone) continue;
      back_to(top.mark);
      const JournalEntry* bad = nullptr;
      if (!take(holder, true, bad)) {
        if (!for_good) for_good = &r_.rows_[holder];
        continue;
      }
      if (!tried.insert(key()).second) continue;
      const Ending next = judge();
      if (!next.refused()) return true;
      stack.push_back({mark(), next});
    }
    return false;
  }

  // Takes row `i` with every row it needs: its group, and the newer rows left over each of their
  // bytes. False when one of them cannot be undone: its byte holds another value than the one it
  // wrote (under the row above it, or in the game). `named` names the row itself.
  bool take(std::size_t i, bool named, const JournalEntry*& bad) {
    if (named) named_[i] = 1;
    std::vector<std::size_t> todo{i};
    while (!todo.empty()) {
      const std::size_t k = todo.back();
      todo.pop_back();
      if (taken_[k]) continue;
      taken_[k] = 1;
      taken_log_.push_back(k);
      const std::uint64_t offset = r_.offsets_[k];
      if (offset == kCaOffset && (oldest_ca_ == kNone || k < oldest_ca_)) oldest_ca_ = k;
      if (offset == kPaOffset && (oldest_pa_ == kNone || k < oldest_pa_)) oldest_pa_ = k;
      if (r_.group_of_[k] != kNone)
        for (std::size_t m : r_.groups_[r_.group_of_[k]])
          if (!taken_[m]) todo.push_back(m);
      std::size_t over = r_.newer_[k];
      while (over != kNone && gone_[over]) over = r_.newer_[over];
      const std::uint32_t wrote = r_.rows_[k].new_raw;
      if (over == kNone) {
        const auto now = end_of(offset);
        if (!now || *now != wrote) return (bad = &r_.rows_[k]), false;
        continue;
      }
      if (r_.rows_[over].old_raw != wrote) return (bad = &r_.rows_[k]), false;
      if (!taken_[over]) {
        named_[over] = 1;
        todo.push_back(over);
      }
    }
    return true;
  }

  Mark mark() const { return {taken_log_.size(), oldest_ca_, oldest_pa_}; }
  void back_to(const Mark& m) {
    while (taken_log_.size() > m.taken) {
      const std::size_t k = taken_log_.back();
      taken_log_.pop_back();
      taken_[k] = 0;
      named_[k] = 0;
    }
    oldest_ca_ = m.oldest_ca;
    oldest_pa_ = m.oldest_pa;
  }
  // The rows taken are fixed by the cuts on CA and PA: the rows those cuts need.
  std::uint64_t key() const {
    return (static_cast<std::uint64_t>(oldest_ca_ + 1) << 32) ^ (oldest_pa_ + 1);
  }

  std::optional<std::uint8_t> end_of(std::uint64_t offset) {
    auto it = ends_.find(offset);
    if (it == ends_.end()) it = ends_.emplace(offset, ends_at_(offset)).first;
    return it->second;
  }

  // The ending with the rows taken undone; a byte's holder is the newest row left applied on it,
  // when it wrote the value the byte ends with.
  Ending judge() {
    Ending out;
    const auto side = [&](std::uint64_t offset, std::size_t oldest, std::size_t newest,
                          std::optional<std::uint8_t>& end, std::size_t& holder) {
      std::size_t below = newest;
      if (oldest != kNone) {
        end = static_cast<std::uint8_t>(r_.rows_[oldest].old_raw);
        below = r_.older_[oldest];
      } else {
        end = end_of(offset);
      }
      if (below != kNone && end && r_.rows_[below].new_raw == *end) holder = below;
    };
    std::size_t ca_holder = kNone, pa_holder = kNone;
    side(kCaOffset, oldest_ca_, newest_ca_, out.ca, ca_holder);
    side(kPaOffset, oldest_pa_, newest_pa_, out.pa, pa_holder);
    if (out.ca && out.pa && *out.ca > *out.pa) out.holder = {ca_holder, pa_holder};
    return out;
  }

  const PlayerAbilityRows& r_;
  const std::function<std::optional<std::uint8_t>(std::uint64_t)>& ends_at_;
  std::vector<char> gone_;   // per row: undone by the call
  std::vector<char> taken_;  // per row: undone with the unit
  std::vector<char> named_;  // per row: named when taken (a holder, or a row over one taken)
  std::vector<std::size_t> taken_log_;  // in the order taken, to take back
  std::size_t newest_ca_ = kNone;  // the newest rows left applied by the call on CA and PA
  std::size_t newest_pa_ = kNone;
  std::size_t oldest_ca_ = kNone;  // the oldest rows taken on CA and PA
  std::size_t oldest_pa_ = kNone;
  std::unordered_map<std::uint64_t, std::optional<std::uint8_t>> ends_;
};

UnitRelease PlayerAbilityRows::release(
    std::span<const std::int64_t> unit, const std::function<bool(std::int64_t)>& gone,
    const std::function<std::optional<std::uint8_t>(std::uint64_t)>& ends_at) const {
  return Release(*this, gone, ends_at).run(unit);
}

}  // namespace fm_core
