// edits.cpp — preview_apply and apply_edits: the staged edits previewed from the game's memory,
// and a confirmed list written into the game. apply_edits attaches first (nothing is copied when
// the game is not there), takes the run's save backup, then holds the journal lock and the writer
// lock across running copies through the whole engine run, so journal rows and game writes are
// made one job at a time.
// Both run their work as one blocking job; the runtime joins running jobs before the program
// exits, so an apply in progress always finishes and journals.
#include <memory>
#include <string>
#include <vector>

#include "state_access/journal_writer.hpp"
#include "state_access/save_backup.hpp"
#include "app/states.hpp"
#include "commands/commands.hpp"
#include "state_access/ca_access.hpp"
#include "state_access/update_gate.hpp"
#include "fm_core/editing/apply.hpp"
#include "fm_core/editing/edit_json.hpp"
#include "fm_core/editing/preview.hpp"

namespace app_lib::commands {
namespace {

std::shared_ptr<const fm_core::CaModel> shared_model(const CommandContext& ctx) {
  return get_or_build_ca_model(ctx.state<Store>(), ctx.state<CaState>());
}

fm_core::EditOptions options_arg(const CommandContext& ctx) {
  return ctx.args.opt<fm_core::EditOptions>("options").value_or(fm_core::EditOptions{});
}

}  // namespace

CommandResult preview_apply(const CommandContext& ctx) {
  const auto& edits = ctx.args.get<std::vector<fm_core::Edit>>("edits");
  const fm_core::EditOptions options = options_arg(ctx);
  const std::shared_ptr<const fm_core::CaModel> model = shared_model(ctx);
  auto job = ctx.app.runtime().blocking([&]() -> fm_core::Result<std::string> {
    return fm_core::preview_apply_edits(fm_core::system_process_backend(), edits, options,
                                        model.get());
  });
  if (!job) return fm_core::fail(std::move(job).error());
  if (!*job) return fm_core::fail(std::move(*job).error());
  return Reply::raw(std::move(**job));
}

CommandResult apply_edits(const CommandContext& ctx) {
  const auto& edits = ctx.args.get<std::vector<fm_core::Edit>>("edits");
  const bool confirmed = ctx.args.get<bool>("confirmed");
  const fm_core::EditOptions options = options_arg(ctx);
  if (!confirmed) return fm_core::fail("not_confirmed");
  const std::shared_ptr<const fm_core::CaModel> model = shared_model(ctx);
  shell::App& app = ctx.app;

  auto job = app.runtime().blocking([&]() -> fm_core::Result<std::string> {
    {
      // Only makes sure a game is there before the save is copied; the engine attaches itself.
      auto probe = fm_core::connect_game(fm_core::system_process_backend());
      if (!probe) return fm_core::fail("not_connected");
    }
    auto backup = backup_latest_save(app);
    if (!backup) return fm_core::fail(std::move(backup).error());
    const std::string& run_id = app.state<Ctx>().session_id;
    auto hold = hold_journal_writer(app, fm_core::system_process_backend());
    if (!hold) return fm_core::fail(std::move(hold).error());
    if (auto open = refuse_while_updating(app.state<Ctx>()); !open)
      return fm_core::fail(std::move(open).error());
    auto report = fm_core::apply_with_journal(fm_core::system_process_backend(), hold->journal(),
                                              run_id, edits, options, model.get());
    if (!report) return fm_core::fail(std::move(report).error());
    return fm_core::apply_answer_json(run_id, *report, *backup);
  });
  if (!job) return fm_core::fail(std::move(job).error());
  if (!*job) return fm_core::fail(std::move(*job).error());
  return Reply::raw(std::move(**job));
}

}  // namespace app_lib::commands
