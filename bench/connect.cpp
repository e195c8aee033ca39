// connect.cpp — bench_connect: the `connect` command end to end against the simulated game
// (fm.exe --generate 200000 --pad-mib 2048), beside a raw read of the same memory. Starts the
// simulator, builds the application as the program does (its data folder in a temporary folder),
// then:
//   1. connects through the command eight times, printing the time and this process's resident
//      memory after each (the list of the previous connect is replaced each time), and the
//      resident memory once idle after the last;
//   2. times each phase of a connect on its own: attach (with the class lookup), scan, decode,
//      finishing (dates, estimates, regen threshold, checks), search index, automatic snapshot
//      (into a fresh database) and the answer (the swap into Store, dropping the old list);
//   3. times the raw read: the scan's regions read by four threads without searching (best of
//      five after a warm-up pass).
// The last line gives the ratio of the median connect to the raw read. Prints figures; asserts
// nothing.
//
//   bench_connect [PATH/TO/fm.exe] [--players N] [--pad-mib M] [--connects K]
#include <time.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "state_access/auto_snapshot.hpp"
#include "app/startup.hpp"
#include "app/states.hpp"
#include "commands/game_link/heap_release.hpp"
#include "bench_clock.hpp"
#include "bench_simulator.hpp"
#include "fm_core/game_link/game_date.hpp"
#include "fm_core/game_link/player_decode.hpp"
#include "fm_core/game_link/process.hpp"
#include "fm_core/game_link/rtti.hpp"
#include "fm_core/game_link/scan.hpp"
#include "fm_core/search/query.hpp"
#include "fm_core/storage/snapshot_store.hpp"

namespace {

using bench::Clock;
using bench::ms_since;

struct Options {
  std::string simulator;
  unsigned players = 200000;
  unsigned pad_mib = 2048;
  unsigned connects = 8;
};

double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

struct Answer {
  bool ok = false;
  std::string text;
};

Answer call(app_lib::shell::App& app, const std::string& name, const nlohmann::json& args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  app.invoke(name, args,
             std::make_shared<app_lib::shell::CallbackResponder>([promise](bool ok, std::string text) {
               promise->set_value(Answer{ok, std::move(text)});
             }));
  return future.get();
}

// CPU time of this process (every thread), in milliseconds: on a busy machine the wall clock
// shows the load as much as the work.
double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

Options parse(int argc, char** argv) {
  Options o;
  const std::filesystem::path self = std::filesystem::absolute(argv[0]);
  o.simulator = (self.parent_path().parent_path() / "fm.exe").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() { return i + 1 < argc ? static_cast<unsigned>(std::stoul(argv[++i])) : 0u; };
    if (a == "--players") o.players = next();
    else if (a == "--pad-mib") o.pad_mib = next();
    else if (a == "--connects") o.connects = std::max(1u, next());
    else o.simulator = a;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  char pattern[] = "/tmp/bench_connect.XXXXXX";
  const char* root = ::mkdtemp(pattern);
  if (root == nullptr) return 1;
  ::setenv("XDG_DATA_HOME", root, 1);
  ::unsetenv("HOME");

  const auto t_sim = Clock::now();
  auto started = bench::start_simulator(o.simulator, o.players, o.pad_mib, 300);
  if (!started) {
    std::fprintf(stderr, "bench_connect: the simulator %s did not start\n", o.simulator.c_str());
    return 1;
  }
  // Ends the simulator on every way out.
  struct Stopper {
    bench::Started& s;
    ~Stopper() { bench::stop(s); }
  } stopper{*started};
  std::printf("simulator %s ready in %.1f s (%u players, pad %u MiB)\n", o.simulator.c_str(),
              ms_since(t_sim) / 1000, o.players, o.pad_mib);

  // 1. The command, as the program runs it.
  std::printf("resident before    %.1f MiB\n", resident_mib());
  std::vector<double> connect_ms;
  double first_mib = 0, last_mib = 0;
  {
    auto app = app_lib::assemble_shell(app_lib::read_startup_env()).build(app_lib::shell::AppConfig{});
    for (unsigned i = 0; i < o.connects; ++i) {
      const auto t = Clock::now();
      const Answer a = call(*app, "connect", nlohmann::json::object());
      connect_ms.push_back(ms_since(t));
      const double mib = resident_mib();
      if (i == 0) first_mib = mib;
      last_mib = mib;
      std::printf("connect %u          %7.1f ms  resident %.1f MiB  %s\n", i + 1, connect_ms.back(),
                  mib, a.ok ? a.text.substr(0, 40).c_str() : a.text.c_str());
      if (!a.ok) return 1;
    }
    // The free memory goes back to the system a while after the last answer: measure once that
    // ran.
    std::this_thread::sleep_for(app_lib::commands::kHeapReleaseDelay + std::chrono::seconds(2));
    last_mib = resident_mib();
  }
  std::printf("resident after %u connects, idle / after the first  %.2f (%.1f / %.1f MiB)\n",
              o.connects, first_mib > 0 ? last_mib / first_mib : 0.0, last_mib, first_mib);

  // 2. The phases, one at a time.
  auto& backend = fm_core::system_process_backend();
  std::vector<double> cpu;  // CPU time of each phase, in the order printed
  double c = cpu_ms();
  auto t = Clock::now();
  auto game = fm_core::attach_game(backend);
  if (!game) return 1;
  auto rva = fm_core::vtable_rva(game->dll_path, fm_core::kPlayerClass);
  if (!rva) return 1;
  const std::uint64_t vtable = game->module_base + *rva;
  const double attach_ms = ms_since(t);
  cpu.push_back(cpu_ms() - c);

  c = cpu_ms();
  t = Clock::now();
  const auto candidates = fm_core::find_instances(*game, vtable);
  const double scan_ms = ms_since(t);
  cpu.push_back(cpu_ms() - c);

  c = cpu_ms();
  t = Clock::now();
  std::vector<fm_core::Player> rows;
  {
    auto contract = fm_core::resolve_contract_vtable(*game);
    fm_core::DecodeCaches caches(contract ? std::optional<std::uint64_t>(*contract) : std::nullopt);
    rows = fm_core::decode_players(*game, candidates, caches);
  }
  const double decode_ms = ms_since(t);
  cpu.push_back(cpu_ms() - c);

  c = cpu_ms();
  t = Clock::now();
  std::optional<std::string> date;
  if (fm_core::is_supported_build(game->version)) date = fm_core::read_game_date(*game, game->module_base);
  fm_core::refresh_estimates(rows, date);
  fm_core::apply_regen_threshold(rows);
  (void)fm_core::vtable_rva(game->dll_path, fm_core::kPlayerClass);
  (void)fm_core::resolve_contract_vtable(*game);
  const double finishing_ms = ms_since(t);
  cpu.push_back(cpu_ms() - c);

  c = cpu_ms();
  t = Clock::now();
  fm_core::SearchIndex index = fm_core::build_search_index(rows);
  const double index_ms = ms_since(t);
  cpu.push_back(cpu_ms() - c);

  const std::filesystem::path db_path = std::filesystem::path(root) / "phase" / "snapshots.db";
  {
    auto db = fm_core::open_snapshot_store(db_path);
    if (db) (void)fm_core::set_setting(db->get(), fm_core::kSettingAutoSnapshot, "true");
  }
  c = cpu_ms();
  t = Clock::now();
  const auto outcome = app_lib::take_auto_snapshot(
      db_path, game->version, rows, [&date] { return date; }, app_lib::unix_now());
  const double auto_ms = ms_since(t);
  cpu.push_back(cpu_ms() - c);

  // The answer: the swap into Store drops the list loaded before.
  app_lib::Store store;
  {
    std::lock_guard lock(store.mutex);
    store.replace_all(rows, fm_core::build_search_index(rows));
  }
  c = cpu_ms();
  t = Clock::now();
  {
    std::lock_guard lock(store.mutex);
    store.replace_all(std::move(rows), std::move(index));
  }
  const double answer_ms = ms_since(t);
  cpu.push_back(cpu_ms() - c);

  // 3. The raw read of the same regions.
  const auto regions = fm_core::scan_regions(game->handle());
  std::uint64_t bytes = 0;
  double raw_ms = 0;
  for (int pass = 0; pass < 6; ++pass) {
    fm_core::ScanStats stats;
    const auto tr = Clock::now();
    (void)fm_core::find_instances_in(game->handle(), regions, vtable,
                                     {.threads = 4, .search = false}, &stats);
    const double ms = ms_since(tr);
    if (pass == 1 || (pass > 1 && ms < raw_ms)) raw_ms = ms;  // pass 0 warms up
    bytes = stats.bytes_read;
  }

  const double total = median(connect_ms);
  std::printf("players            %zu candidates, %zu rows\n", candidates.size(),
              store.players.size());
  std::printf("phase (wall, CPU of all threads)\n");
  const char* names[] = {"attach", "scan", "decode", "finishing", "search index", "auto snapshot",
                         "answer"};
  const double walls[] = {attach_ms, scan_ms, decode_ms, finishing_ms, index_ms, auto_ms, answer_ms};
  for (std::size_t i = 0; i < std::size(names); ++i)
    std::printf("  %-16s %8.1f ms  cpu %8.1f ms\n", names[i], walls[i], cpu[i]);
  std::printf("  (auto snapshot %s; answer = the swap into Store dropping the old list)\n",
              std::holds_alternative<app_lib::AutoTaken>(outcome) ? "taken" : "not taken");
  std::printf("raw read           %7.1f ms (%.1f MiB, 4 threads, %.2f GB/s)\n", raw_ms,
              bytes / 1048576.0, raw_ms > 0 ? bytes / raw_ms / 1e6 : 0.0);
  std::printf("connect (median of %zu) %.1f ms, first %.1f ms, best %.1f ms\n", connect_ms.size(),
              total, connect_ms.front(), *std::min_element(connect_ms.begin(), connect_ms.end()));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::printf("connect / raw read %.1f\n", raw_ms > 0 ? total / raw_ms : 0.0);
  return 0;
}
