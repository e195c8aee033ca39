// similar_players.cpp — the command that ranks the players most like one target. After the
// emptiness check (a short hold of Store) the game date is read on the blocking pool without any
// lock; target lookup, scoring, sorting and row copies then run under a second hold, so target
// and candidates come from one list; the answer is written after it.
#include <mutex>
#include <string>

#include "app/states.hpp"
#include "commands/analysis/analysis_json.hpp"
#include "commands/analysis/game_date_probe.hpp"
#include "commands/commands.hpp"
#include "fm_core/analysis/similar.hpp"

namespace app_lib::commands {
namespace {

std::string similar_json(const fm_core::SimilarAnswer& answer) {
  std::string out;
  fm_core::JsonObjectWriter writer(out);
  std::string& target = writer.key("target");
  fm_core::JsonObjectWriter target_writer(target);
  target_writer.key("addr") += std::to_string(answer.target_addr);
  fm_core::append_json_string(target_writer.key("name"), answer.target_name);
  fm_core::append_json_string(target_writer.key("position"), answer.target_position);
  target_writer.close();
  append_array(writer.key("rows"), answer.rows,
               [](std::string& out, const fm_core::SimilarRow& row) {
                 fm_core::JsonObjectWriter item(out);
                 write_player_head(item, row.addr, row.uid, row.name, row.club);
                 item.key("age") += std::to_string(row.age);
                 append_byte_list(item.key("positions"), row.positions);
                 append_optional_integer(item.key("ca"), row.ca);
                 append_optional_integer(item.key("pa"), row.pa);
                 append_optional_integer(item.key("est_value"), row.est_value);
                 append_optional_integer(item.key("wage"), row.wage);
                 append_number(item.key("similarity"), row.similarity);
                 item.key("cheaper") += row.cheaper ? "true" : "false";
                 item.close();
               });
  writer.close();
  return out;
}

}  // namespace

CommandResult similar_players(const CommandContext& ctx) {
  const std::uint64_t addr = ctx.args.get<std::uint64_t>("addr");
  const fm_core::SimilarFilter filter =
      ctx.args.opt<fm_core::SimilarFilter>("filter").value_or(fm_core::SimilarFilter{});
  Store& store = ctx.state<Store>();
  {
    std::lock_guard lock(store.mutex);
    if (store.players.empty()) return fm_core::fail("not_connected");
  }
  auto date = probe_game_date_job(ctx.app);
  if (!date) return fm_core::fail(std::move(date).error());

  fm_core::Result<fm_core::SimilarAnswer> answer = fm_core::fail("not_found");
  {
    std::lock_guard lock(store.mutex);
    answer = fm_core::similar_players(store.players, addr, filter, *date);
  }
  if (!answer) return fm_core::fail(std::move(answer).error());
  return Reply::raw(similar_json(*answer));
}

}  // namespace app_lib::commands
