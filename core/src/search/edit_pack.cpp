// edit_pack.cpp — the edit-pack import: reading and checking the text in a fixed order, matching
// entries to loaded players by identity, and staging each value. Usually a pack holds a few
// hundred values; the worst case is 2 MiB of text with 5000 values, checked and matched under
// the Store lock on the UI thread. Matching uses two hash maps built once per call.
#include "fm_core/search/edit_pack.hpp"

#include <array>
#include <unordered_map>

#include "fm_core/search/query.hpp"

namespace fm_core {
namespace {

using Json = nlohmann::json;

// Root keys outside this list refuse the whole pack, so a misspelled or newer member is never
// dropped in silence.
constexpr std::array<std::string_view, 3> kRootKeys{"format", "players", "version"};
// The first three must stay the identity texts in this order: check_entry reads them by index into
// first name, last name and birth.
constexpr std::array<std::string_view, 9> kEntryKeys{
    "first_name", "last_name", "birth", "attrs", "hidden", "personality", "info", "ca", "pa"};
// The position here is also the index into PackEntry::sections, and the order is the one in which
// an entry's values are staged and reported.
constexpr std::array<std::string_view, 3> kValueSections{"attrs", "hidden", "personality"};

// Both maxima must stay at or below 255, because integer_in narrows an accepted value to one byte.
constexpr std::uint64_t kAbilityMin = 1, kAbilityMax = 200;
constexpr std::uint64_t kValueMin = 1, kValueMax = 20;
constexpr std::uint64_t kControversyMin = 0;  // the one value that may be 0

Unexpected invalid_pack(std::string detail) { return fail("invalid_pack", std::move(detail)); }

// With several unknown keys the smallest one is returned, whatever their order in the text: "zeta"
// before "alpha" still reports "alpha". The same pack therefore gives the same error each time.
template <std::size_t N>
std::optional<std::string> first_key_outside(const Json& object,
                                             const std::array<std::string_view, N>& allowed) {
  // nlohmann's object is a std::map: iteration is in ascending byte order of the keys.
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (std::string_view name : allowed) known = known || key == name;
    if (!known) return key;
  }
  return std::nullopt;
}

bool is_format(const Json& root) {
  const auto it = root.find("format");
  // The type test has to come before get_ref, which throws when the value is not a string.
  return it != root.end() && it->is_string() && it->get_ref<const std::string&>() == kPackFormat;
}

// A JSON integer (no fraction, no exponent) that is not negative.
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  // The library keeps a parsed 5 as unsigned and -5 as signed, so the next test serves signed
  // values that are not negative. 5.0 is a floating-point number and ends as nullopt, as does an
  // integer too large for 64 bits, which the parser turns into a double.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// The JSON integer 1 (1.0, "1" and -1 do not count).
bool is_version(const Json& root) {
  const auto it = root.find("version");
  // An empty optional never equals a plain number, so a version of the wrong type fails here
  // without a test of its own.
  return it != root.end() && non_negative_integer(*it) == kPackVersion;
}

// A null counts as absent, which lets "ca": null pass without being counted or staged.
bool present(const Json& entry, std::string_view key) {
  const auto it = entry.find(key);
  return it != entry.end() && !it->is_null();
}

// An integer in [min, max]; nullopt for any other JSON value.
std::optional<std::uint8_t> integer_in(const Json& value, std::uint64_t min, std::uint64_t max) {
  const auto v = non_negative_integer(value);  // negatives are out of every range
  // The range is tested on the 64-bit value, since narrowing first would turn 257 into 1 and
  // accept it.
  if (!v || *v < min || *v > max) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

// The player's value before the edit, or nullopt when the player has none to compare with;
// stage_pack_field reports that as "unavailable".
std::optional<std::uint8_t> current_pack_value(const Player& player, std::string_view section,
                                          std::string_view name) {
  if (section == "ca") return player.ca;
  if (section == "pa") return player.pa;
  if (section == "attrs") {
    const auto index = attribute_position(name);
    // A known attribute name is not enough: this player's list may be shorter than the attribute
    // table.
    if (!index || *index >= player.attrs.size()) return std::nullopt;
    return player.attrs[*index];
  }
  // Hidden and personality values share one lookup by name alone, so the caller must already have
  // checked that the name belongs to the section.
  return hidden_or_personality_value(player, name);
}

// Serves both report fields and error details: "attrs" with a name gives "attrs.name", and
// "players[2]" with "birth" gives "players[2].birth".
std::string field_path(std::string_view section, std::string_view name) {
  std::string path(section);
  path += '.';
  path.append(name);
  return path;
}

// An identity whose texts live elsewhere (in a pack entry or a player).
struct IdentityView {
  // Compared byte for byte, with no folding of case or accents. The view is valid only while the
  // strings it was made from stay in place.
  std::string_view first_name, last_name, birth;
  bool operator==(const IdentityView&) const = default;
};

// Each step mixes in the seed so far, so the order of the texts counts and swapped first and last
// names normally hash apart. A collision costs only time, as equality still decides.
struct IdentityViewHash {
  std::size_t operator()(const IdentityView& id) const noexcept {
    const std::hash<std::string_view> h;
    std::size_t seed = h(id.first_name);
    seed ^= h(id.last_name) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= h(id.birth) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};

IdentityView view_of(const Identity& id) { return {id.first_name, id.last_name, id.birth}; }

// Who carries one identity: pack entries, loaded players and the first such player.
struct Holders {
  // An entry is staged only when both counts are 1; `first` is null as long as `players` is 0.
  std::size_t entries = 0;
  std::size_t players = 0;
  const Player* first = nullptr;
};

// A checked entry: its identity and the value sections that are present.
struct PackEntry {
  // The identity is a copy, but the pointers below lead into the parsed JSON, which must outlive
  // the entry. A null pointer means the member was missing or null.
  Identity identity;
  const Json* sections[3] = {nullptr, nullptr, nullptr};  // attrs, hidden, personality
  const Json* ca = nullptr;
  const Json* pa = nullptr;
};

// The first failing check ends the import, so the order here decides which path the user sees.
// Values are not judged yet: a bad number or unknown attribute rejects only its own field later,
// in stage_pack_field. `edit_total` runs on across entries.
Result<PackEntry> check_entry(const Json& element, std::size_t index, std::size_t& edit_total) {
  const std::string path = "players[" + std::to_string(index) + "]";
  if (!element.is_object()) return invalid_pack(path);
  if (auto key = pack_entry_unknown_key(element)) return invalid_pack(path + "." + *key);
  PackEntry entry;
  std::string* texts[] = {&entry.identity.first_name, &entry.identity.last_name,
                          &entry.identity.birth};
  for (std::size_t i = 0; i < 3; ++i) {
    auto text = pack_entry_text(element, kEntryKeys[i], path);
    if (!text) return fail(std::move(text).error());
    *texts[i] = std::move(*text);
  }
  for (std::size_t i = 0; i < kValueSections.size(); ++i) {
    auto section = pack_entry_section(element, kValueSections[i], path);
    if (!section) return fail(std::move(section).error());
    entry.sections[i] = *section;
  }
  // "info" must be an object if present, but its contents are neither kept, counted nor staged.
  if (auto info = pack_entry_section(element, "info", path); !info)
    return fail(std::move(info).error());
  if (present(element, "ca")) entry.ca = &element.at("ca");
  if (present(element, "pa")) entry.pa = &element.at("pa");
  edit_total += pack_entry_edit_count(element);
  return entry;
}

void stage_entry(const PackEntry& entry, const Player& player, ImportReport& report,
                 std::vector<ImportedEdit>& staged) {
  for (std::size_t i = 0; i < kValueSections.size(); ++i) {
    if (entry.sections[i] == nullptr) continue;
    for (const auto& [name, value] : entry.sections[i]->items()) {
      // Skipped here just as pack_entry_edit_count leaves nulls out, so the limit and the staging
      // agree on what a value is.
      if (value.is_null()) continue;
      stage_pack_field(entry.identity, player, field_path(kValueSections[i], name),
                       kValueSections[i], name, value, report, staged);
    }
  }
  // An ability has no name inside a section, so the name is empty and the section doubles as the
  // field shown in the report.
  if (entry.ca) stage_pack_field(entry.identity, player, "ca", "ca", "", *entry.ca, report, staged);
  if (entry.pa) stage_pack_field(entry.identity, player, "pa", "pa", "", *entry.pa, report, staged);
}

}  // namespace

std::optional<std::string> pack_unknown_top_key(const PackObject& root) {
  return first_key_outside(root, kRootKeys);
}

std::optional<std::string> pack_entry_unknown_key(const PackObject& entry) {
  return first_key_outside(entry, kEntryKeys);
}

// A missing, null or non-string member is an error; an empty string is accepted.
Result<std::string> pack_entry_text(const PackObject& entry, std::string_view key,
                                    std::string_view path) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return invalid_pack(field_path(path, key));
  return it->get<std::string>();
}

// Three outcomes: an error for a wrong type, a null pointer for a missing or null section, else a
// pointer into `entry` that is valid as long as `entry` is.
Result<const PackObject*> pack_entry_section(const PackObject& entry, std::string_view key,
                                            std::string_view path) {
  const auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return static_cast<const PackObject*>(nullptr);
  if (!it->is_object()) return invalid_pack(field_path(path, key));
  return &*it;
}

// Counts values before they are judged, so unknown names and out-of-range numbers count too. An
// attrs object with one number and one null, plus a "ca" of 120, gives 2.
std::size_t pack_entry_edit_count(const PackObject& entry) {
  std::size_t count = 0;
  for (std::string_view section : kValueSections) {
    const auto it = entry.find(section);
    if (it == entry.end() || !it->is_object()) continue;
    for (const auto& value : *it) count += value.is_null() ? 0 : 1;
  }
  count += present(entry, "ca") ? 1 : 0;
  count += present(entry, "pa") ? 1 : 0;
  return count;
}

// Unlike report_rejected_field, this leaves the counter to the caller, because "not_found" and
// "ambiguous" have separate ones.
void report_unmatched_entry(const Identity& entry, std::string_view reason, ImportReport& report) {
  report.items.push_back(ImportItem{entry, std::nullopt, std::string(reason)});
}

void report_rejected_field(const Identity& entry, std::string_view field, std::string_view reason,
                           ImportReport& report) {
  ++report.rejected;
  report.items.push_back(ImportItem{entry, std::string(field), std::string(reason)});
}

// Each call ends in exactly one of rejected, unchanged or staged. The name is checked first, then
// the range, then the player's own value, so an unknown name with a bad number is reported as
// "unknown_attr".
void stage_pack_field(const Identity& entry, const Player& player, std::string_view field,
                      std::string_view section, std::string_view name, const nlohmann::json& value,
                      ImportReport& report, std::vector<ImportedEdit>& staged) {
  const bool ability = section == "ca" || section == "pa";
  if (!ability && !is_player_field(section, name))
    return report_rejected_field(entry, field, "unknown_attr", report);
  // A 0 passes for "controversy" and is "out_of_range" for every other name and for both
  // abilities.
  const auto wanted = ability ? integer_in(value, kAbilityMin, kAbilityMax)
                              : integer_in(value, name == "controversy" ? kControversyMin : kValueMin,
                                           kValueMax);
  if (!wanted) return report_rejected_field(entry, field, "out_of_range", report);
  const auto current = current_pack_value(player, section, name);
  if (!current) return report_rejected_field(entry, field, "unavailable", report);
  if (*wanted == *current) {
    ++report.unchanged;
    report.items.push_back(ImportItem{entry, std::string(field), "unchanged"});
    return;
  }

  ++report.staged;
  // Abilities fill `value` and `expected_old`; the other kinds fill `attr` and `display` instead.
  // The old value goes along in ImportedEdit for both.
  Edit edit{entry.first_name, entry.last_name, entry.birth, {}, 0, EditKind::Attr, {}, {}};
  if (ability) {
    edit.kind = section == "ca" ? EditKind::Ca : EditKind::Pa;
    edit.value = *wanted;
    edit.expected_old = *current;
  } else {
    // Hidden values travel as EditKind::Attr and are told apart by name only.
    edit.kind = section == "personality" ? EditKind::Personality : EditKind::Attr;
    edit.attr = std::string(name);
    edit.display = *wanted;
  }
  staged.push_back(ImportedEdit{std::move(edit), *current});
}

Result<PackImport> import_edit_pack(std::span<const Player> players, std::string_view json_text) {
  if (players.empty()) return fail("not_connected");
  // Tested before parsing, so an oversized text costs no parse.
  if (json_text.size() > kPackMaxBytes) return fail("pack_too_large");
  // The depth-limited reader: a deeply nested text is refused like any malformed one.
  auto parsed = read_json_text(json_text);
  if (!parsed) return fail("invalid_json");
  const Json& root = *parsed;
  if (!root.is_object()) return invalid_pack("$");
  // Comes before the unknown-key check so that a pack of another version is named as such, not
  // blamed for a key this version lacks.
  if (!is_format(root) || !is_version(root)) return fail("unsupported_version");
  if (auto key = pack_unknown_top_key(root)) return invalid_pack(*key);
  const auto list = root.find("players");
  if (list == root.end() || !list->is_array()) return invalid_pack("players");

  std::vector<PackEntry> entries;
  entries.reserve(list->size());
  std::size_t edit_total = 0;
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto entry = check_entry((*list)[i], i, edit_total);
    if (!entry) return fail(std::move(entry).error());
    entries.push_back(std::move(*entry));
  }
  // Exactly kPackMaxEdits values still pass. Nothing has been staged yet, so a refused pack leaves
  // no partial result.
  if (edit_total > kPackMaxEdits) return fail("pack_too_large");

  // How many pack entries and how many loaded players carry each identity of the pack. The keys
  // view the entries' texts, so the walk over the players copies nothing.
  std::unordered_map<IdentityView, Holders, IdentityViewHash> holders;
  holders.reserve(entries.size());
  // From here on `entries` must not grow or change, as the map's keys point into its strings.
  for (const PackEntry& entry : entries) ++holders[view_of(entry.identity)].entries;
  for (const Player& p : players) {
    const auto it = holders.find(IdentityView{p.first_name, p.last_name, p.birth});
    if (it == holders.end()) continue;
    // The old count is compared, so only the first matching player is remembered.
    if (it->second.players++ == 0) it->second.first = &p;
  }

  PackImport result;
  ImportReport& report = result.report;
  for (const PackEntry& entry : entries) {
    const Holders& held = holders.at(view_of(entry.identity));
    // Tested before the duplicates: two entries with one identity and no such player are both
    // "not_found". If one player matches, both are "ambiguous" and neither is staged, so no entry
    // wins by its position.
    if (held.players == 0) {
      ++report.not_found;
      report_unmatched_entry(entry.identity, "not_found", report);
    } else if (held.players > 1 || held.entries > 1) {
      ++report.ambiguous;
      report_unmatched_entry(entry.identity, "ambiguous", report);
    } else {
      ++report.matched;
      stage_entry(entry, *held.first, report, result.staged);
    }
  }
  return result;
}

std::string pack_import_json(const PackImport& result) {
  std::string out;
  JsonObjectWriter root(out);
  std::string& staged = root.key("staged");
  staged += '[';
  for (std::size_t i = 0; i < result.staged.size(); ++i) {
    if (i != 0) staged += ',';
    JsonObjectWriter item(staged);
    write_edit_json(item, result.staged[i].edit);
    item.key("before") += std::to_string(result.staged[i].before);
    item.close();
  }
  staged += ']';

  const ImportReport& report = result.report;
  std::string& report_out = root.key("report");
  JsonObjectWriter r(report_out);
  r.key("matched") += std::to_string(report.matched);
  r.key("not_found") += std::to_string(report.not_found);
  r.key("ambiguous") += std::to_string(report.ambiguous);
  r.key("staged") += std::to_string(report.staged);
  r.key("unchanged") += std::to_string(report.unchanged);
  r.key("rejected") += std::to_string(report.rejected);
  // Staged values add no item, so the list length is not_found + ambiguous + unchanged + rejected.
  std::string& items = r.key("items");
  items += '[';
  for (std::size_t i = 0; i < report.items.size(); ++i) {
    const ImportItem& it = report.items[i];
    if (i != 0) items += ',';
    JsonObjectWriter item(items);
    append_json_string(item.key("first_name"), it.identity.first_name);
    append_json_string(item.key("last_name"), it.identity.last_name);
    append_json_string(item.key("birth"), it.identity.birth);
    // An item about a whole entry has no field member at all.
    if (it.field) append_json_string(item.key("field"), *it.field);
    append_json_string(item.key("reason"), it.reason);
    item.close();
  }
  items += ']';
  r.close();
  root.close();
  return out;
}

}  // namespace fm_core
