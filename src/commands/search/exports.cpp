// exports.cpp — the export and edit-pack commands: export_results writes every match of a search
// to a CSV or edit-pack file in the exports folder (on the blocking pool, on a copy of the player
// list), open_exports_dir shows that folder in the file browser, and import_edit_pack reads an
// edit pack back as staged edits under the Store lock.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/states.hpp"
#include "commands/commands.hpp"
#include "fm_core/search/edit_pack.hpp"
#include "fm_core/search/export.hpp"

namespace app_lib::commands {
namespace {

constexpr const char* kExportsFolder = "exports";

}  // namespace

CommandResult export_results(const CommandContext& ctx) {
  const fm_core::Query& query = ctx.args.get<fm_core::Query>("q");
  const auto& columns = ctx.args.get<std::vector<std::string>>("columns");
  const std::string& format_text = ctx.args.get<std::string>("format");
  const std::string& lang = ctx.args.get<std::string>("lang");

  // The format is checked before the player list is looked at.
  fm_core::ExportFormat format;
  if (format_text == "csv")
    format = fm_core::ExportFormat::Csv;
  else if (format_text == "json")
    format = fm_core::ExportFormat::EditPack;
  else
    return fm_core::fail("io_error");

  // Only the copy is made under the lock; filtering, sorting and writing work on the copy.
  std::vector<fm_core::Player> players;
  {
    Store& store = ctx.state<Store>();
    std::lock_guard lock(store.mutex);
    players = store.players;
  }
  if (players.empty()) return fm_core::fail("not_connected");

  auto dir = ctx.app.app_data_dir();
  if (!dir) return fm_core::fail(std::move(dir).error());
  const std::filesystem::path exports_dir = *dir / kExportsFolder;
  const std::string lang_code = lang == "tr" ? "tr" : "en";

  auto job = ctx.app.runtime().blocking([&]() -> CommandResult {
    auto written = fm_core::export_query(players, query, columns, format, lang_code, exports_dir,
                                         fm_core::unix_seconds_now());
    if (!written) return fm_core::fail(std::move(written).error());
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = written->path.string();
    out["rows"] = written->rows;
    // A path that is not valid UTF-8 is answered with U+FFFD in place of the bad bytes.
    return Reply::raw(out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  });
  if (!job) return fm_core::fail(std::move(job).error());
  return std::move(*job);
}

CommandResult open_exports_dir(const CommandContext& ctx) {
  // Every failure is the one code io_error; the folder error's own text is not passed on.
  auto dir = ctx.app.app_data_dir();
  if (!dir) return fm_core::fail("io_error");
  const std::filesystem::path exports_dir = *dir / kExportsFolder;
  std::error_code ec;
  std::filesystem::create_directories(exports_dir, ec);
  if (ec) return fm_core::fail("io_error");
  auto* opener = ctx.app.plugin<shell::Opener>();
  if (opener == nullptr || !opener->open_path(exports_dir)) return fm_core::fail("io_error");
  return Reply(nullptr);
}

CommandResult import_edit_pack(const CommandContext& ctx) {
  const std::string& text = ctx.args.get<std::string>("json");
  fm_core::Result<fm_core::PackImport> imported = fm_core::fail("not_connected");
  {
    // The list cannot be replaced while entries are matched and staged.
    Store& store = ctx.state<Store>();
    std::lock_guard lock(store.mutex);
    imported = fm_core::import_edit_pack(store.players, text);
  }
  if (!imported) return fm_core::fail(std::move(imported).error());
  return Reply::raw(fm_core::pack_import_json(*imported));
}

}  // namespace app_lib::commands
