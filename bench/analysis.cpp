// bench/analysis.cpp — times the analyses over a generated list of 200,000 players (the shared
// benchmark world, plus origins, nations and personality values drawn with a seed of their own):
// the CA fit, the CA model from cold through the shared state (as ca_model_info gets it, without
// the attach), a projection of five years, the squad gap five years ahead of the largest club,
// the fair wage (the copy under the list lock and the valuation), the radar, and similar players
// for 50 targets. Each step prints its median and 99th percentile beside the floor, one bare pass
// over the rows. Prints figures only; it asserts nothing.
// Usage: bench_analysis [players] [repetitions]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "state_access/ca_access.hpp"
#include "bench_clock.hpp"
#include "bench_players.hpp"
#include "fm_core/analysis/ca.hpp"
#include "fm_core/analysis/fair_price.hpp"
#include "fm_core/analysis/projection.hpp"
#include "fm_core/analysis/radar.hpp"
#include "fm_core/analysis/similar.hpp"
#include "fm_core/analysis/squad_gap.hpp"

namespace {

using bench::Clock;
using bench::ms_since;
using fm_core::Player;

constexpr const char* kGameDate = "2026-09-01";

// What the analyses read beyond the shared world: origin, nation, the growth inputs.
void add_analysis_fields(std::vector<Player>& players) {
  std::mt19937_64 rng(5);
  bench::Draw draw{rng};
  for (Player& p : players) {
    p.origin = draw.chance(0.3)
                   ? fm_core::Origin::Regen
                   : (draw.chance(0.05) ? fm_core::Origin::Undetermined : fm_core::Origin::Real);
    if (p.nation_code) p.nation = "Nation " + *p.nation_code;
    p.personality.professionalism = static_cast<std::uint8_t>(draw.uniform(1, 20));
    p.hidden.injury_proneness = static_cast<std::uint8_t>(draw.uniform(1, 20));
  }
}

struct Stats {
  double median = 0;
  double p99 = 0;
};

Stats stats_of(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const auto at = [&](double f) {
    return times[std::min(times.size() - 1, static_cast<std::size_t>(f * times.size()))];
  };
  return {at(0.5), at(0.99)};
}

// Runs `step` `reps` times after one untimed warm-up and prints its wall-clock figures beside
// the floor, and the median processor time (steadier than the wall clock on a busy machine).
void report(const char* label, int reps, double floor_ms, const std::function<std::size_t()>& step,
            const char* target) {
  std::size_t sink = step();
  std::vector<double> times, cpu_times;
  for (int r = 0; r < reps; ++r) {
    const auto start = Clock::now();
    const std::clock_t cpu = std::clock();
    sink += step();
    cpu_times.push_back(1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC);
    times.push_back(ms_since(start));
  }
  const Stats s = stats_of(times);
  std::printf(
      "%-42s median %9.3f ms  p99 %9.3f ms  cpu %9.3f ms  %6.1f x floor  target %s  [%zu]\n", label,
      s.median, s.p99, stats_of(cpu_times).median, s.median / floor_ms, target, sink % 10);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200'000;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 50;

  auto start = Clock::now();
  std::vector<Player> players = bench::generate_players(count);
  add_analysis_fields(players);
  std::printf("generated %zu players in %.0f ms; %d repetitions per step\n", players.size(),
              ms_since(start), reps);

  std::vector<double> floor_times;
  unsigned long long sink = 0;
  for (int r = 0; r < std::max(reps, 20); ++r) {
    start = Clock::now();
    for (const Player& p : players) sink += p.ca.value_or(0) + p.attrs[5];
    floor_times.push_back(ms_since(start));
  }
  const double floor_ms = stats_of(floor_times).median;
  std::printf("%-42s median %9.3f ms  [%llu]\n\n", "floor (one bare pass over the rows)", floor_ms,
              sink % 10);

  const int slow_reps = std::max(1, std::min(reps, 10));
  report(
      "CA fit (pooled and five groups)", slow_reps, floor_ms,
      [&] { return fm_core::build_ca_model(players)->pooled.samples; }, "<= 400 ms");

  app_lib::Store store;
  store.players = players;
  report(
      "CA model from cold (no attach)", slow_reps, floor_ms,
      [&] {
        app_lib::CaState ca;
        return app_lib::get_or_build_ca_model(store, ca) ? 1u : 0u;
      },
      "<= 400 ms");

  // Projection: the players with both abilities, one after the other.
  std::vector<const Player*> projectable;
  for (const Player& p : players)
    if (p.ca && p.pa && *p.pa > 0) projectable.push_back(&p);
  std::size_t next = 0;
  report(
      "projection (5 years, 3 scenarios)", std::max(reps, 1000), floor_ms,
      [&] {
        const Player& p = *projectable[next++ % projectable.size()];
        return fm_core::project_player(p, 5, kGameDate)->realistic.size();
      },
      "<= 0.1 ms");

  std::map<std::string, int> club_sizes;
  for (const Player& p : players)
    if (p.club) ++club_sizes[*p.club];
  const auto largest =
      std::max_element(club_sizes.begin(), club_sizes.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  std::printf("largest club: %d players\n", largest->second);
  report(
      "squad_gap (years 5, largest club)", reps, floor_ms,
      [&] { return fm_core::squad_gap(players, largest->first, 5, kGameDate).groups.size(); },
      "<= 5 ms");

  next = 0;
  report(
      "fair_price: copy (under the list lock)", reps, floor_ms,
      [&] {
        const Player& p = *projectable[(next++ * 7919) % projectable.size()];
        return fm_core::fair_copy(players, p.addr).candidates.size();
      },
      "-");
  std::vector<fm_core::FairCopy> copies;
  for (int k = 0; k < 20; ++k)
    copies.push_back(
        fm_core::fair_copy(players, projectable[(k * 7919) % projectable.size()]->addr));
  report(
      "fair_price: valuation of the copy", reps, floor_ms,
      [&] {
        auto price = fm_core::fair_price_of(copies[next++ % copies.size()], kGameDate);
        return price ? price->pool_size : 0u;
      },
      "-");
  report(
      "fair_price: copy and valuation", reps, floor_ms,
      [&] {
        const Player& p = *projectable[(next++ * 7919) % projectable.size()];
        auto price = fm_core::fair_price_of(fm_core::fair_copy(players, p.addr), kGameDate);
        return price ? price->pool_size : 0u;
      },
      "p99 <= 25 ms");

  report(
      "radar (no filter, 200 rows)", reps, floor_ms,
      [&] { return fm_core::radar(players, {}, kGameDate, nullptr).total; }, "p99 <= 25 ms");

  std::vector<const Player*> targets;
  for (std::size_t i = 0; targets.size() < 50 && i < players.size(); i += players.size() / 50 + 1)
    targets.push_back(&players[i]);
  next = 0;
  report(
      "similar_players (50 targets in turn)", std::max(reps, 50), floor_ms,
      [&] {
        const Player& t = *targets[next++ % targets.size()];
        auto answer = fm_core::similar_players(players, t.addr, {}, kGameDate);
        return answer ? answer->rows.size() : 0u;
      },
      "p99 <= 25 ms");
  return 0;
}
