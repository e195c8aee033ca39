// edit.cpp — bench_edit: attribute editing against a simulated game of 200,000 players with
// 2 GiB of other memory (fm.exe --generate 200000 --pad-mib 2048). Times, each with its phases:
// the scan and the identity index alone (three passes); the preview of one edit; an apply of
// 5,000 single edits on 5,000 players; an apply of 1,000 CA groups; the undo of the 5,000
// single entries; the undo of the newest 499 of 500 CA rows of one player whose PA the game
// lowered, with its refusals; a bulk plan over the 200,000 players that stages 5,000 edits; and
// the listing of a journal of 20,000 rows. The benchmark attaches only to the simulator it started (its
// process list holds that one process), so other fm.exe processes on the machine do not
// matter. Prints figures; asserts nothing.
//
//   bench_edit [PATH/TO/fm.exe] [--players N] [--pad-mib M]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_clock.hpp"
#include "bench_simulator.hpp"
#include "fm_core/common/sqlite.hpp"
#include "fm_core/editing/apply.hpp"
#include "fm_core/editing/bulk_plan.hpp"
#include "fm_core/editing/edit_target.hpp"
#include "fm_core/editing/guarded_write.hpp"
#include "fm_core/editing/identity_index.hpp"
#include "fm_core/editing/journal_entry.hpp"
#include "fm_core/editing/preview.hpp"
#include "fm_core/editing/rollback.hpp"
#include "fm_core/game_link/player_decode.hpp"
#include "fm_core/game_link/scan.hpp"

namespace {

using bench::Clock;
using bench::ms_since;
using bench::stop;

struct Options {
  std::string simulator = "build/fm.exe";
  unsigned players = 200000;
  unsigned pad_mib = 2048;
};

// The system backend with a process list that holds only the simulator this run started.
class OneProcessBackend final : public fm_core::ProcessBackend {
 public:
  explicit OneProcessBackend(std::uint32_t pid) : pid_(pid) {}
  fm_core::Result<std::vector<fm_core::ProcessEntry>> list_processes() override {
    auto all = inner_.list_processes();
    if (!all) return all;
    std::vector<fm_core::ProcessEntry> mine;
    for (auto& p : *all)
      if (p.pid == pid_) mine.push_back(std::move(p));
    return mine;
  }
  fm_core::Result<std::vector<fm_core::ModuleEntry>> list_modules(std::uint32_t pid) override {
    return inner_.list_modules(pid);
  }
  fm_core::Result<std::unique_ptr<fm_core::ProcessHandle>> open_process(
      std::uint32_t pid, fm_core::ProcessAccess access) override {
    return inner_.open_process(pid, access);
  }

 private:
  fm_core::ProcessBackend& inner_ = fm_core::system_process_backend();
  std::uint32_t pid_;
};

void print_phases(const char* what, double total, const fm_core::ApplyPhases& p,
                  const fm_core::ApplyReport& r) {
  const double other =
      total - p.scan_ms - p.index_ms - p.plan_ms - p.write_plan_ms - p.writes_ms - p.journal_ms;
  std::printf("%-34s %9.1f ms  (scan %.1f, identity index %.1f, plan %.1f, write plan %.1f, "
              "writes %.1f, journal %.1f, other %.1f; applied %zu, skipped %zu, failed %zu)\n",
              what, total, p.scan_ms, p.index_ms, p.plan_ms, p.write_plan_ms, p.writes_ms,
              p.journal_ms, other, r.applied.size(), r.skipped.size(), r.failed.size());
}

fm_core::Edit edit_for(const fm_core::Player& p) {
  fm_core::Edit e;
  e.first_name = p.first_name;
  e.last_name = p.last_name;
  e.birth = p.birth;
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--players" && i + 1 < argc)
      o.players = static_cast<unsigned>(std::stoul(argv[++i]));
    else if (a == "--pad-mib" && i + 1 < argc)
      o.pad_mib = static_cast<unsigned>(std::stoul(argv[++i]));
    else
      o.simulator = a;
  }
  auto t0 = Clock::now();
  auto sim = bench::start_simulator(o.simulator, o.players, o.pad_mib, 300);
  if (!sim) {
    std::fprintf(stderr, "bench_edit: cannot start %s\n", o.simulator.c_str());
    return 1;
  }
  std::printf("simulator: %u players, %u MiB other memory, ready in %.0f ms\n", o.players,
              o.pad_mib, ms_since(t0));
  OneProcessBackend backend(static_cast<std::uint32_t>(sim->pid));
  const auto dir = std::filesystem::temp_directory_path() /
                   ("bench_edit_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto journal = fm_core::open_journal(dir / "journal.db");
  if (!journal) {
    std::fprintf(stderr, "bench_edit: %s\n", journal.error().text().c_str());
    stop(*sim);
    return 1;
  }

  // The players, decoded once, each identity kept only when it is unique.
  std::vector<fm_core::Player> rows;
  {
    auto conn = fm_core::connect_game(backend);
    if (!conn) {
      std::fprintf(stderr, "bench_edit: %s\n", conn.error().text().c_str());
      stop(*sim);
      return 1;
    }
    const auto candidates = fm_core::find_instances(*conn, conn->player_vtable);
    fm_core::DecodeCaches caches;
    rows = fm_core::decode_players(*conn, candidates, caches);
    // The scan and the identity reads alone, as every apply, preview and undo makes them.
    double scans[3], indexes[3];
    for (int pass = 0; pass < 3; ++pass) {
      t0 = Clock::now();
      const auto again = fm_core::find_instances(*conn, conn->player_vtable);
      scans[pass] = ms_since(t0);
      t0 = Clock::now();
      (void)fm_core::build_identity_index(*conn, again);
      indexes[pass] = ms_since(t0);
    }
    std::printf("%-34s %9.1f ms  (passes %.1f, %.1f, %.1f; identity index %.1f, %.1f, %.1f)\n",
                "scan alone, best of 3", std::min({scans[0], scans[1], scans[2]}), scans[0],
                scans[1], scans[2], indexes[0], indexes[1], indexes[2]);
  }
  std::unordered_map<std::string, int> seen;
  auto key = [](const fm_core::Player& p) { return p.first_name + '\x1f' + p.last_name + '\x1f' + p.birth; };
  for (const auto& p : rows) ++seen[key(p)];
  std::vector<const fm_core::Player*> unique;
  for (const auto& p : rows)
    if (seen[key(p)] == 1 && p.attrs.size() == fm_core::kAttributeCount && p.ca && p.pa &&
        *p.ca > 1 && *p.ca < 199)
      unique.push_back(&p);
  if (unique.size() < 6000) {
    std::fprintf(stderr, "bench_edit: too few players (%zu)\n", unique.size());
    stop(*sim);
    return 1;
  }

  // Preview of one edit.
  fm_core::Edit one = edit_for(*unique[0]);
  one.attr = "finishing";
  one.display = unique[0]->attrs[2] == 20 ? 19 : unique[0]->attrs[2] + 1;
  t0 = Clock::now();
  auto preview = fm_core::preview_apply_edits(backend, std::vector{one}, {}, nullptr);
  std::printf("%-34s %9.1f ms  (%s)\n", "preview of one edit", ms_since(t0),
              preview ? "ok" : preview.error().text().c_str());

  // 5,000 single edits on 5,000 players.
  std::vector<fm_core::Edit> singles;
  for (std::size_t i = 0; i < 5000; ++i) {
    fm_core::Edit e = edit_for(*unique[i]);
    e.attr = "finishing";
    e.display = unique[i]->attrs[2] == 20 ? 19 : unique[i]->attrs[2] + 1;
    singles.push_back(std::move(e));
  }
  fm_core::ApplyPhases phases;
  t0 = Clock::now();
  auto applied = fm_core::apply_with_journal(backend, *journal, "bench", singles, {}, nullptr,
                                             &phases);
  const double singles_ms = ms_since(t0);
  if (!applied) {
    std::fprintf(stderr, "bench_edit: %s\n", applied.error().text().c_str());
    stop(*sim);
    return 1;
  }
  print_phases("apply of 5,000 single edits", singles_ms, phases, *applied);
  std::vector<std::int64_t> single_ids;
  for (const auto& a : applied->applied) single_ids.push_back(a.journal_id);

  // 1,000 CA groups on 1,000 other players.
  std::vector<fm_core::Edit> groups;
  for (std::size_t i = 5000; i < 6000; ++i) {
    fm_core::Edit e = edit_for(*unique[i]);
    e.kind = fm_core::EditKind::Ca;
    e.value = *unique[i]->ca + 1;
    groups.push_back(std::move(e));
  }
  phases = {};
  t0 = Clock::now();
  auto grouped = fm_core::apply_with_journal(backend, *journal, "bench", groups, {}, nullptr,
                                             &phases);
  if (grouped) print_phases("apply of 1,000 CA groups", ms_since(t0), phases, *grouped);

  // Undo of the 5,000 single entries.
  t0 = Clock::now();
  auto undone = fm_core::undo_with_journal(backend, *journal, single_ids);
  if (undone)
    std::printf("%-34s %9.1f ms  (restored %zu, conflicts %zu, failed %zu)\n",
                "undo of 5,000 entries", ms_since(t0), undone->restored.size(),
                undone->conflicts.size(), undone->failed.size());

  // 500 CA rows on one player, alternately 90 and 80, then the game lowering his PA to 60: the
  // undo of the newest 499 refuses about half of them, each reason naming the rows below it.
  {
    auto conn = fm_core::connect_game(backend);
    const fm_core::Player* who = nullptr;
    for (std::size_t i = 6000; i < unique.size() && !who; ++i)
      if (*unique[i]->pa >= 90 && *unique[i]->ca != 80 && *unique[i]->ca != 90) who = unique[i];
    std::optional<fm_core::MemoryWriter> writer;
    if (conn)
      if (auto w = fm_core::open_write_handle(*conn)) writer = std::move(*w);
    if (who && writer) {
      journal->set_process(fm_core::attached_session(*conn));
      const auto index =
          fm_core::build_identity_index(*conn, fm_core::find_instances(*conn, conn->player_vtable));
      std::vector<std::int64_t> chain;
      for (int k = 0; k < 500; ++k) {
        fm_core::Edit e = edit_for(*who);
        e.kind = fm_core::EditKind::Ca;
        e.value = k % 2 ? 80 : 90;
        const auto report =
            fm_core::apply_attached(*journal, "bench", *conn, *writer, index, std::vector{e});
        for (const auto& a : report.applied) chain.push_back(a.journal_id);
      }
      const auto at = fm_core::locate_player(*conn, conn->player_vtable, index,
                                             {who->first_name, who->last_name, who->birth});
      if (at) (void)fm_core::write_game_byte(*writer, *at + fm_core::kPaOffset, 60);
      const std::vector<std::int64_t> newest(chain.begin() + (chain.empty() ? 0 : 1), chain.end());
      t0 = Clock::now();
      const auto answer = fm_core::rollback_entries(*journal, *conn, *writer, index,
                                                    fm_core::attached_session(*conn), newest);
      std::printf("%-34s %9.1f ms  (restored %zu, conflicts %zu, failed %zu)\n",
                  "undo of 499 CA rows, PA lowered", ms_since(t0), answer.restored.size(),
                  answer.conflicts.size(), answer.failed.size());
      fm_core::close_write_handle(*writer);
    }
  }

  // A bulk plan over every player that stages (at most) 5,000 edits: the players of the
  // highest current abilities, found by a ca bound.
  std::vector<int> by_ca(256, 0);
  for (const auto& p : rows)
    if (p.ca) ++by_ca[*p.ca];
  int bound = 255, count = 0;
  while (bound > 0 && count + by_ca[bound] <= 5000) count += by_ca[bound--];
  fm_core::Query q;
  q.min_ca = static_cast<std::uint8_t>(bound + 1);
  const std::vector<fm_core::Rule> rules = {{"finishing", "set", 20, {}, {}},
                                            {"finishing", "sub", 1, {}, {}}};
  // As the command does it: the matches through the list's search index (built when the list
  // is loaded, so not timed here), copied, then planned.
  const fm_core::SearchIndex index = fm_core::build_search_index(rows);
  t0 = Clock::now();
  std::vector<fm_core::Player> matches;
  for (std::uint32_t i : fm_core::query_matches(rows, index, q)) matches.push_back(rows[i]);
  auto plan = fm_core::build_bulk_plan_over(matches, true, rules, 1);
  const double plan_ms = ms_since(t0);
  t0 = Clock::now();
  const std::string plan_json = plan ? fm_core::bulk_plan_json(*plan) : std::string();
  std::printf("%-34s %9.1f ms  (plan %.1f, answer %.1f; %zu staged of %llu matches)\n",
              "bulk plan over all players", plan_ms + ms_since(t0), plan_ms, ms_since(t0),
              plan ? plan->staged.size() : 0,
              plan ? static_cast<unsigned long long>(plan->report.players) : 0ULL);
  stop(*sim);

  // A journal of 20,000 rows, listed.
  {
    auto big = fm_core::open_journal(dir / "big.db");
    if (big) {
      (void)fm_core::sqlite_exec(big->db(), "BEGIN");
      for (int i = 0; i < 20000; ++i) {
        const std::string sql =
            "INSERT INTO journal(session_id, ts, first_name, last_name, birth, attr, old_raw, "
            "new_raw, status, field_kind, width, group_id, proc_pid, proc_started, apply_id) "
            "VALUES ('run', 1700000000, 'Player" + std::to_string(i) + "', 'Surname', "
            "'1999-01-01', 'finishing', 50, 55, 'applied', 'attr', 4, NULL, 4242, 1334, 'a1')";
        (void)fm_core::sqlite_exec(big->db(), sql);
      }
      (void)fm_core::sqlite_exec(big->db(), "COMMIT");
      t0 = Clock::now();
      auto listed = fm_core::journal_rows(*big, std::nullopt);
      const double read_ms = ms_since(t0);
      t0 = Clock::now();
      const std::string text = listed ? fm_core::journal_list_json(*listed) : std::string();
      std::printf("%-34s %9.1f ms  (read %.1f, answer %.1f; %zu bytes)\n",
                  "journal_list of 20,000 rows", read_ms + ms_since(t0), read_ms, ms_since(t0),
                  text.size());
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
