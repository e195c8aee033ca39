// export_columns.hpp — inside the export area: the column keys an export accepts, resolved once
// per export into what each column reads from a player, and the contract-date rule that the CSV
// and the edit-pack writers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fm_core/game_link/player.hpp"
#include "fm_core/game_link/value.hpp"

namespace fm_core::export_detail {

enum class ColumnKind : std::uint8_t {
  Team,
  Nationality,
  Positions,
  Ca,
  Pa,
  ContractEnd,
  Wage,
  ReleaseFee,
  EstValue,
  ContractStart,
  Attribute,    // `index` is the position in ATTRIBUTE_TABLE and in Player::attrs
  Hidden,       // `index` is the position in EXTRA_VALUE_NAMES and in extra_values
  Personality,  // likewise
};

struct Column {
  ColumnKind kind = ColumnKind::Team;
  std::string_view key;  // points into the constant tables, never into the caller's text
  std::size_t index = 0;
};

// The column of `key`, or nullopt when an export does not accept it.
std::optional<Column> resolve_column(std::string_view key);

// A contract date as exports show it: the stored text when it reads as a date from 1950 on,
// else nothing.
std::optional<std::string_view> shown_contract_date(const std::optional<std::string>& date);

// Day number of a proleptic Gregorian date (1970-01-01 is 0) and back.
std::int64_t day_number(const Ymd& date);
Ymd date_of_day_number(std::int64_t days);

}  // namespace fm_core::export_detail
