// player_json.hpp — the player row as the front end sees it, written as compact JSON text
// straight into a string (a full list of 100,000 rows is written in well under a second), plus
// the small object writer the command answers that carry rows are built with, and the
// `attributes` answer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fm_core/player.hpp"

namespace fm_core {

// Appends `text` as a JSON string: quotes, backslash escapes for '"', '\\' and control
// characters (\b \f \n \r \t, else \u00xx), other bytes as they are. An invalid UTF-8 sequence is
// written as U+FFFD so that the output is always valid JSON text.
void append_json_string(std::string& out, std::string_view text);

// Writes the members of one JSON object: construct (writes '{'), `key` per member (a ',' first
// unless it is the first member, then the key and ':'; the caller appends the value), `close`.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out);
  std::string& key(std::string_view name);
  void close();
  std::string& out() { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

// One player row: 23 members in field order, absent values as null.
void write_player_row(std::string& out, const Player& p);

// The member `key` holding the rows of `players` as a JSON array ([] when empty).
void write_player_list(JsonObjectWriter& w, std::string_view key, std::span<const Player> players);

// The member "origin": "regen" for a regen, null when undetermined, "real" otherwise.
void write_origin_field(JsonObjectWriter& w, Origin origin);

// The `attributes` answer: the JSON array of the 47 attribute names in table order.
std::string attributes_answer();

}  // namespace fm_core
