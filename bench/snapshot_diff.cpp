// bench/snapshot_diff.cpp — times the snapshot comparison on two generated snapshots of 200,000
// players each (about 3% changed, 0.5% added, 0.5% removed, a few hundred stored twice) in a
// temporary snapshots.db: the first page of each tab as `snapshot_diff` answers it (comparison,
// filter, sort, page JSON), the pages after the first through the kept comparison, and the
// export's CSV text and file. Prints figures only; it asserts
// nothing. Usage: bench_snapshot_diff [players] [repetitions]
#include "fm_core/storage/snapshot_diff.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fm_core/search/snapshot_diff_csv.hpp"
#include "fm_core/storage/snapshot_store.hpp"

#include "bench_clock.hpp"
#include "bench_players.hpp"

namespace {

using fm_core::Player;
using bench::Clock;
using bench::ms_since;
using bench::Draw;

// The generator is taken by reference, so a second call carries on the random sequence and gives
// other players instead of repeating the first list. evolve() relies on this for its new players.
std::vector<Player> generate_players(std::size_t count, std::mt19937_64& rng) {
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Draw draw{rng};
  auto word = [&](int parts) { return bench::syllable_word(draw, parts); };
  const std::vector<std::string> clubs = bench::club_names(draw);
  std::vector<Player> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Player p;
    p.first_name = word(uniform(1, 3));
    p.last_name = word(uniform(2, 4));
    // Days stop at 28 so that each month gives a valid date; the text takes 10 characters and its
    // terminator.
    char birth[16];
    std::snprintf(birth, sizeof birth, "%04d-%02d-%02d", uniform(1985, 2011), uniform(1, 12),
                  uniform(1, 28));
    p.birth = birth;
    // One player in ten, the draw of 0, is left without a club.
    if (uniform(0, 9) > 0) p.club = clubs[uniform(0, clubs.size() - 1)];
    // ca and est_value are set for each player here, and evolve() dereferences both without a
    // check.
    p.ca = uniform(40, 190);
    // pa is never below ca: a ca of 150 with a draw of 90 gives a pa of 150.
    p.pa = std::max<int>(*p.ca, uniform(60, 200));
    p.est_value = uniform(10'000, 50'000'000);
    for (std::size_t a = 0; a < fm_core::kAttributeCount; ++a) {
      p.attrs.push_back(static_cast<std::uint8_t>(uniform(1, 20)));
    }
    // Two of the hidden values are drawn; the others, and all of the personality, are the same for
    // each player and so never differ between the snapshots.
    p.hidden = {static_cast<std::uint8_t>(uniform(1, 20)),
                static_cast<std::uint8_t>(uniform(1, 20)),
                10,
                11,
                12,
                13,
                14};
    p.personality = {10, 11, 12, 13, 14, 15, 16, 5};
    out.push_back(std::move(p));
  }
  // A few hundred identities stored twice.
  for (std::size_t i = 0; i < count / 500; ++i) out[count - 1 - i] = out[i * 7];
  // The copies overwrite entries at the end, so the size stays at count. With 200000 players,
  // entries 199600 to 199999 now repeat entries 0, 7, 14 and so on up to 2793; the two ranges
  // don't meet, so no copy is made from a copy.
  return out;
}

// The second snapshot: most players unchanged, a few percent grown, some left, some new.
std::vector<Player> evolve(const std::vector<Player>& before, std::mt19937_64& rng) {
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<Player> after;
  after.reserve(before.size());
  for (const Player& p : before) {
    // One roll out of 1000 decides the player's fate: 0 to 4 removed (0.5%), 5 to 34 changed (3%),
    // and within those 5 to 9 also moved to another club. The two entries of an identity stored
    // twice roll separately, so they can part ways here.
    const int roll = uniform(0, 999);
    if (roll < 5) continue;  // removed
    Player q = p;
    if (roll < 35) {  // changed
      // Both draws can land on the old value, a shift of 0 or the same attribute number, so a
      // player in this band may come out unchanged.
      q.ca = *q.ca + uniform(-3, 6);
      q.attrs[uniform(0, fm_core::kAttributeCount - 1)] = static_cast<std::uint8_t>(uniform(1, 20));
      if (roll < 10) q.club = "FC Moved";
    }
    // Applies to each player who stays, changed or not, so the comparison has to pass over a great
    // many rows that differ in value alone. The lowest starting value is 10000, so the result
    // stays at 9000 or above.
    q.est_value = *q.est_value + uniform(-1000, 1000);  // value-only changes are not listed
    after.push_back(std::move(q));
  }
  // A two-hundredth of the list is 0.5%: 1000 new players for 200000. The same function makes
  // them, so 2 of those 1000 are themselves stored twice.
  std::vector<Player> fresh = generate_players(before.size() / 200, rng);
  for (auto& p : fresh) after.push_back(std::move(p));
  return after;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t players = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200'000;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 3;
  // The process id keeps the directories of two runs at the same time apart.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tallowick-bench-diff-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  // A fixed seed lets repeated runs of one build compare the same snapshots. Both lists draw from
  // this one generator, so the order of the next two calls is part of what fixes the data.
  std::mt19937_64 rng(2027);
  const std::vector<Player> before = generate_players(players, rng);
  const std::vector<Player> after = evolve(before, rng);
  auto db = fm_core::open_snapshot_store(dir / "snapshots.db");
  if (!db) {
    std::fprintf(stderr, "open failed: %s\n", db.error().code.c_str());
    return 1;
  }
  // One figure covers both inserts; generating the players is already done.
  auto t0 = Clock::now();
  auto a = fm_core::insert_snapshot(db->get(), before, "a", "2027-07-01", "27.0.1", 1, false);
  auto b = fm_core::insert_snapshot(db->get(), after, "b", "2027-08-01", "27.0.1", 2, false);
  if (!a || !b) {
    std::fprintf(stderr, "insert failed\n");
    return 1;
  }
  std::printf("snapshots: %zu and %zu players stored in %.0f ms\n", before.size(), after.size(),
              ms_since(t0));

  for (const char* tab : {"changed", "added", "removed", "ambiguous"}) {
    fm_core::DiffQuery q;
    q.tab = tab;
    q.sort = "ca_delta";
    q.desc = true;
    q.limit = 50;
    std::vector<double> times;
    std::size_t total = 0;
    // The full comparison is run again in each repetition, with no cache, so each time is that of
    // a first page.
    for (int r = 0; r < reps; ++r) {
      const auto start = Clock::now();
      auto result = fm_core::diff_snapshots(db->get(), a->id, b->id, q);
      if (!result) {
        std::fprintf(stderr, "diff failed: %s\n", result.error().code.c_str());
        return 1;
      }
      nlohmann::ordered_json page = nlohmann::ordered_json::array();
      // The rows are cut to the page here, and the size of the whole list is reported as the tab's
      // total. A tab with fewer than 50 rows gives a shorter page.
      for (std::size_t i = 0; i < std::min<std::size_t>(50, result->rows.size()); ++i) {
        page.push_back(fm_core::diff_row_json(result->rows[i]));
      }
      // The text is not used further; writing it out belongs to the measured answer, so it happens
      // before the clock is read.
      const std::string text = page.dump();
      times.push_back(ms_since(start));
      total = result->rows.size();
    }
    // With the default 3 repetitions the median is element 1, the middle one, and front() is the
    // fastest.
    std::sort(times.begin(), times.end());
    std::printf("snapshot_diff tab %-9s rows %7zu  first page: median %7.1f ms  best %7.1f ms\n",
                tab, total, times[times.size() / 2], times.front());
  }

  {
    fm_core::DiffQuery q;
    q.tab = "changed";
    std::vector<double> times;
    std::size_t rows = 0;
    for (int r = 0; r < reps; ++r) {
      const auto start = Clock::now();
      // The export's time also starts from a fresh comparison, then adds the CSV text and the
      // file.
      auto result = fm_core::diff_snapshots(db->get(), a->id, b->id, q);
      if (!result) return 1;
      const std::string text = fm_core::diff_csv_text(result->rows, false);
      // Written below the temporary directory, so the clean-up at the end removes the exports as
      // well.
      auto path = fm_core::write_diff_csv(dir / "exports", text, 1814432703);
      if (!path) return 1;
      times.push_back(ms_since(start));
      rows = result->rows.size();
    }
    std::sort(times.begin(), times.end());
    std::printf("snapshot_diff_export tab changed rows %zu: median %7.1f ms  best %7.1f ms\n", rows,
                times[times.size() / 2], times.front());
  }

  {  // Paging as the command pages: the first page keeps the comparison, the next ones reuse it.
    // Declared outside the loop so that it outlives each page. Only the offset changes from page
    // to page; the snapshots, tab and sort stay the same, which is what lets later pages use the
    // comparison kept by the first.
    fm_core::DiffCache cache;
    fm_core::DiffQuery q;
    q.tab = "changed";
    q.sort = "ca_delta";
    q.desc = true;
    q.limit = 50;
    std::vector<double> later;
    double first = 0;
    for (int page = 0; page < 8; ++page) {
      // Eight pages, at offsets 0, 50 and so on up to 350.
      q.offset = static_cast<std::uint64_t>(page) * 50;
      const auto start = Clock::now();
      auto result = cache.diff(db->get(), a->id, b->id, q);
      if (!result) return 1;
      nlohmann::ordered_json rows = nlohmann::ordered_json::array();
      // The offset indexes the tab's whole list. With 360 rows the page at 350 would hold ten, and
      // an offset past the end gives an empty array.
      for (std::size_t i = q.offset; i < std::min<std::size_t>(q.offset + 50, (*result)->rows.size()); ++i)
        rows.push_back(fm_core::diff_row_json((*result)->rows[i]));
      const std::string text = rows.dump();
      (page == 0 ? first : later.emplace_back()) = ms_since(start);
    }
    // Page 0 went into `first`, as it pays for the comparison; `later` holds the seven others, so
    // its median is element 3 and back() is the slowest.
    std::sort(later.begin(), later.end());
    std::printf("snapshot_diff paged, tab changed: first page %7.1f ms, next %zu pages median %5.1f ms"
                "  max %5.1f ms\n",
                first, later.size(), later[later.size() / 2], later.back());
  }

  {  // Where the time goes: loading one side alone.
    // Loads snapshot a alone, once, to show how much of a comparison goes into reading. A failed
    // load prints 0 identities and doesn't end the run.
    const auto start = Clock::now();
    auto loaded = fm_core::load_snapshot_players(db->get(), a->id, a->players);
    std::printf("load_snapshot_players of a: %.1f ms (%zu identities)\n", ms_since(start),
                loaded ? loaded->size() : 0);
  }
  // The database is let go before the directory that holds its file is deleted.
  db->reset();
  std::filesystem::remove_all(dir);
  return 0;
}
