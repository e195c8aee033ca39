// bench/export.cpp — times the export writers and the edit-pack import over a generated list:
// the CSV table and the edit pack of every player with every column (text built in memory, then
// the whole export_query with its file write), and the import of a pack at its 5000-item limit
// against the full list, which runs under the Store lock on the UI thread. Prints figures only.
// Usage: bench_export [players] [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_core/search/edit_pack.hpp"
#include "fm_core/search/export.hpp"

#include "bench_clock.hpp"

namespace {

using fm_core::Player;
using bench::Clock;
using bench::ms_since;

// The generator starts from a fixed seed, so repeated runs of one build with the same count time
// the same list. All draws share one sequence, so adding or moving a draw changes every value
// drawn after it.
std::vector<Player> generate_players(std::size_t count) {
  std::mt19937_64 rng(2027);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<Player> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Player p;
    p.addr = 0x10000000 + i * 0x1000;
    p.first_name = "Çağlar" + std::to_string(i % 977);
    p.last_name = "Name" + std::to_string(i);
    // Months run from 01 to 09 and days from 10 to 19, so the text is a valid, zero-padded date
    // without any formatting step.
    p.birth = std::to_string(uniform(1985, 2010)) + "-0" + std::to_string(uniform(1, 9)) + "-1" +
              std::to_string(uniform(0, 9));
    p.birth_year = static_cast<std::uint16_t>(std::stoi(p.birth.substr(0, 4)));
    for (std::size_t a = 0; a < fm_core::kAttributeCount; ++a)
      p.attrs.push_back(static_cast<std::uint8_t>(uniform(1, 20)));
    // Players 0, 9, 18 and so on get no club, so the writers also meet rows with that field left
    // at its default.
    if (i % 9) p.club = "FC Club " + std::to_string(i % 3000);
    p.nation_code = "TUR";
    for (std::size_t k = 0; k < fm_core::kPositionCount; ++k)
      p.positions.push_back(static_cast<std::uint8_t>(uniform(0, 20)));
    p.ca = static_cast<std::uint8_t>(uniform(40, 190));
    // The lower bound is the ca just drawn, so pa is never below it: a ca of 190 leaves 190 to
    // 200.
    p.pa = static_cast<std::uint8_t>(uniform(*p.ca, 200));
    p.contract_end = "2028-06-30";
    p.contract_start = "2024-07-01";
    if (i % 5) p.wage = static_cast<std::uint64_t>(uniform(1, 300)) * 1000;
    // Every third player keeps the default fee, while the others may still draw 0.
    if (i % 3) p.release_fee = static_cast<std::uint64_t>(uniform(0, 90)) * 1000000;
    p.est_value = static_cast<std::uint64_t>(uniform(1, 500)) * 100000;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> every_column() {
  std::vector<std::string> columns = {"team",      "nationality", "positions", "ca",
                                      "pa",        "contract_end", "wage",     "release_fee",
                                      "est_value", "contract_start"};
  for (const auto& row : fm_core::ATTRIBUTE_TABLE) columns.emplace_back(row.name);
  for (std::string_view name : fm_core::EXTRA_VALUE_NAMES) columns.emplace_back(name);
  return columns;
}

// Times each call of run whole, including whatever it builds and frees inside. Its return value
// fills the last column, and only the last repetition's value is printed.
template <class F>
void report(const char* what, int reps, F run) {
  std::vector<double> times;
  std::size_t bytes = 0;
  for (int r = 0; r < reps; ++r) {
    const auto start = Clock::now();
    bytes = run();
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  // After the sort, the middle index gives the median: 5 runs take the third smallest, and 4 runs
  // also take the third, the upper of the two middle ones.
  std::printf("%-34s median %9.1f ms   max %9.1f ms   %10zu bytes\n", what, times[times.size() / 2],
              times.back(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200000;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::vector<Player> players = generate_players(count);
  const std::vector<std::string> columns = every_column();
  fm_core::Query query;
  query.ref_date = "2027-01-15";
  std::printf("%zu players, %zu columns, %d repetitions\n", count, columns.size(), reps);

  // Gathered once outside the timing, so the two text figures cover building the text alone, while
  // export_query below starts from the full player list.
  const std::vector<Player> rows = fm_core::run_query_all(players, query);
  report("csv_text (all columns)", reps,
         [&] { return fm_core::csv_text(rows, query, columns, "tr").size(); });
  report("edit_pack_text (all columns)", reps,
         [&] { return fm_core::edit_pack_text(rows, columns).size(); });

  const auto dir = std::filesystem::temp_directory_path() / "bench_export";
  report("export_query csv (gather + write)", reps, [&] {
    auto written = fm_core::export_query(players, query, columns, fm_core::ExportFormat::Csv, "en",
                                         dir, 0);
    // A failed export counts as 0, so a zero in the last column means the final repetition wrote
    // nothing.
    return written ? std::filesystem::file_size(written->path) : 0;
  });
  std::filesystem::remove_all(dir);

  // A pack of 5000 items: 100 players with 50 values each, half of them changed.
  std::vector<std::string> pack_columns = {"ca", "pa", "left_foot"};
  for (const auto& row : fm_core::ATTRIBUTE_TABLE) pack_columns.emplace_back(row.name);
  // The cap keeps the range valid when the list has fewer than 100 rows; the pack is then smaller.
  const std::vector<Player> sample(rows.begin(), rows.begin() + std::min<std::size_t>(100, rows.size()));
  auto pack = nlohmann::json::parse(fm_core::edit_pack_text(sample, pack_columns));
  // Both loops work by reference, so the edits land in the parsed pack itself. A 19 becomes 20,
  // while a 20, a larger ca or pa, and any value that is not a number stay as exported.
  for (auto& entry : pack["players"])
    for (auto& [name, value] : entry["attrs"].items())
      if (value.is_number() && value.get<int>() < 20) value = value.get<int>() + 1;
  const std::string text = pack.dump(2);
  report("import_edit_pack (5000 items)", reps, [&] {
    // Each repetition imports the same text, serialised once beforehand, so neither the edits nor
    // the dump are timed. The result is a count of staged entries, or 0 when the import fails.
    auto imported = fm_core::import_edit_pack(players, text);
    return imported ? imported->staged.size() : 0;
  });
  return 0;
}
