// contracts.cpp — the contract commands: contract_get and contract_preview read the game in one
// blocking job each and touch no shared state; contract_apply and contract_undo write through
// the journal (Ctx's journal lock) after their scan.
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "state_access/journal_writer.hpp"
#include "state_access/save_backup.hpp"
#include "app/states.hpp"
#include "state_access/update_gate.hpp"
#include "commands/commands.hpp"
#include "fm_core/contracts/contract_apply.hpp"
#include "fm_core/contracts/contract_jobs.hpp"
#include "fm_core/contracts/contract_undo.hpp"
#include "fm_core/contracts/player_index.hpp"
#include "fm_core/game_link/game_date.hpp"
#include "fm_core/game_link/rtti.hpp"
#include "fm_core/game_link/scan.hpp"

namespace app_lib::commands {
namespace {

// What a writing job has ready before it takes the journal lock: the attached game of the
// supported build, the contract class, the identity index of the one scan and a write handle.
struct WriteSetup {
  explicit WriteSetup(fm_core::GameConnection attached) : game(std::move(attached)) {}
  fm_core::GameConnection game;
  std::uint64_t contract_vtable = 0;
  fm_core::IndexedPlayerLookup players;
  fm_core::MemoryWriter writer;
  std::optional<fm_core::GameSession> session;  // the process the writes go to

  fm_core::ContractGame view() const {
    return {game, players, game.player_vtable, contract_vtable};
  }
  ~WriteSetup() {
    fm_core::close_write_handle(writer);
    fm_core::drop_game_process(game);
  }
};

// The build check, the class lookup, the scan and the write handle, done before the journal lock
// so that the UI thread's journal and filter commands never wait on the scan.
fm_core::Status prepare_write(WriteSetup& setup) {
  if (!fm_core::is_supported_build(setup.game.version)) return fm_core::fail("unsupported_build");
  auto contract_vtable = fm_core::resolve_contract_vtable(setup.game);
  if (!contract_vtable) return fm_core::fail("not_connected");
  setup.contract_vtable = *contract_vtable;
  setup.players = fm_core::index_players(
      setup.game, fm_core::find_instances(setup.game, setup.game.player_vtable));
  auto writer = fm_core::open_write_handle(setup.game);
  if (!writer) return fm_core::fail(std::move(writer).error());
  setup.writer = std::move(*writer);
  // The rows record this very process (its own handle), not one looked up by name again.
  if (auto started = setup.game.handle().creation_time())
    setup.session = fm_core::GameSession{*started, setup.game.pid};
  return fm_core::ok();
}

}  // namespace

CommandResult contract_get(const CommandContext& ctx) {
  const auto& identity = ctx.args.get<fm_core::Identity>("identity");
  const auto addr = ctx.args.opt<std::uint64_t>("addr");
  auto job = ctx.app.runtime().blocking([&identity, addr] {
    return fm_core::contract_get_job(fm_core::system_process_backend(), identity, addr);
  });
  if (!job) return fm_core::fail(std::move(job).error());
  if (!*job) return fm_core::fail(std::move(*job).error());
  return Reply::raw(std::move(**job));
}

CommandResult contract_preview(const CommandContext& ctx) {
  const auto& edits = ctx.args.get<std::vector<fm_core::ContractEdit>>("edits");
  auto job = ctx.app.runtime().blocking([&edits] {
    return fm_core::contract_preview_job(fm_core::system_process_backend(), edits);
  });
  if (!job) return fm_core::fail(std::move(job).error());
  if (!*job) return fm_core::fail(std::move(*job).error());
  return Reply::raw(std::move(**job));
}


CommandResult contract_apply(const CommandContext& ctx) {
  const auto& edits = ctx.args.get<std::vector<fm_core::ContractEdit>>("edits");
  if (!ctx.args.get<bool>("confirmed")) return fm_core::fail("not_confirmed");
  shell::App& app = ctx.app;
  auto job = app.runtime().blocking([&app, &edits]() -> fm_core::Result<std::string> {
    auto game = fm_core::connect_game();
    if (!game) return fm_core::fail(std::move(game).error());
    WriteSetup setup(std::move(*game));
    auto backup = backup_latest_save(app);
    if (!backup) return fm_core::fail(std::move(backup).error());
    if (auto ready = prepare_write(setup); !ready) return fm_core::fail(std::move(ready).error());
    const std::string& session_id = app.state<Ctx>().session_id;
    auto hold = hold_journal_writer(app, fm_core::system_process_backend());
    if (!hold) return fm_core::fail(std::move(hold).error());
    if (auto open = refuse_while_updating(app.state<Ctx>()); !open)
      return fm_core::fail(std::move(open).error());
    hold->journal().set_process(setup.session);
    const fm_core::ApplyContext apply{hold->journal(), session_id,
                                      static_cast<std::uint32_t>(::getpid())};
    const auto result = fm_core::apply_contract_edits(apply, setup.view(), setup.writer, edits);
    return fm_core::contract_apply_json(session_id, result, *backup);
  });
  if (!job) return fm_core::fail(std::move(job).error());
  if (!*job) return fm_core::fail(std::move(*job).error());
  return Reply::raw(std::move(**job));
}

CommandResult contract_undo(const CommandContext& ctx) {
  const auto& ids = ctx.args.get<std::vector<std::int64_t>>("entryIds");
  if (!ctx.args.get<bool>("confirmed")) return fm_core::fail("not_confirmed");
  shell::App& app = ctx.app;
  auto job = app.runtime().blocking([&app, &ids]() -> fm_core::Result<std::string> {
    auto game = fm_core::connect_game();
    if (!game) return fm_core::fail(std::move(game).error());
    WriteSetup setup(std::move(*game));
    if (auto ready = prepare_write(setup); !ready) return fm_core::fail(std::move(ready).error());
    auto hold = hold_journal_writer(app, fm_core::system_process_backend());
    if (!hold) return fm_core::fail(std::move(hold).error());
    if (auto open = refuse_while_updating(app.state<Ctx>()); !open)
      return fm_core::fail(std::move(open).error());
    const auto result = fm_core::undo_contract_entries(hold->journal(), setup.view(), setup.writer,
                                                       setup.session, ids);
    return fm_core::write_undo_result_json(result);
  });
  if (!job) return fm_core::fail(std::move(job).error());
  if (!*job) return fm_core::fail(std::move(*job).error());
  return Reply::raw(std::move(**job));
}

}  // namespace app_lib::commands
