// radar.cpp — the command that lists high-potential young players. After the emptiness check
// (a short hold of Store), the identities of `since_snapshot` are read from snapshots.db in the
// task, the game date is read on the blocking pool without any lock, and the selection, sorting
// and row copies run under a second hold; the answer is written after it.
#include "fm_core/analysis/radar.hpp"

#include <mutex>
#include <optional>
#include <string>

#include "app/states.hpp"
#include "commands/analysis/analysis_json.hpp"
#include "commands/analysis/game_date_probe.hpp"
#include "commands/commands.hpp"
#include "fm_core/game_link/player_json.hpp"
#include "fm_core/storage/snapshot_store.hpp"

namespace app_lib::commands {
namespace {

fm_core::Result<fm_core::IdentitySet> excluded_identities(shell::App& app, std::int64_t id) {
  auto dir = app.app_data_dir();
  if (!dir) return fm_core::fail(std::move(dir).error());
  auto db = fm_core::open_snapshot_store(*dir / "snapshots.db");
  if (!db) return fm_core::fail(std::move(db).error());
  return fm_core::snapshot_identities(db->get(), id);  // the database closes with `db`
}

std::string radar_json(const fm_core::RadarAnswer& answer) {
  std::string out;
  fm_core::JsonObjectWriter writer(out);
  writer.key("total") += std::to_string(answer.total);
  append_array(writer.key("rows"), answer.rows, [](std::string& out, const fm_core::RadarRow& row) {
    fm_core::JsonObjectWriter item(out);
    write_player_head(item, row.addr, row.uid, row.name, row.club);
    append_optional_text(item.key("nation"), row.nation);
    item.key("age") += std::to_string(row.age);
    append_byte_list(item.key("positions"), row.positions);
    item.key("ca") += std::to_string(row.ca);
    item.key("pa") += std::to_string(row.pa);
    fm_core::write_origin_field(item, row.origin);
    item.close();
  });
  writer.close();
  return out;
}

}  // namespace

CommandResult radar(const CommandContext& ctx) {
  const fm_core::RadarFilter filter =
      ctx.args.opt<fm_core::RadarFilter>("filter").value_or(fm_core::RadarFilter{});
  Store& store = ctx.state<Store>();
  {
    std::lock_guard lock(store.mutex);
    if (store.players.empty()) return fm_core::fail("not_connected");
  }
  std::optional<fm_core::IdentitySet> excluded;
  if (filter.since_snapshot) {
    auto read = excluded_identities(ctx.app, *filter.since_snapshot);
    if (!read) return fm_core::fail(std::move(read).error());
    excluded = std::move(*read);
  }
  auto date = probe_game_date_job(ctx.app);
  if (!date) return fm_core::fail(std::move(date).error());

  fm_core::RadarAnswer answer;
  {
    std::lock_guard lock(store.mutex);
    answer = fm_core::radar(store.players, filter, *date, excluded ? &*excluded : nullptr);
  }
  return Reply::raw(radar_json(answer));
}

}  // namespace app_lib::commands
