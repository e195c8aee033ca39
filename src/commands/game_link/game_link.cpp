// game_link.cpp — the commands that load and query the running game: connect (the whole load),
// connection_status (the 3-second poll), refresh_players (re-reading a few players after a
// write), game_date, attributes, team_names, my_club and set_my_club. All game reads run as
// blocking jobs without any state lock held; the states are updated afterwards, one lock at a
// time. connect and refresh_players run one at a time, so that Conn, CompatState and the list in
// Store always come from the same load.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "state_access/auto_snapshot.hpp"
#include "state_access/ca_access.hpp"
#include "state_access/journal_writer.hpp"
#include "app/states.hpp"
#include "commands/commands.hpp"
#include "commands/game_link/heap_release.hpp"
#include "commands/storage/snapshot_job.hpp"
#include "fm_core/game_link/clubs.hpp"
#include "fm_core/game_link/game_date.hpp"
#include "fm_core/game_link/game_load.hpp"
#include "fm_core/game_link/player_json.hpp"
#include "fm_core/game_link/process.hpp"
#include "fm_core/storage/snapshot_store.hpp"

namespace app_lib::commands {
namespace {

// Held by connect and refresh_players from the start of their job to the end of their state
// updates (not during the automatic snapshot).
std::mutex& load_mutex() {
  static std::mutex mutex;
  return mutex;
}

Ordered build_json(const fm_core::BuildInfo& build) {
  Ordered out = Ordered::object();
  out["version"] = build.version ? Ordered(*build.version) : Ordered(nullptr);
  out["supported"] = build.supported;
  out["supported_list"] = build.supported_list;
  return out;
}

Ordered checks_json(const fm_core::ConnectChecks& checks) {
  Ordered out = Ordered::object();
  out["player_vtable"] = checks.player_vtable;
  out["contract_vtable"] = checks.contract_vtable;
  out["date_cell"] = checks.date_cell;
  return out;
}

Ordered optional_text(const std::optional<std::string>& text) {
  return text ? Ordered(*text) : Ordered(nullptr);
}

// Replaces every list row whose identity equals a refreshed row's, in place. Nothing is added.
void replace_rows(std::vector<fm_core::Player>& list, const std::vector<fm_core::Player>& fresh) {
  for (const fm_core::Player& row : fresh)
    for (fm_core::Player& old : list)
      if (old.first_name == row.first_name && old.last_name == row.last_name &&
          old.birth == row.birth)
        old = row;
}

fm_core::Result<std::optional<std::string>> read_club_override(shell::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fm_core::fail(std::move(dir).error());
  auto db = fm_core::open_snapshot_store(*dir / "snapshots.db");
  if (!db) return fm_core::fail(std::move(db).error());
  auto value = fm_core::get_setting(db->get(), fm_core::kSettingMyClubOverride);
  if (!value) return fm_core::fail(std::move(value).error());
  if (!*value || (*value)->empty()) return std::optional<std::string>();
  return *value;
}

fm_core::Status write_club_override(shell::App& app, const std::string& club) {
  auto dir = app.app_data_dir();
  if (!dir) return fm_core::fail(std::move(dir).error());
  auto db = fm_core::open_snapshot_store(*dir / "snapshots.db");
  if (!db) return fm_core::fail(std::move(db).error());
  return fm_core::set_setting(db->get(), fm_core::kSettingMyClubOverride, club);
}

}  // namespace

CommandResult connect(const CommandContext& ctx) {
  shell::App& app = ctx.app;
  limit_heap_growth_once();
  std::unique_lock serial(load_mutex());
  release_waiting_now();
  auto job = app.runtime().blocking(
      [] { return fm_core::load_game(fm_core::system_process_backend()); });
  if (!job) return fm_core::fail(std::move(job).error());  // no result: no state touched
  if (!*job) {
    {
      Conn& conn = ctx.state<Conn>();
      std::lock_guard lock(conn.mutex);
      conn.attached.reset();
    }
    {
      CompatState& compat = ctx.state<CompatState>();
      std::lock_guard lock(compat.mutex);
      compat.compat.reset();
    }
    release_free_memory_later(app.runtime());  // what the failed load freed
    return fm_core::fail(std::move(*job).error());
  }
  fm_core::LoadedGame game = std::move(**job);
  const std::size_t count = game.rows.size();
  {
    Conn& conn = ctx.state<Conn>();
    std::lock_guard lock(conn.mutex);
    conn.attached = game.probe;
  }
  {
    CompatState& compat = ctx.state<CompatState>();
    std::lock_guard lock(compat.mutex);
    compat.compat = game.compat;
  }
  Store& store = ctx.state<Store>();
  fm_core::SearchIndex index = fm_core::build_search_index(game.rows);
  std::vector<fm_core::Player> dropped;  // the list loaded before, freed outside the lock
  {
    std::lock_guard lock(store.mutex);
    dropped = std::exchange(store.players, {});
    store.replace_all(std::move(game.rows), std::move(index));
  }
  drop_ca_model(ctx.state<CaState>());
  serial.unlock();
  std::vector<fm_core::Player>().swap(dropped);

  // What an earlier run (or a copy of the program that died) left half-written is settled now,
  // before anything is shown of the journal.
  (void)app.runtime().blocking(
      [&app] { settle_after_connect(app, fm_core::system_process_backend()); });
  const AutoSnapshot outcome = maybe_auto_snapshot(app, game.compat.build.version, store);
  // Not before the answer, nor beside the page's first calls after it.
  release_free_memory_later(app.runtime());
  std::string out;
  fm_core::JsonObjectWriter writer(out);
  writer.key("count") += std::to_string(count);
  writer.key("build") += ordered_text(build_json(game.compat.build));
  writer.key("checks") += ordered_text(checks_json(game.compat.checks));
  write_auto_snapshot(writer, outcome);
  writer.close();
  return Reply::raw(std::move(out));
}

CommandResult connection_status(const CommandContext& ctx) {
  // A probe that fails, or a job without a result, reads as "not running".
  auto probe = ctx.app.runtime().blocking([] { return fm_core::find_game_process(); });
  const bool running = probe && probe->has_value();
  const fm_core::GameSession now = running ? **probe : fm_core::GameSession{};
  std::optional<fm_core::GameSession> attached;
  std::optional<fm_core::CompatInfo> compat;
  {
    Conn& conn = ctx.state<Conn>();
    std::lock_guard conn_lock(conn.mutex);
    CompatState& compat_state = ctx.state<CompatState>();
    std::lock_guard compat_lock(compat_state.mutex);
    attached = conn.attached;
    compat = compat_state.compat;
  }
  // Compared on the exact 64-bit values, before anything is written as a JSON number.
  const bool same = running && attached && *attached == now;
  Ordered out = Ordered::object();
  out["connected"] = running;
  out["pid"] = running ? Ordered(now.pid) : Ordered(nullptr);
  out["started"] = running ? Ordered(now.started) : Ordered(nullptr);
  out["same_session"] = same;
  out["build"] = same && compat ? build_json(compat->build) : Ordered(nullptr);
  out["checks"] = same && compat ? checks_json(compat->checks) : Ordered(nullptr);
  return ordered_reply(out);
}

CommandResult refresh_players(const CommandContext& ctx) {
  const auto& wanted = ctx.args.get<std::vector<fm_core::Identity>>("identities");
  shell::App& app = ctx.app;
  Store& store = ctx.state<Store>();
  std::vector<fm_core::Player> kept;
  {
    std::lock_guard serial(load_mutex());
    auto job = app.runtime().blocking([&wanted] {
      return fm_core::refresh_game_players(fm_core::system_process_backend(), wanted);
    });
    if (!job) return fm_core::fail(std::move(job).error());
    if (!*job) return fm_core::fail(std::move(*job).error());
    kept = std::move(**job);
    if (!kept.empty()) {
      {
        std::lock_guard lock(store.mutex);
        replace_rows(store.players, kept);
        store.store_gen.fetch_add(1);  // also when no list row matched
      }
      drop_ca_model(ctx.state<CaState>());
    }
  }
  std::optional<std::string> build;
  {
    CompatState& compat = ctx.state<CompatState>();
    std::lock_guard lock(compat.mutex);
    if (compat.compat) build = compat.compat->build.version;
  }
  const AutoSnapshot outcome = maybe_auto_snapshot(app, std::move(build), store);
  std::string out;
  fm_core::JsonObjectWriter writer(out);
  fm_core::write_player_list(writer, "players", kept);
  write_auto_snapshot(writer, outcome);
  writer.close();
  return Reply::raw(std::move(out));
}

CommandResult game_date(const CommandContext& ctx) {
  auto job = ctx.app.runtime().blocking([] { return fm_core::game_date_source(); });
  if (!job) return fm_core::fail(std::move(job).error());
  if (!*job) return fm_core::fail(std::move(*job).error());
  Ordered out = Ordered::object();
  out["date"] = optional_text((*job)->date);
  out["source"] = (*job)->date ? "memory" : "none";
  return ordered_reply(out);
}

CommandResult attributes(const CommandContext&) { return Reply::raw(fm_core::attributes_answer()); }

CommandResult team_names(const CommandContext& ctx) {
  Store& store = ctx.state<Store>();
  std::vector<std::string> names;
  {
    std::lock_guard lock(store.mutex);
    names = fm_core::distinct_team_names(store.players);
  }
  return ordered_reply(Ordered(names));
}

CommandResult my_club(const CommandContext& ctx) {
  shell::App& app = ctx.app;
  const std::uint64_t gen = ctx.state<Store>().store_gen.load();
  ClubCache& cache = ctx.state<ClubCache>();
  std::optional<std::vector<std::string>> candidates;
  {
    std::lock_guard lock(cache.mutex);
    if (cache.entry && cache.entry->store_gen == gen) candidates = cache.entry->candidates;
  }
  if (!candidates) {
    auto job = app.runtime().blocking(
        [] { return fm_core::detect_club_candidates(fm_core::system_process_backend()); });
    if (!job) return fm_core::fail(std::move(job).error());
    if (!*job) return fm_core::fail(std::move(*job).error());
    candidates = std::move(**job);
    std::lock_guard lock(cache.mutex);
    cache.entry = ClubCandidates{gen, *candidates};
  }
  auto stored = app.runtime().blocking([&app] { return read_club_override(app); });
  if (!stored) return fm_core::fail(std::move(stored).error());
  if (!*stored) return fm_core::fail(std::move(*stored).error());

  Ordered out = Ordered::object();
  out["detected"] = candidates->empty() ? Ordered(nullptr) : Ordered(candidates->front());
  out["candidates"] = *candidates;
  out["override"] = optional_text(**stored);
  return ordered_reply(out);
}

CommandResult set_my_club(const CommandContext& ctx) {
  const std::optional<std::string> club = ctx.args.opt<std::string>("club");
  if (club) {
    Store& store = ctx.state<Store>();
    std::vector<std::string> names;
    {
      std::lock_guard lock(store.mutex);
      names = fm_core::distinct_team_names(store.players);
    }
    if (std::find(names.begin(), names.end(), *club) == names.end())
      return fm_core::fail("not_found");
  }
  shell::App& app = ctx.app;
  const std::string value = club.value_or("");
  auto job = app.runtime().blocking([&app, &value] { return write_club_override(app, value); });
  if (!job) return fm_core::fail(std::move(job).error());
  if (!*job) return fm_core::fail(std::move(*job).error());
  return Reply(nullptr);
}

}  // namespace app_lib::commands
