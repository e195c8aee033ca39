// player_json.hpp — the player row as the front end sees it, written as compact JSON text
// straight into a string (a full list of 100,000 rows is written in well under a second), plus
// the `attributes` answer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fm_core/common/json_write.hpp"
#include "fm_core/game_link/player.hpp"

namespace fm_core {

// One player row: 23 members in field order, absent values as null.
void write_player_row(std::string& out, const Player& p);

// The member `key` holding the rows of `players` as a JSON array ([] when empty).
void write_player_list(JsonObjectWriter& w, std::string_view key, std::span<const Player> players);

// The member "origin": "regen" for a regen, null when undetermined, "real" otherwise.
void write_origin_field(JsonObjectWriter& w, Origin origin);

// The `attributes` answer: the JSON array of the 47 attribute names in table order.
std::string attributes_answer();

}  // namespace fm_core
