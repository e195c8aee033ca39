// player_json.cpp — compact JSON text for player rows. The rows of a search or refresh answer are
// written directly into the answer string (no intermediate JSON tree); keys stand in field order.
#include "fm_core/player_json.hpp"

#include <array>
#include <charconv>
#include <optional>

#include "fm_core/utf8.hpp"

namespace fm_core {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_uint(std::string& out, std::uint64_t value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

template <class T>
void append_optional(std::string& out, const std::optional<T>& value) {
  if (value)
    append_uint(out, *value);
  else
    out += "null";
}

void append_optional(std::string& out, const std::optional<std::string>& value) {
  if (value)
    append_json_string(out, *value);
  else
    out += "null";
}

void append_uint_array(std::string& out, std::span<const std::uint8_t> values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    append_uint(out, values[i]);
  }
  out += ']';
}

template <class Named>
void append_named_values(std::string& out, const Named& names, const std::uint8_t* values) {
  out += '{';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ',';
    out += '"';
    out += names[i];
    out += "\":";
    append_uint(out, values[i]);
  }
  out += '}';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      const auto cp = decode_utf8_at(text, pos);
      if (cp) {
        out.append(text.substr(pos, cp->length));
        pos += cp->length;
      } else {
        out += "\xEF\xBF\xBD";
        ++pos;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++pos;
  }
  out += '"';
}

JsonObjectWriter::JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

std::string& JsonObjectWriter::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  append_json_string(out_, name);
  out_ += ':';
  return out_;
}

void JsonObjectWriter::close() { out_ += '}'; }

void write_origin_field(JsonObjectWriter& w, Origin origin) {
  std::string& out = w.key("origin");
  switch (origin) {
    case Origin::Regen: out += "\"regen\""; break;
    case Origin::Undetermined: out += "null"; break;
    default: out += "\"real\""; break;
  }
}

void write_player_row(std::string& out, const Player& p) {
  JsonObjectWriter w(out);
  append_uint(w.key("addr"), p.addr);
  append_json_string(w.key("first_name"), p.first_name);
  append_json_string(w.key("last_name"), p.last_name);
  append_json_string(w.key("birth"), p.birth);
  append_uint(w.key("birth_year"), p.birth_year);
  append_uint_array(w.key("attrs"), p.attrs);
  append_optional(w.key("club"), p.club);
  append_optional(w.key("nation"), p.nation);
  append_optional(w.key("nation_code"), p.nation_code);
  append_uint_array(w.key("positions"), p.positions);
  append_optional(w.key("ca"), p.ca);
  append_optional(w.key("pa"), p.pa);
  append_optional(w.key("contract_end"), p.contract_end);
  append_optional(w.key("contract_start"), p.contract_start);
  append_optional(w.key("wage"), p.wage);
  append_optional(w.key("release_fee"), p.release_fee);
  append_optional(w.key("reputation"), p.reputation);
  append_optional(w.key("est_value"), p.est_value);
  const HiddenValues& h = p.hidden;
  const std::uint8_t hidden[kHiddenCount] = {h.left_foot,        h.right_foot,
                                             h.dirtiness,        h.consistency,
                                             h.important_matches, h.injury_proneness,
                                             h.versatility};
  std::array<std::string_view, kHiddenCount> hidden_names{};
  for (std::size_t i = 0; i < kHiddenCount; ++i) hidden_names[i] = HIDDEN_ATTRIBUTES[i].name;
  append_named_values(w.key("hidden"), hidden_names, hidden);
  const PersonalityValues& v = p.personality;
  const std::uint8_t personality[kPersonalityCount] = {
      v.adaptability,    v.ambition,      v.loyalty,     v.pressure,
      v.professionalism, v.sportsmanship, v.temperament, v.controversy};
  append_named_values(w.key("personality"), PERSONALITY_FIELDS, personality);
  append_optional(w.key("uid"), p.uid);
  append_optional(w.key("club_uid"), p.club_uid);
  write_origin_field(w, p.origin);
  w.close();
}

void write_player_list(JsonObjectWriter& w, std::string_view key, std::span<const Player> players) {
  std::string& out = w.key(key);
  out.reserve(out.size() + players.size() * 720);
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
