// contract_edit.cpp — bench_contract_edit: contract preview and apply of 10 edits on a simulated
// game of 200,000 players. Starts fm.exe --generate N, picks 10 players with contracts, then times
// the preview job (attach, class lookup, one scan, one identity index, 10 plans) and the apply
// (its part before the journal lock: attach, scan, index, write handle; and its part under the
// lock: 20 plans, 10 writes with read-back, 10 journal rows), each the best of a few passes, beside
// one plain scan and one identity lookup by decoding every candidate (what a lookup per edit would
// cost). Then the preview of one batch of 25,000 and of 50,000 start edits (one per player, each
// judged against the end the batch sets for that player), where the search for the companion
// date is what grows with the batch. Prints figures; asserts nothing. Run it in a PID namespace of
// its own, as the tests:
//
//   unshare --pid --fork --mount-proc build/bench/bench_contract_edit [PATH/TO/fm.exe] [--players N]
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench_clock.hpp"
#include "bench_simulator.hpp"
#include "fm_core/contracts/contract_apply.hpp"
#include "fm_core/contracts/contract_jobs.hpp"
#include "fm_core/contracts/player_index.hpp"
#include "fm_core/game_link/player_decode.hpp"
#include "fm_core/game_link/rtti.hpp"
#include "fm_core/game_link/scan.hpp"
#include "fm_core/storage/journal_db.hpp"

namespace {

using bench::Clock;
using bench::ms_since;

template <class F>
double best_ms(int passes, F&& run) {
  double best = 1e18;
  for (int i = 0; i < passes; ++i) {
    const auto t0 = Clock::now();
    run();
    best = std::min(best, ms_since(t0));
  }
  return best;
}

// One edit of `field` for each of the first `count` players with a contract and an identity of
// their own; `value` gives the new value from the player's row.
template <class Value>
std::vector<fm_core::ContractEdit> one_edit_per_player(const std::vector<fm_core::Player>& rows,
                                                       const fm_core::IndexedPlayerLookup& all,
                                                       std::size_t count, const char* field,
                                                       Value&& value) {
  std::vector<fm_core::ContractEdit> edits;
  for (const fm_core::Player& p : rows) {
    if (edits.size() == count) break;
    const fm_core::Identity who{p.first_name, p.last_name, p.birth};
    if (!p.wage || !all.find(who)) continue;
    fm_core::ContractEdit edit;
    edit.identity = who;
    edit.field = field;
    edit.value = value(p);
    edits.push_back(std::move(edit));
  }
  return edits;
}

}  // namespace

int main(int argc, char** argv) {
  std::string simulator =
      (std::filesystem::absolute(argv[0]).parent_path().parent_path() / "fm.exe").string();
  unsigned players = 200000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--players" && i + 1 < argc) players = static_cast<unsigned>(std::stoul(argv[++i]));
    else simulator = a;
  }
  auto sim = bench::start_simulator(simulator, players, 0, 300);
  if (!sim) {
    std::fprintf(stderr, "bench_contract_edit: cannot start %s\n", simulator.c_str());
    return 1;
  }

  auto game = fm_core::connect_game();
  auto contract_vtable = game ? fm_core::resolve_contract_vtable(*game)
                              : fm_core::Result<std::uint64_t>(fm_core::fail("not_connected"));
  if (!game || !contract_vtable) {
    std::fprintf(stderr, "bench_contract_edit: cannot attach (run it in its own PID namespace)\n");
    bench::stop(*sim);
    return 1;
  }
  // Ten players with a contract and an identity of their own: one wage edit each.
  const auto candidates = fm_core::find_instances(*game, game->player_vtable);
  fm_core::DecodeCaches caches(*contract_vtable);
  const auto rows = fm_core::decode_players(*game, candidates, caches);
  const fm_core::IndexedPlayerLookup all(rows);
  auto edits = one_edit_per_player(rows, all, 10, "wage", [](const fm_core::Player& p) {
    return nlohmann::json(static_cast<double>(*p.wage) + 1000.0);
  });

  const int passes = 3;
  const double scan_ms = best_ms(passes, [&] {
    (void)fm_core::find_instances(*game, game->player_vtable);
  });
  const double lookup_ms = best_ms(passes, [&] {
    const fm_core::CandidateLookup plain(*game, candidates);
    (void)plain.find(edits.front().identity);
  });
  const double preview_ms = best_ms(passes, [&] {
    (void)fm_core::contract_preview_job(fm_core::system_process_backend(), edits);
  });

  // Big batches of start edits, one per player.
  const auto starts = one_edit_per_player(rows, all, 50000, "start", [](const fm_core::Player&) {
    return nlohmann::json("2000-01-01");
  });
  struct BatchFigure {
    std::size_t edits = 0;
    double ms = 0;
  };
  std::vector<BatchFigure> batches;
  for (const std::size_t count : {std::size_t{25000}, std::size_t{50000}}) {
    if (starts.size() < count) break;
    const std::span<const fm_core::ContractEdit> batch(starts.data(), count);
    batches.push_back({count, best_ms(2, [&] {
                         (void)fm_core::contract_preview_job(fm_core::system_process_backend(),
                                                             batch);
                       })});
  }

  const auto dir = std::filesystem::temp_directory_path() /
                   ("bench-contract-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto journal = fm_core::open_journal(dir / "journal.db");
  double before_lock_ms = 1e18, locked_ms = 1e18;
  std::size_t applied = 0;
  for (int i = 0; journal && i < passes; ++i) {
    // Each pass writes new values (1000 more each time), so nothing is skipped as unchanged.
    for (auto& e : edits) e.value = e.value.get<double>() + 1000.0;
    auto t0 = Clock::now();
    auto attached = fm_core::connect_game();
    auto cv = fm_core::resolve_contract_vtable(*attached);
    const auto index =
        fm_core::index_players(*attached, fm_core::find_instances(*attached, attached->player_vtable));
    auto writer = fm_core::open_write_handle(*attached);
    before_lock_ms = std::min(before_lock_ms, ms_since(t0));
    if (!writer || !cv) break;
    t0 = Clock::now();
    const fm_core::ContractGame view{*attached, index, attached->player_vtable, *cv};
    const fm_core::ApplyContext ctx{*journal, "bench", static_cast<std::uint32_t>(::getpid())};
    const auto result = fm_core::apply_contract_edits(ctx, view, *writer, edits);
    locked_ms = std::min(locked_ms, ms_since(t0));
    applied = result.applied.size();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  std::printf("contract edits on a simulated game of %u players (%zu candidates), best of %d\n",
              players, candidates.size(), passes);
  std::printf("  scan alone                              %9.1f ms\n", scan_ms);
  std::printf("  one lookup by decoding every candidate  %9.1f ms  (x2 per edit without an index)\n",
              lookup_ms);
  std::printf("  contract_preview, %2zu edits             %9.1f ms\n", edits.size(), preview_ms);
  for (const BatchFigure& b : batches)
    std::printf("  contract_preview, %zu start edits   %9.1f ms  (best of 2)\n", b.edits, b.ms);
  std::printf("  contract_apply, %2zu edits (%zu applied)\n", edits.size(), applied);
  std::printf("    before the journal lock               %9.1f ms  (attach, scan, index, write handle)\n",
              before_lock_ms);
  std::printf("    under the journal lock                %9.1f ms  (plans, writes, read-backs, rows)\n",
              locked_ms);
  bench::stop(*sim);
  return 0;
}
