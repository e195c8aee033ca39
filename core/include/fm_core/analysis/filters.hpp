// filters.hpp — the optional filter arguments of radar and similar_players. Each is a JSON object
// (unknown keys ignored; a null value counts as absent, except for cheaper_only, which must be a
// boolean when present) or an array of the same values in declared order (missing trailing
// values absent, more than the fields "fewer elements in array"). Faults are described in the
// words of json_read.hpp; a value of another type names "struct RadarFilter" or
// "struct SimilarFilter".
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fm_core/common/lib.hpp"

namespace fm_core {

struct RadarFilter {
  std::optional<std::string> club;             // exact equality with the player's club
  std::optional<std::string> nation;           // exact equality with the player's nation
  std::optional<std::string> group;            // "GK", "DEF", "MID", "AM", "ST" in any ASCII case
  std::optional<std::string> origin;           // "real" or "regen"; any other text tests nothing
  std::optional<std::int64_t> since_snapshot;  // leave out the players of this snapshot
  std::optional<std::uint32_t> limit;          // most rows; absent: 200
};

struct SimilarFilter {
  std::optional<std::int32_t> age_min;
  std::optional<std::int32_t> age_max;
  std::optional<std::uint8_t> ca_min;
  std::optional<std::uint64_t> value_max;  // estimated value
  std::optional<std::uint64_t> wage_max;
  bool cheaper_only = false;
};

Result<RadarFilter> read_radar_filter(const nlohmann::json& value);
Result<SimilarFilter> read_similar_filter(const nlohmann::json& value);

}  // namespace fm_core
