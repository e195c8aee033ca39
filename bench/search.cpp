// bench/search.cpp — times the search over a generated list of 200,000 plausible players: the
// index build once, then for a table of typical queries the median and 99th percentile of
// `run_query` with the prebuilt index, next to the floor (one bare pass over the rows). Prints
// figures only; it asserts nothing. Usage: bench_search [players] [repetitions]
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fm_core/search/query.hpp"

#include "bench_clock.hpp"
#include "bench_players.hpp"

namespace {

using fm_core::Player;
using bench::Clock;
using bench::ms_since;
using bench::generate_players;

// Times are in milliseconds; total is the match count the query itself reported.
struct Timing {
  double median;
  double p99;
  std::size_t total;
};

// Times the query alone: it is already parsed and the index already built when this is called.
// Each result is still alive when its time is taken, so freeing it is not counted.
Timing time_query(const std::vector<Player>& players, const fm_core::SearchIndex& index,
                  const fm_core::Query& q, int repetitions) {
  std::vector<double> times;
  std::size_t total = fm_core::run_query(players, index, q).total;  // warm-up, untimed
  for (int r = 0; r < repetitions; ++r) {
    const auto start = Clock::now();
    const auto result = fm_core::run_query(players, index, q);
    times.push_back(ms_since(start));
    total = result.total;
  }
  std::sort(times.begin(), times.end());
  // Picks from the sorted times by truncating f * size, capped at the last element. With 100
  // repetitions at(0.5) is times[50], the 51st smallest, and at(0.99) is times[99], which is the
  // slowest run; with 1000 repetitions at(0.99) is times[990], which leaves nine slower runs out.
  const auto at = [&](double f) { return times[std::min(times.size() - 1, static_cast<std::size_t>(f * times.size()))]; };
  return {at(0.5), at(0.99), total};
}

}  // namespace

int main(int argc, char** argv) {
  // The query table has offsets up to 190000, which fall inside the list at the default count.
  // With a smaller count those rows no longer time a deep page, so their figures can't be compared
  // with a default run.
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200'000;
  const int repetitions = argc > 2 ? std::atoi(argv[2]) : 100;

  // This one variable is restarted for the generation, for each floor pass and for the final full
  // copy, so each figure has to be read before the next restart.
  auto start = Clock::now();
  const std::vector<Player> players = generate_players(count);
  std::printf("generated %zu players in %.0f ms\n", players.size(), ms_since(start));
  // Wall time and processor time of all threads (the second is steadier on a busy machine).
  auto timed_build = [&](const char* label) {
    // Both clocks are read just before the build and again while printing, before the index is
    // handed back. A build that keeps four threads busy for 50 ms would show about 50 ms wall and
    // 200 ms processor.
    const auto wall = Clock::now();
    const std::clock_t cpu = std::clock();
    fm_core::SearchIndex built = fm_core::build_search_index(players);
    std::printf("index build (%s): %.1f ms wall, %.1f ms processor\n", label, ms_since(wall),
                1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC);
    return built;
  };
  // The result is dropped here, so this index is freed before the second build begins and its
  // memory can be used again. The second index is the one the queries run on.
  timed_build("first, memory still untouched");
  const fm_core::SearchIndex index = timed_build("again");

  // The floor: one bare pass over the rows, reading one field of each.
  std::vector<double> floor_times;
  // The sum is printed, if only its last digit, so that the compiler can't drop the loop as having
  // no effect.
  unsigned long long sink = 0;
  for (int r = 0; r < repetitions; ++r) {
    start = Clock::now();
    // Touches each row once and does nearly no work on it, which gives the cost of walking the
    // list without an index.
    for (const Player& p : players) sink += p.ca.value_or(0) + p.first_name.size();
    floor_times.push_back(ms_since(start));
  }
  // Sorted for the median, which is element size / 2: index 50 of 100.
  std::sort(floor_times.begin(), floor_times.end());
  std::printf("floor (one pass over the rows): median %.2f ms  [%llu]\n\n",
              floor_times[floor_times.size() / 2], sink % 10);

  const std::pair<const char*, const char*> table[] = {
      {"all players, name order", R"({})"},
      {"all players, name order, desc", R"({"desc": true})"},
      {"name contains 'ka'", R"({"text": "ka"})"},
      {"name contains 'çağ'", R"({"text": "ÇAĞ"})"},
      {"name contains 'zzzz' (none)", R"({"text": "zzzz"})"},
      {"age 18..23, ref date", R"({"min_age": 18, "max_age": 23, "ref_date": "2027-07-01"})"},
      {"ca >= 150, pa >= 170", R"({"min_ca": 150, "min_pa": 170})"},
      {"positions ST>=15 or AM(C)>=15", R"q({"position_min": [{"code": "ST", "min": 15}, {"code": "AM(C)", "min": 15}], "position_mode": "any"})q"},
      {"attrs pace>=15, finishing 12..20", R"({"attrs": [{"name": "pace", "min": 15}, {"name": "finishing", "min": 12}]})"},
      {"contract end 2027", R"({"end_from": "2027-01-01", "end_to": "2027-12-31"})"},
      {"team contains 'fc ka'", R"({"team": "fc ka"})"},
      {"free agents", R"({"free_agents_only": true})"},
      {"wage 5k..50k, release has", R"({"wage_min": 5000, "wage_max": 50000, "release": "has"})"},
      {"typical grid (age, ca, sort ca desc)", R"({"max_age": 24, "min_ca": 100, "sort_by": "ca", "desc": true})"},
      {"sort ca desc", R"({"sort_by": "ca", "desc": true})"},
      {"sort pa", R"({"sort_by": "pa"})"},
      {"sort age", R"({"sort_by": "age"})"},
      {"sort team", R"({"sort_by": "team"})"},
      {"sort team desc", R"({"sort_by": "team", "desc": true})"},
      {"sort nation", R"({"sort_by": "nation"})"},
      {"sort positions", R"({"sort_by": "positions"})"},
      {"sort wage desc", R"({"sort_by": "wage", "desc": true})"},
      {"sort est_value desc", R"({"sort_by": "est_value", "desc": true})"},
      {"sort release_fee", R"({"sort_by": "release_fee"})"},
      {"sort contract_end", R"({"sort_by": "contract_end"})"},
      {"sort contract_start desc", R"({"sort_by": "contract_start", "desc": true})"},
      {"sort pace desc", R"({"sort_by": "pace", "desc": true})"},
      {"sort consistency", R"({"sort_by": "consistency"})"},
      {"deep offset 150000, name order", R"({"offset": 150000})"},
      {"deep offset 190000, team desc", R"({"offset": 190000, "sort_by": "team", "desc": true})"},
      {"page of 5000 at offset 100000", R"({"offset": 100000, "limit": 5000, "sort_by": "age"})"},
  };

  std::printf("%-42s %10s %10s %9s\n", "query", "median ms", "p99 ms", "matches");
  double worst_median = 0;
  double worst_p99 = 0;
  for (const auto& [label, text] : table) {
    // Parsed once per row of the table, outside the timing. A query that doesn't parse is reported
    // and skipped, so it leaves the worst figures below untouched.
    const auto q = fm_core::parse_query_text(text);
    if (!q) {
      std::printf("%-42s bad query: %s\n", label, q.error().text().c_str());
      continue;
    }
    const Timing t = time_query(players, index, *q, repetitions);
    // The two maxima are kept separately, so the worst median and the worst p99 may come from
    // different queries. They are printed beside the target and not compared with it.
    worst_median = std::max(worst_median, t.median);
    worst_p99 = std::max(worst_p99, t.p99);
    std::printf("%-42s %10.2f %10.2f %9zu\n", label, t.median, t.p99, t.total);
  }
  std::printf("\nworst median %.2f ms, worst p99 %.2f ms (target: median <= 10, p99 <= 25)\n",
              worst_median, worst_p99);

  // A single run with no warm-up, unlike the table above. The figure includes building the
  // returned list but not freeing it, as the list lives until main ends.
  start = Clock::now();
  const auto all = fm_core::run_query_all(players, index, fm_core::Query{});
  std::printf("run_query_all, every player copied: %.1f ms (%zu rows)\n", ms_since(start), all.size());
  return 0;
}
