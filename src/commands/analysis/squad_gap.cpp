// squad_gap.cpp — the command that reports one club's squad by position group, now or a number
// of years ahead. The checks (years, an empty list, an unknown club) come first under a short
// hold of Store; the game date is read without any lock; the whole computation then runs in the
// task under a second hold, and the answer is written after it.
#include "fm_core/analysis/squad_gap.hpp"

#include <mutex>
#include <string>

#include "app/states.hpp"
#include "commands/analysis/analysis_json.hpp"
#include "commands/analysis/game_date_probe.hpp"
#include "commands/commands.hpp"

namespace app_lib::commands {
namespace {

void write_refs(std::string& out, const std::vector<fm_core::SquadPlayerRef>& refs,
                std::string_view value_key) {
  append_array(out, refs, [value_key](std::string& o, const fm_core::SquadPlayerRef& ref) {
    fm_core::JsonObjectWriter item(o);
    item.key("addr") += std::to_string(ref.addr);
    fm_core::append_json_string(item.key("name"), ref.name);
    item.key(value_key) += std::to_string(ref.value);
    item.close();
  });
}

void write_group(std::string& out, const fm_core::SquadGroup& group) {
  fm_core::JsonObjectWriter writer(out);
  fm_core::append_json_string(writer.key("group"),
                              fm_core::POSITION_GROUP_NAMES[static_cast<std::size_t>(group.group)]);
  writer.key("count") += std::to_string(group.count);
  append_number(writer.key("avg_age"), group.avg_age);
  write_refs(writer.key("top"), group.top, "ca");
  std::string& warnings = writer.key("warnings");
  warnings += '[';
  bool first = true;
  auto kind = [&](std::string_view name) {
    if (!first) warnings += ',';
    first = false;
    warnings.append("{\"kind\":\"").append(name).append("\"");
  };
  if (group.thin) {
    kind("thin");
    warnings += '}';
  }
  if (group.weak) {
    kind("weak");
    warnings += '}';
  }
  if (!group.aging.empty()) {
    kind("aging");
    warnings += ",\"players\":";
    write_refs(warnings, group.aging, "age");
    warnings += '}';
  }
  warnings += ']';
  writer.close();
}

}  // namespace

CommandResult squad_gap(const CommandContext& ctx) {
  const std::string& team = ctx.args.get<std::string>("team");
  const std::uint8_t years = ctx.args.get<std::uint8_t>("years");
  if (years > 5) return fm_core::fail("invalid_years");
  Store& store = ctx.state<Store>();
  {
    std::lock_guard lock(store.mutex);
    if (store.players.empty()) return fm_core::fail("not_connected");
    bool known = false;
    for (const fm_core::Player& p : store.players)
      if (p.club && *p.club == team) {
        known = true;
        break;
      }
    if (!known) return fm_core::fail("not_found");
  }
  auto date = probe_game_date_job(ctx.app);
  if (!date) return fm_core::fail(std::move(date).error());

  fm_core::SquadGap gap;
  {
    std::lock_guard lock(store.mutex);
    gap = fm_core::squad_gap(store.players, team, years, *date);
  }
  std::string out;
  fm_core::JsonObjectWriter writer(out);
  fm_core::append_json_string(writer.key("team"), team);
  writer.key("years") += std::to_string(years);
  append_number(writer.key("first11"), gap.first11);
  append_array(writer.key("groups"), gap.groups, write_group);
  writer.close();
  return Reply::raw(std::move(out));
}

}  // namespace app_lib::commands
