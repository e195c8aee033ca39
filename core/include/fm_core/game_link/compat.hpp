// compat.hpp — what a connect found out about the running game: its build and whether the
// player class, the contract class and the date cell could be located.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fm_core {

struct BuildInfo {
  std::optional<std::string> version;       // the module's version text, none when unreadable
  bool supported = false;                   // writes, the date and club detection are allowed
  std::vector<std::string> supported_list;  // the builds that allow them
  bool operator==(const BuildInfo&) const = default;
};

struct ConnectChecks {
  bool player_vtable = false;
  bool contract_vtable = false;
  bool date_cell = false;
  bool operator==(const ConnectChecks&) const = default;
};

// The record a successful connect leaves behind.
struct CompatInfo {
  BuildInfo build;
  ConnectChecks checks;
  bool operator==(const CompatInfo&) const = default;
};

}  // namespace fm_core
