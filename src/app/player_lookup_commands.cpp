// player_lookup_commands.cpp — the two commands answered inside the dispatcher on the UI thread:
// `search` (one page of the player list under a Query) and `uids_by_name` (game ids of player
// identities). Both hold the Store lock only for the pass over the list; the answer is written
// after it is released. `search` cuts its page from the Store's kept matches of the query, so a
// grid reading window after window of one result filters and sorts once.
#include <string>
#include <unordered_map>

#include "app/states.hpp"
#include "commands/commands.hpp"
#include "fm_core/common/identity.hpp"
#include "fm_core/game_link/player_json.hpp"
#include "fm_core/search/query.hpp"

namespace app_lib::commands {

namespace {

// Keys beyond this many are added to the map as it grows, not reserved up front.
constexpr std::size_t kMaxReservedKeys = 500;

}  // namespace

CommandResult search(const CommandContext& ctx) {
  const auto& query = ctx.args.get<fm_core::Query>("q");
  Store& store = ctx.state<Store>();
  fm_core::QueryResult result;
  {
    std::lock_guard lock(store.mutex);
    result = fm_core::query_page(store.players, store.matches(query), query);
  }
  std::string out;
  fm_core::JsonObjectWriter writer(out);
  writer.key("total") += std::to_string(result.total);
  fm_core::write_player_list(writer, "rows", result.rows);
  writer.close();
  return Reply::raw(std::move(out));
}

CommandResult uids_by_name(const CommandContext& ctx) {
  const auto& keys = ctx.args.get<std::vector<fm_core::NameKey>>("keys");
  std::vector<std::optional<std::uint32_t>> slots(keys.size());
  {
    Store& store = ctx.state<Store>();
    std::lock_guard lock(store.mutex);
    // A key sent more than once maps to its last position; earlier ones stay null.
    std::unordered_map<fm_core::NameKey, std::size_t, fm_core::IdentityHash> positions;
    positions.reserve(std::min(keys.size(), kMaxReservedKeys));
    for (std::size_t i = 0; i < keys.size(); ++i) positions.insert_or_assign(keys[i], i);
    if (!positions.empty()) {
      fm_core::NameKey probe;
      for (const fm_core::Player& player : store.players) {
        probe.first_name = player.first_name;
        probe.last_name = player.last_name;
        probe.birth = player.birth;
        // A later player with the same three texts overwrites an earlier one.
        if (auto hit = positions.find(probe); hit != positions.end()) slots[hit->second] = player.uid;
      }
    }
  }
  std::string out = "[";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i != 0) out += ',';
    out += slots[i] ? std::to_string(*slots[i]) : "null";
  }
  out += ']';
  return Reply::raw(std::move(out));
}

}  // namespace app_lib::commands
