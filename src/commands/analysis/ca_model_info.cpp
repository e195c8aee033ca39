// ca_model_info.cpp — the command that reports how well the current-ability model fits the loaded
// players: the model is taken or fitted in the task (CaState, then Store), then one blocking job
// checks that the game can still be attached (nothing is read from it) and the answer is built
// from the model copy. Without a model the answer says so; the only rejection is the attach
// failure, answered even when a model was built and kept.
#include <string>

#include "state_access/ca_access.hpp"
#include "commands/analysis/analysis_json.hpp"
#include "commands/commands.hpp"
#include "fm_core/game_link/process.hpp"

namespace app_lib::commands {

CommandResult ca_model_info(const CommandContext& ctx) {
  std::shared_ptr<const fm_core::CaModel> model =
      get_or_build_ca_model(ctx.state<Store>(), ctx.state<CaState>());
  auto job = ctx.app.runtime().blocking([]() -> fm_core::Status {
    auto connection = fm_core::connect_game();
    if (!connection) return fm_core::fail(std::move(connection).error());
    return fm_core::ok();  // the connection closes its handle here
  });
  if (!job) return fm_core::fail(std::move(job).error());
  if (!*job) return fm_core::fail(std::move(*job).error());

  std::string out;
  fm_core::JsonObjectWriter writer(out);
  writer.key("ready") += model ? "true" : "false";
  std::string& groups = writer.key("groups");
  groups += '[';
  bool first = true;
  if (model) {
    for (std::size_t g = 0; g < model->groups.size(); ++g) {
      const std::optional<fm_core::CaFit>& fit = model->groups[g];
      if (!fit) continue;
      if (!first) groups += ',';
      first = false;
      fm_core::JsonObjectWriter item(groups);
      fm_core::append_json_string(item.key("name"), fm_core::POSITION_GROUP_NAMES[g]);
      item.key("samples") += std::to_string(fit->samples);
      append_number(item.key("rmse"), fit->rmse);
      item.close();
    }
  }
  groups += ']';
  append_number(writer.key("pooled_rmse"), model ? model->pooled.rmse : 0.0);
  writer.close();
  return Reply::raw(std::move(out));
}

}  // namespace app_lib::commands
