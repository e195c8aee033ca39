// fair_price.cpp — the command that values one loaded player's wage. Under the Store lock it
// copies only the target and the fields of the players that can be compared (FairCopy), so
// searches on the UI thread do not wait behind a deep copy of the list; one blocking job then
// attaches for the game date (its failure, "not_connected", is the answer, checked before the
// player is looked up) and values the copy.
#include "fm_core/analysis/fair_price.hpp"

#include <mutex>
#include <string>

#include "app/states.hpp"
#include "commands/analysis/analysis_json.hpp"
#include "commands/commands.hpp"
#include "fm_core/game_link/game_date.hpp"

namespace app_lib::commands {
namespace {

std::string fair_price_json(const fm_core::FairPrice& price) {
  std::string out;
  fm_core::JsonObjectWriter writer(out);
  append_optional_integer(writer.key("fair_wage"), price.fair_wage);
  writer.key("pool_size") += std::to_string(price.pool_size);
  if (price.delta_pct)
    append_number(writer.key("delta_pct"), *price.delta_pct);
  else
    writer.key("delta_pct") += "null";
  fm_core::append_json_string(writer.key("label"), fm_core::fair_label_name(price.label));
  append_optional_integer(writer.key("wage_min"), price.wage_min);
  append_optional_integer(writer.key("wage_q1"), price.wage_q1);
  append_optional_integer(writer.key("wage_median"), price.wage_median);
  append_optional_integer(writer.key("wage_q3"), price.wage_q3);
  append_optional_integer(writer.key("wage_max"), price.wage_max);
  writer.close();
  return out;
}

}  // namespace

CommandResult fair_price(const CommandContext& ctx) {
  const std::uint64_t player_id = ctx.args.get<std::uint64_t>("playerId");
  fm_core::FairCopy copy;
  {
    Store& store = ctx.state<Store>();
    std::lock_guard lock(store.mutex);
    copy = fm_core::fair_copy(store.players, player_id);
  }
  auto job = ctx.app.runtime().blocking([&copy]() -> fm_core::Result<std::string> {
    auto date = fm_core::game_date_source();
    if (!date) return fm_core::fail(std::move(date).error());
    auto price = fm_core::fair_price_of(copy, date->date);
    if (!price) return fm_core::fail(std::move(price).error());
    return fair_price_json(*price);
  });
  return text_reply(std::move(job));
}

}  // namespace app_lib::commands
