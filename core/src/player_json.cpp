// player_json.cpp — compact JSON text for player rows. The rows of a search or refresh answer are
// written directly into the answer string (no intermediate JSON tree); keys stand in field order.
#include "fm_core/player_json.hpp"

#include <array>
#include <charconv>
#include <optional>

#include "fm_core/huge_pages.hpp"
#include "fm_core/utf8.hpp"

namespace fm_core {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The largest 64-bit value has 20 digits, so the buffer of 24 always suffices and the conversion
// result needs no error check. Single digits skip the conversion.
void append_uint(std::string& out, std::uint64_t value) {
  if (value < 10) {
    out += static_cast<char>('0' + value);
    return;
  }
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// An empty value becomes null rather than a left-out key, so rows have the same keys throughout.
template <class T>
void append_optional(std::string& out, const std::optional<T>& value) {
  if (value)
    append_uint(out, *value);
  else
    out += "null";
}

// Overload resolution prefers this plain function for text; the template would hand a string to
// append_uint and fail to compile.
void append_optional(std::string& out, const std::optional<std::string>& value) {
  if (value)
    append_json_string(out, *value);
  else
    out += "null";
}

// The elements are a character type, so they go through append_uint: 65 is written as the digits
// 65, not as the letter A.
void append_uint_array(std::string& out, std::span<const std::uint8_t> values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    append_uint(out, values[i]);
  }
  out += ']';
}

constexpr auto kHiddenNames = [] {
  std::array<std::string_view, kHiddenCount> names{};
  for (std::size_t i = 0; i < kHiddenCount; ++i) names[i] = HIDDEN_ATTRIBUTES[i].name;
  return names;
}();

// Names and values pair up by index, and `values` must hold at least as many elements as `names`,
// since a bare pointer carries no length. Names are written without escaping, so they must not
// contain quotes, backslashes or control characters.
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
    // Runs of bytes that need no escape and no check are appended whole.
    std::size_t run = pos;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(text.data() + pos, run - pos);
    pos = run;
    // The run may have reached the end of the text, where there is no byte left to examine.
    if (pos == text.size()) break;
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x80) {
      // A well-formed sequence is copied unchanged. Otherwise one byte is replaced by U+FFFD and
      // decoding resumes at the very next byte, so a broken sequence cannot swallow the valid text
      // after it.
      const auto cp = decode_utf8_at(text, pos);
      if (cp) {
        out.append(text.data() + pos, cp->length);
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
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
    ++pos;
  }
  out += '"';
}

// The opening brace is written at once, but the closing one only by close(), which the caller must
// call after the last value.
JsonObjectWriter::JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

// Writes the comma, the key and the colon, then returns the output string. The caller must append
// exactly one complete JSON value to it before the next key or close().
std::string& JsonObjectWriter::key(std::string_view name) {
  if (!first_) out_ += ',';
  first_ = false;
  append_json_string(out_, name);
  out_ += ':';
  return out_;
}

void JsonObjectWriter::close() { out_ += '}'; }

namespace {

// The quotes are part of the returned text, so it is appended as a finished value; null must stand
// without them. An origin not listed here reads as "real".
std::string_view origin_text(Origin origin) {
  switch (origin) {
    case Origin::Regen: return "\"regen\"";
    case Origin::Undetermined: return "null";
    default: return "\"real\"";
  }
}

}  // namespace

void write_origin_field(JsonObjectWriter& w, Origin origin) { w.key("origin") += origin_text(origin); }

// Each fragment after the first carries its own leading comma, so a field added or removed must
// keep the commas right by hand.
void write_player_row(std::string& out, const Player& p) {
  // Keys are fixed ASCII words, so they are written as literal fragments.
  out += "{\"addr\":";
  append_uint(out, p.addr);
  out += ",\"first_name\":";
  append_json_string(out, p.first_name);
  out += ",\"last_name\":";
  append_json_string(out, p.last_name);
  out += ",\"birth\":";
  append_json_string(out, p.birth);
  out += ",\"birth_year\":";
  append_uint(out, p.birth_year);
  out += ",\"attrs\":";
  append_uint_array(out, p.attrs);
  out += ",\"club\":";
  append_optional(out, p.club);
  out += ",\"nation\":";
  append_optional(out, p.nation);
  out += ",\"nation_code\":";
  append_optional(out, p.nation_code);
  out += ",\"positions\":";
  append_uint_array(out, p.positions);
  out += ",\"ca\":";
  append_optional(out, p.ca);
  out += ",\"pa\":";
  append_optional(out, p.pa);
  out += ",\"contract_end\":";
  append_optional(out, p.contract_end);
  out += ",\"contract_start\":";
  append_optional(out, p.contract_start);
  out += ",\"wage\":";
  append_optional(out, p.wage);
  out += ",\"release_fee\":";
  append_optional(out, p.release_fee);
  out += ",\"reputation\":";
  append_optional(out, p.reputation);
  out += ",\"est_value\":";
  append_optional(out, p.est_value);
  const HiddenValues& h = p.hidden;
  // The order must follow HIDDEN_ATTRIBUTES, whose names are paired with these values by index. A
  // swapped pair would still compile and give values under the wrong names, and a missing one
  // would be written as 0.
  const std::uint8_t hidden[kHiddenCount] = {h.left_foot,        h.right_foot,
                                             h.dirtiness,        h.consistency,
                                             h.important_matches, h.injury_proneness,
                                             h.versatility};
  out += ",\"hidden\":";
  append_named_values(out, kHiddenNames, hidden);
  const PersonalityValues& v = p.personality;
  // Likewise bound by position to PERSONALITY_FIELDS.
  const std::uint8_t personality[kPersonalityCount] = {
      v.adaptability,    v.ambition,      v.loyalty,     v.pressure,
      v.professionalism, v.sportsmanship, v.temperament, v.controversy};
  out += ",\"personality\":";
  append_named_values(out, PERSONALITY_FIELDS, personality);
  out += ",\"uid\":";
  append_optional(out, p.uid);
  out += ",\"club_uid\":";
  append_optional(out, p.club_uid);
  out += ",\"origin\":";
  out += origin_text(p.origin);
  out += '}';
}

void write_player_list(JsonObjectWriter& w, std::string_view key, std::span<const Player> players) {
  std::string& out = w.key(key);
  // For 100 players this asks for 90,000 bytes beyond the present text, so the string seldom has
  // to move while rows are added. Longer rows merely make it grow.
  out.reserve(out.size() + players.size() * 900);  // a typical row is 700 to 850 bytes
  // Must follow the reserve, which may move the buffer; the advice covers only the unused part
  // after the present text.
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
