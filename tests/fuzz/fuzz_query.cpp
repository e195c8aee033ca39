// fuzz_query.cpp — feeds arbitrary bytes to the reader of the search argument as JSON text, and
// every query it accepts to the engine over a small list with ties, missing values and
// non-ASCII texts. Any crash, sanitizer report or broken invariant is a finding.
// Run: build-fuzz/fuzz/fuzz_query -max_total_time=60 tests/fuzz/seeds_query
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fm_core/search/query.hpp"

namespace {

std::vector<fm_core::Player> small_list() {
  const char* names[][2] = {{"Çağlar", "Söyüncü"}, {"ΣΟΦΟΣ", "Παπαδόπουλος"}, {"Ann", "Zeta"},
                            {"Bob", "Zeta"}, {"Bob", "Zeta"}, {"dan", "de Vries"}};
  std::vector<fm_core::Player> out;
  for (std::size_t i = 0; i < 24; ++i) {
    fm_core::Player p;
    p.addr = i;
    p.first_name = names[i % 6][0];
    p.last_name = names[i % 6][1];
    p.birth = i % 5 ? "2000-0" + std::to_string(1 + i % 9) + "-15" : "bad";
    p.birth_year = static_cast<std::uint16_t>(1990 + i % 7);
    p.attrs.assign(i % 7 ? fm_core::kAttributeCount : 3, static_cast<std::uint8_t>(i % 21));
    if (i % 4) p.club = i % 3 ? "Arsenal" : "Ölçek";
    if (i % 3) p.nation_code = "ENG";
    if (i % 5) p.positions.assign(fm_core::kPositionCount, static_cast<std::uint8_t>(i % 21));
    if (i % 6) p.ca = static_cast<std::uint8_t>(i * 9);
    if (i % 7) p.pa = static_cast<std::uint8_t>(i * 8);
    if (i % 2) p.contract_end = i % 3 ? "2027-06-30" : "1900-01-01";
    if (i % 3) p.wage = i % 4 * 1000;
    if (i % 2) p.release_fee = i % 3;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<fm_core::Player> players = small_list();
  static const fm_core::SearchIndex index = fm_core::build_search_index(players);
  const auto query = fm_core::parse_query_text(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!query) return 0;
  const fm_core::QueryResult result = fm_core::run_query(players, index, *query);
  if (result.total > players.size() || result.rows.size() > result.total) __builtin_trap();
  if (result.rows.size() > query->limit.value_or(fm_core::kDefaultPageSize)) __builtin_trap();
  const auto all = fm_core::run_query_all(players, index, *query);
  if (all.size() != result.total) __builtin_trap();
  return 0;
}
