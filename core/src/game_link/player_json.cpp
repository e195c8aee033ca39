// player_json.cpp — compact JSON text for player rows. The rows of a search or refresh answer are
// written directly into the answer string (no intermediate JSON tree); keys stand in field order.
#include "fm_core/game_link/player_json.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <optional>

#include "fm_core/common/huge_pages.hpp"
#include "fm_core/common/json_write.hpp"

namespace fm_core {
namespace {

using json_detail::json_string_bound;
using json_detail::put_json_string;

// Rows are written through a cursor into a buffer the caller has made large enough (see
// row_bound), so that no single value pays for a capacity check.
char* put_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// "00".."99": two characters per value.
constexpr auto kTwoDigits = [] {
  std::array<char, 200> digits{};
  for (std::size_t i = 0; i < 100; ++i) {
    digits[2 * i] = static_cast<char>('0' + i / 10);
    digits[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return digits;
}();

char* put_uint(char* out, std::uint64_t value) {
  if (value < 10) {
    *out = static_cast<char>('0' + value);
    return out + 1;
  }
  if (value < 100) {
    std::memcpy(out, kTwoDigits.data() + 2 * value, 2);
    return out + 2;
  }
  return std::to_chars(out, out + 20, value).ptr;
}


template <class T>
char* put_json_optional(char* out, const std::optional<T>& value) {
  return value ? put_uint(out, *value) : put_text(out, "null");
}

char* put_json_optional(char* out, const std::optional<std::string>& value) {
  return value ? put_json_string(out, *value) : put_text(out, "null");
}

std::size_t optional_bound(const std::optional<std::string>& value) {
  return value ? json_string_bound(*value) : 4;
}

char* put_uint_array(char* out, std::span<const std::uint8_t> values) {
  *out++ = '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) *out++ = ',';
    out = put_uint(out, values[i]);
  }
  *out++ = ']';
  return out;
}

constexpr std::size_t uint_array_bound(std::size_t count) { return 2 + 4 * count; }

constexpr auto kHiddenNames = [] {
  std::array<std::string_view, kHiddenCount> names{};
  for (std::size_t i = 0; i < kHiddenCount; ++i) names[i] = HIDDEN_ATTRIBUTES[i].name;
  return names;
}();

template <class Named>
char* put_named_values(char* out, const Named& names, const std::uint8_t* values) {
  *out++ = '{';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) *out++ = ',';
    *out++ = '"';
    out = put_text(out, names[i]);
    out = put_text(out, "\":");
    out = put_uint(out, values[i]);
  }
  *out++ = '}';
  return out;
}

std::string_view origin_text(Origin origin) {
  switch (origin) {
    case Origin::Regen: return "\"regen\"";
    case Origin::Undetermined: return "null";
    default: return "\"real\"";
  }
}

}  // namespace

void write_origin_field(JsonObjectWriter& w, Origin origin) { w.key("origin") += origin_text(origin); }

namespace {

// Everything of a row but its strings and lists: the keys (under 400 bytes), eight numbers of at
// most 20 digits, the hidden and personality objects (under 300 bytes) and the origin.
constexpr std::size_t kRowFixedBound = 1024;

std::size_t row_bound(const Player& p) {
  return kRowFixedBound + json_string_bound(p.first_name) + json_string_bound(p.last_name) +
         json_string_bound(p.birth) + uint_array_bound(p.attrs.size()) + optional_bound(p.club) +
         optional_bound(p.nation) + optional_bound(p.nation_code) +
         uint_array_bound(p.positions.size()) + optional_bound(p.contract_end) +
         optional_bound(p.contract_start);
}

// Writes the row at `out`, which has room for row_bound(p) bytes; returns the end.
char* put_player_row(char* out, const Player& p) {
  // Keys are fixed ASCII words, so they are written as literal fragments.
  out = put_text(out, "{\"addr\":");
  out = put_uint(out, p.addr);
  out = put_text(out, ",\"first_name\":");
  out = put_json_string(out, p.first_name);
  out = put_text(out, ",\"last_name\":");
  out = put_json_string(out, p.last_name);
  out = put_text(out, ",\"birth\":");
  out = put_json_string(out, p.birth);
  out = put_text(out, ",\"birth_year\":");
  out = put_uint(out, p.birth_year);
  out = put_text(out, ",\"attrs\":");
  out = put_uint_array(out, p.attrs);
  out = put_text(out, ",\"club\":");
  out = put_json_optional(out, p.club);
  out = put_text(out, ",\"nation\":");
  out = put_json_optional(out, p.nation);
  out = put_text(out, ",\"nation_code\":");
  out = put_json_optional(out, p.nation_code);
  out = put_text(out, ",\"positions\":");
  out = put_uint_array(out, p.positions);
  out = put_text(out, ",\"ca\":");
  out = put_json_optional(out, p.ca);
  out = put_text(out, ",\"pa\":");
  out = put_json_optional(out, p.pa);
  out = put_text(out, ",\"contract_end\":");
  out = put_json_optional(out, p.contract_end);
  out = put_text(out, ",\"contract_start\":");
  out = put_json_optional(out, p.contract_start);
  out = put_text(out, ",\"wage\":");
  out = put_json_optional(out, p.wage);
  out = put_text(out, ",\"release_fee\":");
  out = put_json_optional(out, p.release_fee);
  out = put_text(out, ",\"reputation\":");
  out = put_json_optional(out, p.reputation);
  out = put_text(out, ",\"est_value\":");
  out = put_json_optional(out, p.est_value);
  const HiddenValues& h = p.hidden;
  const std::uint8_t hidden[kHiddenCount] = {h.left_foot,        h.right_foot,
                                             h.dirtiness,        h.consistency,
                                             h.important_matches, h.injury_proneness,
                                             h.versatility};
  out = put_text(out, ",\"hidden\":");
  out = put_named_values(out, kHiddenNames, hidden);
  const PersonalityValues& v = p.personality;
  const std::uint8_t personality[kPersonalityCount] = {
      v.adaptability,    v.ambition,      v.loyalty,     v.pressure,
      v.professionalism, v.sportsmanship, v.temperament, v.controversy};
  out = put_text(out, ",\"personality\":");
  out = put_named_values(out, PERSONALITY_FIELDS, personality);
  out = put_text(out, ",\"uid\":");
  out = put_json_optional(out, p.uid);
  out = put_text(out, ",\"club_uid\":");
  out = put_json_optional(out, p.club_uid);
  out = put_text(out, ",\"origin\":");
  out = put_text(out, origin_text(p.origin));
  *out++ = '}';
  return out;
}

}  // namespace

void write_player_row(std::string& out, const Player& p) {
  // A row of decoded players fits the local buffer, and one copy appends it; a larger row (long
  // texts or lists built elsewhere) is written straight into room made in `out`.
  std::array<char, 4096> local;
  const std::size_t bound = row_bound(p);
  if (bound <= local.size()) {
    const char* const end = put_player_row(local.data(), p);
    out.append(local.data(), static_cast<std::size_t>(end - local.data()));
    return;
  }
  const std::size_t old = out.size();
  out.resize(old + bound);
  char* const end = put_player_row(out.data() + old, p);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

void write_player_list(JsonObjectWriter& w, std::string_view key, std::span<const Player> players) {
  std::string& out = w.key(key);
  out.reserve(out.size() + players.size() * 900);  // a typical row is 700 to 850 bytes
  advise_huge_pages(out.data() + out.size(), out.capacity() - out.size());
  out += '[';
  for (std::size_t i = 0; i < players.size(); ++i) {
    if (i) out += ',';
    write_player_row(out, players[i]);
  }
  out += ']';
}

std::string attributes_answer() {
  std::string out = "[";
  for (std::size_t i = 0; i < ATTRIBUTE_TABLE.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, ATTRIBUTE_TABLE[i].name);
  }
  out += ']';
  return out;
}

}  // namespace fm_core
