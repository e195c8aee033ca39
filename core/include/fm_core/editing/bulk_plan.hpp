// bulk_plan.hpp — rules over every match of a search turned into staged edits: "add 2 to
// finishing, at most 16", "set controversy to 0". Nothing is written into the game; the staged
// edits go back to the front end like any other. The plan works on a copy of the player list
// (taken under the Store lock by the command), applies each field's rules in order with the
// bounds, reports what stayed unchanged, and refuses plans of more than 5000 edits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_core/common/edit.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/game_link/player.hpp"
#include "fm_core/search/query.hpp"

namespace fm_core {

inline constexpr std::size_t kMaxBulkRules = 10;
inline constexpr std::size_t kMaxBulkEdits = 5000;

struct Rule {
  std::string field;  // attribute, hidden attribute or personality name
  std::string op;     // "add", "sub", "set"
  std::int64_t value = 0;
  std::optional<std::int64_t> min;
  std::optional<std::int64_t> max;
};

struct StagedEdit {
  Edit edit;
  std::uint8_t before = 0;
  bool clamped = false;
};

struct BulkReportItem {
  std::string first_name;
  std::string last_name;
  std::string birth;
  std::string field;
  std::string reason;  // "unchanged" or "unavailable"
};

struct BulkReport {
  std::uint64_t players = 0;
  std::uint64_t edits = 0;
  std::uint64_t clamped = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t rejected = 0;
  std::vector<BulkReportItem> items;
};

struct BulkPlan {
  std::vector<StagedEdit> staged;
  BulkReport report;
  std::uint64_t store_gen = 0;
};

// One rule from an object (keys field, op, value, min, max) or an array in that order.
Result<Rule> read_rule_json(const nlohmann::json& value);

// The plan. Errors: "not_connected" (no players), "invalid_rules", "unknown_attr",
// "too_many_edits: {n}".
Result<BulkPlan> build_bulk_plan(std::span<const Player> players, const Query& query,
                                 std::span<const Rule> rules, std::uint64_t store_gen);

// The same plan over the matches of the query found already (every match, in the query's
// order); `players_loaded` says whether the list they came from held any player.
Result<BulkPlan> build_bulk_plan_over(std::span<const Player> matches, bool players_loaded,
                                      std::span<const Rule> rules, std::uint64_t store_gen);

// {"store_gen", "staged", "report"}, compact.
std::string bulk_plan_json(const BulkPlan& plan);

}  // namespace fm_core
