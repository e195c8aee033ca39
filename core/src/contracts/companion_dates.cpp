// companion_dates.cpp — which written dates lost their companion. After the batch, a walk from
// every edit that ended out of force to the writes that leaned on it; each lean is visited once,
// so a batch of n date edits costs O(n) however they lean on each other.
#include "fm_core/contracts/companion_dates.hpp"

#include <unordered_map>

namespace fm_core {

CompanionLedger::CompanionLedger(std::size_t batch_size) : ends_(batch_size, End::Open) {}

void CompanionLedger::ended(std::size_t position, bool in_force) {
  if (position < ends_.size()) ends_[position] = in_force ? End::InForce : End::OutOfForce;
}

bool CompanionLedger::may_lean_on(std::size_t companion) const {
  return companion >= ends_.size() || ends_[companion] != End::OutOfForce;
}

void CompanionLedger::leaned(std::size_t position, std::size_t companion) {
  leans_.push_back({position, companion});
}

std::vector<std::size_t> CompanionLedger::to_take_back() const {
  std::unordered_multimap<std::size_t, std::size_t> leaning_on;  // companion -> index in leans_
  for (std::size_t i = 0; i < leans_.size(); ++i) leaning_on.emplace(leans_[i].companion, i);

  std::vector<End> ends = ends_;
  std::vector<bool> taken(leans_.size(), false);
  std::vector<std::size_t> lost;  // positions out of force whose leaners are still to visit
  for (std::size_t position = 0; position < ends.size(); ++position)
    if (ends[position] == End::OutOfForce) lost.push_back(position);
  while (!lost.empty()) {
    const std::size_t companion = lost.back();
    lost.pop_back();
    const auto [first, last] = leaning_on.equal_range(companion);
    for (auto it = first; it != last; ++it) {
      const Lean& lean = leans_[it->second];
      if (taken[it->second] || ends[lean.position] == End::OutOfForce) continue;
      taken[it->second] = true;
      ends[lean.position] = End::OutOfForce;
      lost.push_back(lean.position);
    }
  }

  std::vector<std::size_t> out;
  for (std::size_t i = leans_.size(); i-- > 0;)
    if (taken[i]) out.push_back(leans_[i].position);
  return out;
}

}  // namespace fm_core
