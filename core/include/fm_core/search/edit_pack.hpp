// edit_pack.hpp — edit packs read back: a JSON text (written by an export, or edited by hand)
// that lists players by identity with new values for attributes, hidden attributes, personality
// values, current and potential ability. The import matches every entry to exactly one loaded
// player and turns each value that differs from the player's current one into a staged `Edit`;
// nothing is written to the game. A report counts what matched, what did not and why a value was
// not staged.
//
// Reading is strict and ordered: the first fault of the text ends the import with one error
// ("pack_too_large", "invalid_json", "unsupported_version", "invalid_pack: <where>"). Once the
// text is accepted, nothing fails: unmatched entries and refused values become report items.
// The import runs on the UI thread under the Store lock; the text is capped at 2 MiB and 5000
// edit items, which bounds that time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_core/common/edit.hpp"
#include "fm_core/common/identity.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/game_link/player.hpp"

namespace fm_core {

inline constexpr std::string_view kPackFormat = "ploverstack/edit-pack";
inline constexpr std::uint64_t kPackVersion = 1;
inline constexpr std::size_t kPackMaxBytes = 2097152;  // of the text; exactly this many pass
inline constexpr std::size_t kPackMaxEdits = 5000;     // edit items of all entries together

// One line of the report: an entry that did not match (no `field`) or one value of a matched
// entry ("attrs.crossing", "hidden.left_foot", "personality.ambition", "ca", "pa").
struct ImportItem {
  Identity identity;  // the entry's texts, as written in the pack
  std::optional<std::string> field;
  std::string reason;  // not_found, ambiguous, unchanged, unknown_attr, out_of_range, unavailable
  bool operator==(const ImportItem&) const = default;
};

struct ImportReport {
  std::size_t matched = 0;
  std::size_t not_found = 0;
  std::size_t ambiguous = 0;
  std::size_t staged = 0;
  std::size_t unchanged = 0;
  std::size_t rejected = 0;
  std::vector<ImportItem> items;  // in the order they arose
  bool operator==(const ImportReport&) const = default;
};

// A staged edit of an import and the player's current value that it would replace.
struct ImportedEdit {
  Edit edit;
  std::uint8_t before = 0;
  bool operator==(const ImportedEdit&) const = default;
};

struct PackImport {
  std::vector<ImportedEdit> staged;
  ImportReport report;
};

// ---- The import ---------------------------------------------------------------------------

// Reads `json_text` as an edit pack and stages its values against `players`. Errors, in the
// order they are tested: "not_connected" (no players), "pack_too_large" (text over
// kPackMaxBytes), "invalid_json" (not JSON, or nested deeper than the reader allows),
// "invalid_pack: $" (root not an object), "unsupported_version" (format or version),
// "invalid_pack: <key>" (unknown root key), "invalid_pack: players", "invalid_pack: players[i]"
// and "invalid_pack: players[i].<key>" (an entry), "pack_too_large" (over kPackMaxEdits).
Result<PackImport> import_edit_pack(std::span<const Player> players, std::string_view json_text);

// The answer {"staged": [{"edit": ..., "before": n}, ...], "report": {...}} as compact JSON.
std::string pack_import_json(const PackImport& result);

// ---- The reading steps, one check each ------------------------------------------------------

using PackObject = nlohmann::json;  // an object; members in ascending byte order of their keys

// The first root key, in key order, other than format, players and version.
std::optional<std::string> pack_unknown_top_key(const PackObject& root);
// The first entry key, in key order, outside the nine an entry may hold.
std::optional<std::string> pack_entry_unknown_key(const PackObject& entry);
// The string member `key`; "invalid_pack: <path>.<key>" when missing or not a string.
Result<std::string> pack_entry_text(const PackObject& entry, std::string_view key,
                                    std::string_view path);
// The object member `key`; nullptr when absent or null; "invalid_pack: <path>.<key>" otherwise.
Result<const PackObject*> pack_entry_section(const PackObject& entry, std::string_view key,
                                            std::string_view path);
// Non-null members of attrs, hidden and personality, plus non-null ca and pa.
std::size_t pack_entry_edit_count(const PackObject& entry);

// Gives one value of a matched entry its one outcome: "unknown_attr", "out_of_range",
// "unavailable" (each counted as rejected), "unchanged", or a staged edit. `section` is "attrs",
// "hidden", "personality", "ca" or "pa"; `name` the member's key (empty for ca and pa).
void stage_pack_field(const Identity& entry, const Player& player, std::string_view field,
                      std::string_view section, std::string_view name, const nlohmann::json& value,
                      ImportReport& report, std::vector<ImportedEdit>& staged);

// An item about a whole entry ("not_found" or "ambiguous"); the caller counts it.
void report_unmatched_entry(const Identity& entry, std::string_view reason, ImportReport& report);
// An item about one refused value, counted in `rejected`.
void report_rejected_field(const Identity& entry, std::string_view field, std::string_view reason,
                           ImportReport& report);

}  // namespace fm_core
