// world_json.cpp — reads and writes the world file (format in README.md). The reader walks the
// document with the JSON path of each value at hand, so every rejection says where it happened;
// unknown keys are rejected too, since a misspelt key would otherwise silently fall back to a
// default and make a test pass for the wrong reason.
#include "world_json.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <set>
#include <sstream>

namespace fmsim {
namespace {

using nlohmann::json;

// Callers pass the dotted path of the value they are reading, so a message reads like
// "players[2].birth: expected a date ...". Because this never returns, functions such as
// parse_text and parse_day can end in a call to it without a return value.
[[noreturn]] void bad(const std::string& path, const std::string& what) { throw WorldError(path + ": " + what); }

// Also proves that the value is an object, so callers run it first and may then use contains and
// find on it. The comparison is by text, since item.key() is a std::string, and the message names
// the first unlisted key met.
void only_keys(const json& j, const std::string& path, std::initializer_list<const char*> keys) {
  if (!j.is_object()) bad(path, "expected an object");
  for (const auto& item : j.items()) {
    if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return item.key() == k; })) {
      bad(path, "unknown key \"" + item.key() + "\"");
    }
  }
}

// Shared range check for the integers in the file. Numbers with a fraction part are refused even
// when whole, so 5.0 fails where 5 passes, and max itself is allowed.
std::uint64_t number(const json& j, const std::string& path, std::uint64_t max) {
  // The sign has to be tested before the unsigned read below: a negative value fetched as uint64_t
  // would wrap to a huge number, and the message would then report that instead of the real
  // problem.
  if (!j.is_number_integer() || (j.is_number_integer() && !j.is_number_unsigned() && j.get<std::int64_t>() < 0)) {
    bad(path, "expected a whole number 0.." + std::to_string(max));
  }
  std::uint64_t v = j.get<std::uint64_t>();
  if (v > max) bad(path, "expected a whole number 0.." + std::to_string(max) + ", got " + std::to_string(v));
  return v;
}

// A missing key gives the fallback without a range check, while a present key must be a number, so
// an explicit null is rejected here. The default max is the largest value of T, which keeps the
// cast from cutting off bits; callers pass a smaller max where the field has a tighter limit.
template <class T>
T get_num(const json& obj, const char* key, const std::string& path, T fallback, std::uint64_t max = std::numeric_limits<T>::max()) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  return static_cast<T>(number(*it, path + "." + key, max));
}

bool get_bool(const json& obj, const char* key, const std::string& path, bool fallback) {
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (!it->is_boolean()) bad(path + "." + key, "expected true or false");
  return it->get<bool>();
}

// Takes two digits per byte, high digit first, in either letter case: "4f" gives 4 * 16 + 15 = 79.
// Blanks and a "0x" prefix are refused, and an empty text gives no bytes.
std::vector<std::uint8_t> parse_hex(const std::string& hex, const std::string& path) {
  if (hex.size() % 2 != 0) bad(path, "hex text of odd length");
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    for (std::size_t k = i; k < i + 2; ++k) {
      char c = hex[k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) bad(path, "not a hex text");
      v = v * 16 + static_cast<unsigned>(d);
    }
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

std::string to_hex(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  // The loop variable has to be unsigned. With a signed char, a byte from 0x80 up would be
  // negative and c >> 4 would index before the digit table. The byte 0xE9 becomes "e9".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Decides whether text_json may write a name as plain text. It checks the lead bytes and the
// number and form of the bytes that follow; an empty text passes.
bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the sequence length. 0xC3 >> 5 is 6, so it starts a
    // two-byte sequence such as C3 A9. A continuation byte in lead position, for example 0x80,
    // matches no case and gets length 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Must come before the loop below, which reads up to s[i + len - 1]; a sequence cut off at the
    // end of the text is refused here. Length 0 has to stop too, or i would never move on.
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// Keeps three cases apart: null is no text at all, a string is taken as it is, and the hex form
// carries bytes that JSON text can't hold. text_json writes the same three forms back.
GameText parse_text(const json& j, const std::string& path) {
  if (j.is_null()) return std::nullopt;
  if (j.is_string()) return j.get<std::string>();
  if (j.is_object()) {
    only_keys(j, path, {"hex"});
    // The contains test has to stand before the lookup, because operator[] on a const json must
    // not be used with a missing key. The same order is kept in the other readers here.
    if (!j.contains("hex") || !j["hex"].is_string()) bad(path, "expected {\"hex\": \"...\"}");
    auto bytes = parse_hex(j["hex"].get<std::string>(), path + ".hex");
    return std::string(bytes.begin(), bytes.end());
  }
  bad(path, "expected a text, null or {\"hex\": \"...\"}");
}

json text_json(const GameText& t) {
  if (!t) return nullptr;
  if (valid_utf8(*t)) return *t;
  // The JSON library throws when it dumps a string that is not valid UTF-8, so such bytes go out
  // as hex digits, and parse_text turns them back into the same bytes.
  return json{{"hex", to_hex(*t)}};
}

// The object form stores the two numbers as given, each 0..65535, with no calendar check. That
// lets a world file hold a day that no date text could express.
GameDay parse_day(const json& j, const std::string& path) {
  if (j.is_string()) {
    auto d = parse_date(j.get<std::string>());
    if (!d) bad(path, "expected a date \"YYYY-MM-DD\", got \"" + j.get<std::string>() + "\"");
    return *d;
  }
  if (j.is_object()) {
    only_keys(j, path, {"day", "year"});
    if (!j.contains("day") || !j.contains("year")) bad(path, "expected {\"day\": n, \"year\": n}");
    return GameDay{static_cast<std::uint16_t>(number(j["day"], path + ".day", 0xFFFF)),
                   static_cast<std::uint16_t>(number(j["year"], path + ".year", 0xFFFF))};
  }
  bad(path, "expected a date \"YYYY-MM-DD\" or {\"day\": n, \"year\": n}");
}

json day_json(GameDay d) {
  // Prefers the readable date, and falls back to the raw pair when format_date has no text for the
  // day, so a day without a date text is still written.
  if (auto text = format_date(d)) return *text;
  return json{{"day", d.day}, {"year", d.year}};
}

std::vector<BytePatch> parse_patches(const json& j, const std::string& path, std::uint32_t object_size) {
  if (!j.is_array()) bad(path, "expected an array of {\"offset\": n, \"hex\": \"...\"}");
  std::vector<BytePatch> out;
  for (std::size_t i = 0; i < j.size(); ++i) {
    std::string at = path + "[" + std::to_string(i) + "]";
    only_keys(j[i], at, {"offset", "hex"});
    if (!j[i].contains("offset") || !j[i].contains("hex") || !j[i]["hex"].is_string()) bad(at, "expected {\"offset\": n, \"hex\": \"...\"}");
    // An offset equal to object_size gets through here, but the next check then lets it pass only
    // with an empty patch.
    BytePatch p{static_cast<std::uint32_t>(number(j[i]["offset"], at + ".offset", object_size)),
                parse_hex(j[i]["hex"].get<std::string>(), at + ".hex")};
    // Offset plus length may reach the object's size but not exceed it. In an object of 100 bytes,
    // a patch at offset 98 may hold two bytes; a third is refused.
    if (p.offset + p.bytes.size() > object_size) bad(at, "runs past the object's " + std::to_string(object_size) + " bytes");
    out.push_back(std::move(p));
  }
  return out;
}

json patches_json(const std::vector<BytePatch>& patches) {
  json out = json::array();
  for (const BytePatch& p : patches) out.push_back({{"offset", p.offset}, {"hex", to_hex(std::string(p.bytes.begin(), p.bytes.end()))}});
  return out;
}

// Reads named values (an object by name, or an array in table order) into `set(i, value)`.
template <class Names, class Set>
void parse_named(const json& j, const std::string& path, const Names& names, std::uint64_t max, Set set) {
  // The tables come in two shapes, records with a name and an index or plain names, and this hides
  // the difference. The i handed to set is the place in the table; a caller with records must look
  // up .index itself.
  auto name_of = [&](std::size_t i) -> std::string_view {
    if constexpr (std::is_same_v<std::decay_t<decltype(names[0])>, NamedIndex>) return names[i].name;
    else return names[i];
  };
  if (j.is_array()) {
    // An array has no names to match against, so it must cover the whole table; a short one could
    // not tell which values were left out. The object form below may name just some entries, and
    // the rest keep what the caller filled in beforehand.
    if (j.size() != names.size()) bad(path, "expected " + std::to_string(names.size()) + " values");
    for (std::size_t i = 0; i < j.size(); ++i) set(i, number(j[i], path + "[" + std::to_string(i) + "]", max));
    return;
  }
  if (!j.is_object()) bad(path, "expected an object of named values or an array");
  for (const auto& item : j.items()) {
    std::size_t i = 0;
    while (i < names.size() && name_of(i) != item.key()) ++i;
    if (i == names.size()) bad(path, "unknown name \"" + item.key() + "\"");
    set(i, number(item.value(), path + "." + item.key(), max));
  }
}

Clause parse_clause(const json& j, const std::string& path) {
  only_keys(j, path, {"type", "kind", "amount", "param"});
  Clause c;
  // Equal answers mean that both keys are present or neither is, so this single test rejects both
  // mistakes.
  if (j.contains("type") == j.contains("kind")) bad(path, "give exactly one of \"type\" and \"kind\"");
  if (j.contains("type")) {
    c.type = static_cast<std::uint16_t>(number(j["type"], path + ".type", 0xFFFF));
  } else {
    if (!j["kind"].is_string()) bad(path + ".kind", "expected a clause key");
    std::string kind = j["kind"].get<std::string>();
    auto it = std::find(kClauseKeys.begin(), kClauseKeys.end(), kind);
    if (kind.empty() || it == kClauseKeys.end()) bad(path + ".kind", "unknown clause key \"" + kind + "\"");
    // The place of the key in kClauseKeys is the type number, so reordering that table would
    // change what existing files with "kind" mean. The writer stores the number under "type".
    c.type = static_cast<std::uint16_t>(it - kClauseKeys.begin());
  }
  char form = clause_form(c.type);
  // Clauses of these two forms must mention an amount. A missing key is an error, but an explicit
  // null is accepted and leaves the amount as Clause starts it, so the file has to say openly that
  // there is none.
  bool money = form == 'm' || form == 'w';
  auto amount = j.find("amount");
  if (amount == j.end()) {
    if (money) bad(path, "a money clause needs \"amount\"");
  } else if (!amount->is_null()) {
    c.amount = static_cast<std::uint32_t>(number(*amount, path + ".amount", 0xFFFFFFFF));
  }
  // For the other forms the upper limit is 0, so a param may be written out as 0, but a different
  // value is rejected rather than ignored.
  c.param = get_num<std::uint16_t>(j, "param", path, money ? 0xFFFF : 0);
  return c;
}

Contract parse_contract(const json& j, const std::string& path) {
  only_keys(j, path, {"start", "start_flags", "end", "wage_raw", "clauses", "spare", "competition_wins", "awards", "foreign_class", "raw"});
  Contract c;
  if (!j.contains("start") || !j.contains("end")) bad(path, "a contract needs \"start\" and \"end\"");
  c.start = parse_day(j["start"], path + ".start");
  c.end = parse_day(j["end"], path + ".end");
  c.start_flags = get_num<std::uint8_t>(j, "start_flags", path, 0, 127);
  c.wage_raw = get_num<std::uint32_t>(j, "wage_raw", path, 0);
  c.spare_items = get_num<std::uint32_t>(j, "spare", path, 0, 64);
  c.foreign_class = get_bool(j, "foreign_class", path, false);
  // Returns a pointer into j, or null when the key is missing, so the three optional lists share
  // one type check. An explicit null in the file is not an array and is rejected, unlike a null
  // "contract" on the player.
  auto list = [&](const char* key) -> const json* {
    auto it = j.find(key);
    if (it == j.end()) return nullptr;
    if (!it->is_array()) bad(path + "." + key, "expected an array");
    return &*it;
  };
  if (const json* a = list("clauses")) {
    for (std::size_t i = 0; i < a->size(); ++i) c.clauses.push_back(parse_clause((*a)[i], path + ".clauses[" + std::to_string(i) + "]"));
  }
  if (const json* a = list("competition_wins")) {
    for (std::size_t i = 0; i < a->size(); ++i) {
      std::string at = path + ".competition_wins[" + std::to_string(i) + "]";
      only_keys((*a)[i], at, {"id", "amount"});
      c.competition_wins.push_back(CompetitionWin{get_num<std::uint32_t>((*a)[i], "id", at, 0), get_num<std::uint32_t>((*a)[i], "amount", at, 0)});
    }
  }
  if (const json* a = list("awards")) {
    for (std::size_t i = 0; i < a->size(); ++i) {
      std::string at = path + ".awards[" + std::to_string(i) + "]";
      only_keys((*a)[i], at, {"amount", "object"});
      // An award without "object" counts as true, the opposite of foreign_class. The writer
      // therefore puts this flag out each time.
      c.awards.push_back(Award{get_num<std::uint32_t>((*a)[i], "amount", at, 0), get_bool((*a)[i], "object", at, true)});
    }
  }
  if (j.contains("raw")) c.patches = parse_patches(j["raw"], path + ".raw", kContractObjectSize);
  return c;
}

Player parse_player(const json& j, const std::string& path, std::uint32_t default_uid) {
  // The keys addr, contract_addr and note are allowed but not read. player_json adds the two
  // addresses when it is given them, so its output can be loaded again without stripping them.
  only_keys(j, path, {"first_name", "last_name", "birth", "uid", "club", "team", "nation", "ca", "pa", "reputation",
                      "attrs", "attr_bytes", "hidden", "personality", "positions", "contract", "raw", "addr",
                      "contract_addr", "note"});
  Player p;
  if (!j.contains("first_name")) bad(path, "a player needs \"first_name\"");
  p.first_name = parse_text(j["first_name"], path + ".first_name");
  // A missing last_name gives an empty text, while an explicit null gives no text. The two are
  // different values in Player, so the writer puts the key out in both cases.
  p.last_name = j.contains("last_name") ? parse_text(j["last_name"], path + ".last_name") : GameText(std::string());
  if (!j.contains("birth")) bad(path, "a player needs \"birth\"");
  p.birth = parse_day(j["birth"], path + ".birth");
  p.uid = get_num<std::uint32_t>(j, "uid", path, default_uid);
  // Missing and null both mean no club or nation, and an empty name is an error. Only the form is
  // checked here, not whether a club or nation of that name exists in the file.
  auto name_ref = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string() || it->get<std::string>().empty()) bad(path + "." + key, "expected a name or null");
    return it->get<std::string>();
  };
  p.club = name_ref("club");
  p.nation = name_ref("nation");
  p.team = get_num<std::uint8_t>(j, "team", path, 0, 1);
  p.ca = get_num<std::uint8_t>(j, "ca", path, 100);
  p.pa = get_num<std::uint8_t>(j, "pa", path, 120);
  p.reputation = get_num<std::uint16_t>(j, "reputation", path, 1000);
  // Defaults go in before the optional blocks, since those may set just a few entries. An
  // attribute byte of 50 stands for 10 on the scale used by "attrs".
  p.attr_bytes.fill(50);
  p.positions.fill(1);
  p.personality.fill(10);
  if (j.contains("attr_bytes")) {
    // Read ahead of "attrs" and "hidden", so a file can give the full set of bytes and then
    // override single ones by name. Swapping the order would let the bytes wipe out the named
    // values.
    const json& a = j["attr_bytes"];
    if (!a.is_array() || a.size() != kGameAttributeCount) bad(path + ".attr_bytes", "expected 54 game bytes");
    for (std::size_t i = 0; i < a.size(); ++i) p.attr_bytes[i] = static_cast<std::uint8_t>(number(a[i], path + ".attr_bytes[" + std::to_string(i) + "]", 255));
  }
  if (j.contains("attrs")) {
    // The file holds a fifth of the game byte, so 14 is stored as 70. The limit of 51 is the
    // largest value that fits, as 51 * 5 = 255. Personality and positions below are stored
    // unscaled and so allow up to 255.
    parse_named(j["attrs"], path + ".attrs", kAttributeNames, 51, [&](std::size_t i, std::uint64_t v) { p.attr_bytes[kAttributeNames[i].index] = static_cast<std::uint8_t>(v * 5); });
  }
  if (j.contains("hidden")) {
    parse_named(j["hidden"], path + ".hidden", kHiddenNames, 51, [&](std::size_t i, std::uint64_t v) { p.attr_bytes[kHiddenNames[i].index] = static_cast<std::uint8_t>(v * 5); });
  }
  if (j.contains("personality")) {
    parse_named(j["personality"], path + ".personality", kPersonalityNames, 255, [&](std::size_t i, std::uint64_t v) { p.personality[i] = static_cast<std::uint8_t>(v); });
  }
  if (j.contains("positions")) {
    parse_named(j["positions"], path + ".positions", kPositionNames, 255, [&](std::size_t i, std::uint64_t v) { p.positions[i] = static_cast<std::uint8_t>(v); });
  }
  if (j.contains("contract") && !j["contract"].is_null()) p.contract = parse_contract(j["contract"], path + ".contract");
  if (j.contains("raw")) p.patches = parse_patches(j["raw"], path + ".raw", kPlayerObjectSize);
  return p;
}

// Players without a uid get uid_base plus their place in the list: players[3] becomes 1000003 with
// the base used for real players. Inserting a player earlier in the list therefore shifts the
// default ids after it.
std::vector<Player> parse_players(const json& root, const char* key, std::uint32_t uid_base) {
  std::vector<Player> out;
  auto it = root.find(key);
  if (it == root.end()) return out;
  if (!it->is_array()) bad(key, "expected an array");
  out.reserve(it->size());
  for (std::size_t i = 0; i < it->size(); ++i) {
    out.push_back(parse_player((*it)[i], std::string(key) + "[" + std::to_string(i) + "]", uid_base + static_cast<std::uint32_t>(i)));
  }
  return out;
}

// Writes what parse_player reads. A key is left out only where its absence reads back as the same
// value, for example team 0 or an empty patch list; ca, pa and reputation have non-zero defaults
// and are written each time.
json player_json(const Player& p, std::uint64_t addr, std::uint64_t contract_addr) {
  json j = json::object();
  j["first_name"] = text_json(p.first_name);
  j["last_name"] = text_json(p.last_name);
  j["birth"] = day_json(p.birth);
  j["uid"] = p.uid;
  j["club"] = p.club ? json(*p.club) : json(nullptr);
  if (p.team) j["team"] = p.team;
  j["nation"] = p.nation ? json(*p.nation) : json(nullptr);
  j["ca"] = p.ca;
  j["pa"] = p.pa;
  j["reputation"] = p.reputation;
  // The scaled form loses nothing only if each byte divides by 5. One byte such as 73 would come
  // back as 70, so it sends the whole set to attr_bytes instead.
  bool displayable = std::all_of(p.attr_bytes.begin(), p.attr_bytes.end(), [](std::uint8_t b) { return b % 5 == 0; });
  if (displayable) {
    json attrs = json::array(), hidden = json::array();
    for (const auto& a : kAttributeNames) attrs.push_back(p.attr_bytes[a.index] / 5);
    for (const auto& h : kHiddenNames) hidden.push_back(p.attr_bytes[h.index] / 5);
    j["attrs"] = attrs;
    j["hidden"] = hidden;
  } else {
    j["attr_bytes"] = p.attr_bytes;
  }
  j["personality"] = p.personality;
  j["positions"] = p.positions;
  if (p.contract) {
    const Contract& c = *p.contract;
    json cj = {{"start", day_json(c.start)}, {"end", day_json(c.end)}, {"wage_raw", c.wage_raw}};
    if (c.start_flags) cj["start_flags"] = c.start_flags;
    json clauses = json::array();
    for (const Clause& cl : c.clauses) {
      // kNoAmount is turned into null so that a clause without an amount stays distinct from one
      // with amount 0. The key must still be written, because parse_clause rejects a money clause
      // that lacks it.
      json one = {{"type", cl.type}, {"amount", cl.amount == kNoAmount ? json(nullptr) : json(cl.amount)}, {"param", cl.param}};
      clauses.push_back(one);
    }
    cj["clauses"] = clauses;
    if (c.spare_items) cj["spare"] = c.spare_items;
    if (!c.competition_wins.empty()) {
      cj["competition_wins"] = json::array();
      for (const auto& w : c.competition_wins) cj["competition_wins"].push_back({{"id", w.id}, {"amount", w.amount}});
    }
    if (!c.awards.empty()) {
      cj["awards"] = json::array();
      for (const auto& a : c.awards) cj["awards"].push_back({{"amount", a.amount}, {"object", a.object}});
    }
    if (c.foreign_class) cj["foreign_class"] = true;
    if (!c.patches.empty()) cj["raw"] = patches_json(c.patches);
    j["contract"] = cj;
  } else {
    j["contract"] = nullptr;
  }
  if (!p.patches.empty()) j["raw"] = patches_json(p.patches);
  // Addresses go out as text because many JSON readers keep numbers as doubles, which can't hold
  // each 64-bit value exactly.
  auto hex = [](std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return std::string(buf);
  };
  // Zero means that no address is known, and the key is then left out.
  if (addr) j["addr"] = hex(addr);
  if (contract_addr) j["contract_addr"] = hex(contract_addr);
  return j;
}

}  // namespace

// Reads the sections in a fixed order, and the first problem found ends the load with a
// WorldError; no partly filled world is returned.
World world_from_json(const json& j) {
  only_keys(j, "world", {"build", "contract_rtti", "game_date", "my_club", "nations", "clubs", "players", "broken_players", "decoys", "note"});
  World w;
  if (j.contains("build")) {
    // Null and a missing key differ: null clears the build, while a missing key keeps the value
    // that World starts with. game_date below follows the same rule.
    if (j["build"].is_null()) w.build.reset();
    else if (j["build"].is_string()) w.build = j["build"].get<std::string>();
    else bad("build", "expected a version text or null");
  }
  w.contract_rtti = get_bool(j, "contract_rtti", "world", true);
  if (j.contains("game_date")) {
    if (j["game_date"].is_null()) w.game_date.reset();
    else w.game_date = parse_day(j["game_date"], "game_date");
  }
  if (j.contains("my_club")) {
    const json& m = j["my_club"];
    // One club may be given as a plain name and several as an array. Null adds none, just like a
    // missing key, and world_to_json writes the array form.
    if (m.is_string()) {
      w.my_clubs.push_back(m.get<std::string>());
    } else if (m.is_array()) {
      for (std::size_t i = 0; i < m.size(); ++i) {
        if (!m[i].is_string()) bad("my_club[" + std::to_string(i) + "]", "expected a club name");
        w.my_clubs.push_back(m[i].get<std::string>());
      }
    } else if (!m.is_null()) {
      bad("my_club", "expected a club name, an array of them, or null");
    }
  }
  if (j.contains("nations")) {
    if (!j["nations"].is_array()) bad("nations", "expected an array");
    for (std::size_t i = 0; i < j["nations"].size(); ++i) {
      const json& n = j["nations"][i];
      std::string at = "nations[" + std::to_string(i) + "]";
      only_keys(n, at, {"name", "code"});
      if (!n.contains("name") || !n["name"].is_string() || !n.contains("code") || !n["code"].is_string()) bad(at, "expected {\"name\": text, \"code\": text}");
      w.nations.push_back(Nation{n["name"].get<std::string>(), n["code"].get<std::string>()});
    }
  }
  if (j.contains("clubs")) {
    if (!j["clubs"].is_array()) bad("clubs", "expected an array");
    for (std::size_t i = 0; i < j["clubs"].size(); ++i) {
      const json& c = j["clubs"][i];
      std::string at = "clubs[" + std::to_string(i) + "]";
      only_keys(c, at, {"name", "id", "nation"});
      if (!c.contains("name") || !c["name"].is_string()) bad(at, "expected {\"name\": text, \"id\": n}");
      // Without an id, a club gets 100000 plus its place in the list, so clubs[2] becomes 100002.
      // Moving clubs around changes these default ids; give the id where a test depends on it.
      Club club{c["name"].get<std::string>(), get_num<std::uint32_t>(c, "id", at, 100000 + static_cast<std::uint32_t>(i)), std::nullopt};
      if (c.contains("nation") && !c["nation"].is_null()) {
        if (!c["nation"].is_string()) bad(at + ".nation", "expected a nation code or null");
        club.nation = c["nation"].get<std::string>();
      }
      w.clubs.push_back(std::move(club));
    }
  }
  w.players = parse_players(j, "players", 1000000);
  // Broken players use the same format and the same checks as real ones, just with a separate
  // range of default ids. What makes them broken has to be expressed through values the reader
  // accepts, such as raw patches or unusual days.
  w.broken_players = parse_players(j, "broken_players", 1900000000);
  if (j.contains("decoys")) {
    const json& d = j["decoys"];
    only_keys(d, "decoys", {"stray", "misaligned", "truncated", "club_detect"});
    // The limits stop a mistyped count from asking for a huge number of objects; a larger number
    // is rejected, not cut down.
    w.decoys.stray = get_num<std::uint32_t>(d, "stray", "decoys", 0, 1000000);
    w.decoys.misaligned = get_num<std::uint32_t>(d, "misaligned", "decoys", 0, 1000000);
    w.decoys.truncated = get_num<std::uint32_t>(d, "truncated", "decoys", 0, 1000);
    w.decoys.club_detect = get_num<std::uint32_t>(d, "club_detect", "decoys", 0, 1000);
  }
  // Has to run last, because it takes the world as a whole and the lists above must be filled by
  // then.
  complete_world(w);
  return w;
}

World load_world(const std::string& path) {
  // Binary mode keeps the bytes as they are in the file, without line-end translation on Windows.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw WorldError(path + ": cannot open the world file");
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function instead of a string.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json j;
  try {
    j = json::parse(text);  // from memory: much faster than from the stream
  } catch (const json::parse_error& e) {
    throw WorldError(path + ": not valid JSON: " + e.what());
  }
  // Kept apart from the parse above so that broken JSON and a wrong value get different messages.
  // The file name is put in front of the inner path, giving for example "w.json: clubs[1]:
  // expected ...".
  try {
    return world_from_json(j);
  } catch (const WorldError& e) {
    throw WorldError(path + ": " + e.what());
  }
}

// where may be null, and then no addresses are written. Otherwise its lists run parallel to the
// players by index.
json world_to_json(const World& w, const Addresses* where) {
  json j = json::object();
  j["build"] = w.build ? json(*w.build) : json(nullptr);
  j["contract_rtti"] = w.contract_rtti;
  j["game_date"] = w.game_date ? day_json(*w.game_date) : json(nullptr);
  j["my_club"] = w.my_clubs;
  j["nations"] = json::array();
  for (const Nation& n : w.nations) j["nations"].push_back({{"name", n.name}, {"code", n.code}});
  j["clubs"] = json::array();
  for (const Club& c : w.clubs) j["clubs"].push_back({{"name", c.name}, {"id", c.id}, {"nation", c.nation ? json(*c.nation) : json(nullptr)}});
  j["players"] = json::array();
  for (std::size_t i = 0; i < w.players.size(); ++i) {
    // The index is checked against the address list as well, so a list shorter than the players
    // gives 0, and player_json then leaves the key out.
    std::uint64_t addr = where && i < where->players.size() ? where->players[i] : 0;
    std::uint64_t contract = where && i < where->contracts.size() ? where->contracts[i] : 0;
    j["players"].push_back(player_json(w.players[i], addr, contract));
  }
  j["broken_players"] = json::array();
  for (std::size_t i = 0; i < w.broken_players.size(); ++i) {
    std::uint64_t addr = where && i < where->broken.size() ? where->broken[i] : 0;
    // Broken players get only their own address; the contract address is passed as 0, so that key
    // does not appear for them.
    j["broken_players"].push_back(player_json(w.broken_players[i], addr, 0));
  }
  j["decoys"] = {{"stray", w.decoys.stray}, {"misaligned", w.decoys.misaligned}, {"truncated", w.decoys.truncated}, {"club_detect", w.decoys.club_detect}};
  return j;
}

}  // namespace fmsim
