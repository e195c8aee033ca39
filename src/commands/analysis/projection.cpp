// projection.cpp — the command that answers one loaded player's projection: the player is copied
// out of the list under the Store lock, then one blocking job reads the game date and projects
// the copy, so a connect or refresh meanwhile changes nothing of the answer.
#include "fm_core/analysis/projection.hpp"

#include <optional>
#include <string>

#include "app/states.hpp"
#include "commands/analysis/analysis_json.hpp"
#include "commands/analysis/game_date_probe.hpp"
#include "commands/commands.hpp"

namespace app_lib::commands {
namespace {

// Writes one projected year as an object appended to out. Its parameters fit the write_item
// callback of append_array, which is how projection_json uses it for the three scenarios.
void write_year(std::string& out, const fm_core::ProjectionYear& year) {
  fm_core::JsonObjectWriter writer(out);
  writer.key("year") += std::to_string(year.year);
  writer.key("age") += std::to_string(year.age);
  writer.key("ca") += std::to_string(year.ca);
  std::string& groups = writer.key("groups");
  // The nested object is written in place as the value of "groups", so it has to be closed before
  // the outer writer starts the next key.
  fm_core::JsonObjectWriter group_writer(groups);
  append_number(group_writer.key("technical"), year.technical);
  append_number(group_writer.key("mental"), year.mental);
  append_number(group_writer.key("physical"), year.physical);
  append_number(group_writer.key("goalkeeping"), year.goalkeeping);
  group_writer.close();
  // Passing append_number as the item writer turns a non-finite attribute into 0, which keeps the
  // array valid JSON.
  append_array(writer.key("attrs"), year.attrs, append_number);
  writer.close();
}

std::string projection_json(const fm_core::Projection& p) {
  std::string out;
  fm_core::JsonObjectWriter writer(out);
  writer.key("age_estimated") += p.age_estimated ? "true" : "false";
  std::string& factors = writer.key("factors");
  fm_core::JsonObjectWriter factor_writer(factors);
  append_number(factor_writer.key("growth"), p.growth);
  append_number(factor_writer.key("decline"), p.decline);
  // These five may be missing for a player and then come out as null, so a reader can tell an
  // unknown value from a low one.
  append_optional_integer(factor_writer.key("professionalism"), p.professionalism);
  append_optional_integer(factor_writer.key("determination"), p.determination);
  append_optional_integer(factor_writer.key("ambition"), p.ambition);
  append_optional_integer(factor_writer.key("injury_proneness"), p.injury_proneness);
  append_optional_integer(factor_writer.key("natural_fitness"), p.natural_fitness);
  factor_writer.close();
  // The attribute names are written once here, in table order; the yearly "attrs" arrays carry
  // bare numbers without names.
  append_array(writer.key("attr_order"), fm_core::ATTRIBUTE_TABLE,
               [](std::string& o, const fm_core::AttributeRow& row) {
                 fm_core::append_json_string(o, row.name);
               });
  append_byte_list(writer.key("current"), p.current);
  std::string& scenarios = writer.key("scenarios");
  fm_core::JsonObjectWriter scenario_writer(scenarios);
  append_array(scenario_writer.key("optimistic"), p.optimistic, write_year);
  append_array(scenario_writer.key("realistic"), p.realistic, write_year);
  append_array(scenario_writer.key("pessimistic"), p.pessimistic, write_year);
  scenario_writer.close();
  writer.close();
  return out;
}

}  // namespace

CommandResult projection(const CommandContext& ctx) {
  const std::uint64_t player_id = ctx.args.get<std::uint64_t>("playerId");
  const std::uint32_t years = ctx.args.get<std::uint32_t>("years");
  // Stays empty when no listed player has this address; the job turns that into "not_found".
  std::optional<fm_core::Player> copy;
  {
    Store& store = ctx.state<Store>();
    std::lock_guard lock(store.mutex);
    // Checked under the same lock as the lookup, so an empty list answers "not_connected" rather
    // than "not_found".
    if (store.players.empty()) return fm_core::fail("not_connected");
    for (const fm_core::Player& p : store.players)
      if (p.addr == player_id) {
        copy = p;
        break;
      }
  }
  // The job borrows copy by reference, which works because blocking hands back the finished result
  // before this function returns. The Store lock is already released, so reading the game does not
  // hold up other users of the list.
  auto job = ctx.app.runtime().blocking([&copy, years]() -> fm_core::Result<std::string> {
    if (!copy) return fm_core::fail("not_found");
    // Called directly instead of through probe_game_date_job, since this code already runs on the
    // blocking pool. A missing date is passed on as an empty optional and does not end the
    // command.
    const std::optional<std::string> date = probe_game_date();
    auto projected = fm_core::project_player(*copy, years, date);
    if (!projected) return fm_core::fail(std::move(projected).error());
    return projection_json(*projected);
  });
  return text_reply(std::move(job));
}

}  // namespace app_lib::commands
