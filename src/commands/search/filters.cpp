// filters.cpp — the six saved-filter commands. Each runs on the UI thread, takes Ctx's journal
// lock (opening journal.db on first use), runs one operation of the saved-filter store and
// answers after the lock is released. The store checks names, versions and payloads; here are
// only the version gate of filter_get and the answers' shapes.
#include <string>

#include <nlohmann/json.hpp>

#include "state_access/journal_access.hpp"
#include "commands/commands.hpp"
#include "fm_core/search/saved_filters.hpp"

namespace app_lib::commands {
namespace {

using Ordered = nlohmann::ordered_json;

Reply filters_reply(const Ordered& value) {
  return Reply::raw(value.dump(-1, ' ', false, Ordered::error_handler_t::replace));
}

// Runs `operation` on the open journal while the lock is held; the answer is built from its
// result after the hold has ended.
template <class F>
auto with_journal(const CommandContext& ctx, F operation) -> decltype(operation(
    std::declval<fm_core::Journal&>())) {
  auto hold = hold_journal(ctx.app);
  if (!hold) return fm_core::fail(std::move(hold).error());
  return operation(hold->journal());
}

Reply filter_answer(const fm_core::SavedFilter& filter) {
  Ordered out = Ordered::object();
  out["name"] = filter.name;
  out["version"] = filter.version;
  out["payload"] = Ordered(filter.payload);  // keys stay in the stored (ascending) order
  return filters_reply(out);
}

Reply write_answer(const fm_core::SavedFilterWrite& written) {
  Ordered out = Ordered::object();
  out["name"] = written.name;
  out["created"] = written.created;
  return filters_reply(out);
}

CommandResult answer_write(fm_core::Result<fm_core::SavedFilterWrite> written) {
  if (!written) return fm_core::fail(std::move(written).error());
  return write_answer(*written);
}

CommandResult answer_filter(fm_core::Result<fm_core::SavedFilter> filter) {
  if (!filter) return fm_core::fail(std::move(filter).error());
  return filter_answer(*filter);
}

}  // namespace

CommandResult filters_list(const CommandContext& ctx) {
  auto list = with_journal(ctx, [](fm_core::Journal& j) { return fm_core::list_filters(j); });
  if (!list) return fm_core::fail(std::move(list).error());
  Ordered out = Ordered::array();
  for (const fm_core::SavedFilterInfo& info : *list) {
    Ordered row = Ordered::object();
    row["name"] = info.name;
    row["version"] = info.version;
    row["updated_at"] = info.updated_at;
    row["compatible"] = info.compatible;
    out.push_back(std::move(row));
  }
  return filters_reply(out);
}

CommandResult filter_get(const CommandContext& ctx) {
  const std::string& name = ctx.args.get<std::string>("name");
  return answer_filter(with_journal(
      ctx, [&](fm_core::Journal& j) { return fm_core::load_compatible_filter(j, name); }));
}

CommandResult filter_get_raw(const CommandContext& ctx) {
  const std::string& name = ctx.args.get<std::string>("name");
  return answer_filter(
      with_journal(ctx, [&](fm_core::Journal& j) { return fm_core::load_filter(j, name); }));
}

CommandResult filter_save(const CommandContext& ctx) {
  const std::string& name = ctx.args.get<std::string>("name");
  const std::int64_t version = ctx.args.get<std::int64_t>("version");
  const Json& payload = ctx.args.get<Json>("payload");
  const bool overwrite = ctx.args.get<bool>("overwrite");
  return answer_write(with_journal(ctx, [&](fm_core::Journal& j) {
    return fm_core::save_filter(j, name, version, payload, overwrite);
  }));
}

CommandResult filter_delete(const CommandContext& ctx) {
  const std::string& name = ctx.args.get<std::string>("name");
  auto deleted = with_journal(ctx, [&](fm_core::Journal& j) -> fm_core::Result<bool> {
    auto s = fm_core::delete_filter(j, name);
    if (!s) return fm_core::fail(std::move(s).error());
    return true;
  });
  if (!deleted) return fm_core::fail(std::move(deleted).error());
  return Reply(nullptr);
}

CommandResult filter_import(const CommandContext& ctx) {
  const std::string& text = ctx.args.get<std::string>("json");
  const bool overwrite = ctx.args.get<bool>("overwrite");
  // The journal is opened before the text is read, so a journal that cannot be opened is the
  // answer whatever the text holds.
  return answer_write(with_journal(
      ctx, [&](fm_core::Journal& j) { return fm_core::import_filter(j, text, overwrite); }));
}

}  // namespace app_lib::commands
