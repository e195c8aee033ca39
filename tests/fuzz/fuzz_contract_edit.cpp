// fuzz_contract_edit.cpp — feeds arbitrary bytes, as JSON text, to the reader of contract edits
// (the `edits` argument of contract_preview and contract_apply), and every edit it accepts to the
// resolution, the value rules of each unit, the displays and the record writer. Any crash,
// sanitizer report or broken invariant is a finding.
// Run: build-fuzz/fuzz/fuzz_contract_edit -max_total_time=60 tests/fuzz/seeds_contract_edit
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fm_core/contracts/contract_edit.hpp"
#include "fm_core/contracts/contract_plan.hpp"
#include "fm_core/contracts/contract_values.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_array()) return 0;
  static const fm_core::ClauseCell kCells[] = {
      {"min_release_fee", "money", 0, 1.1628, 0, 4},
      {"wage_after_caps", "money", 0, 60.46, 0, 4},
      {"sell_on_percent", "percent", 0, 1.0, 0, 2},
      {"extension_option", "years", 0, 1.0, 0, 2},
      {"min_release_fee_expiry", "date", 0, 1.0, 0, 2},
      {"unknown", "unknown", 0, 1.0, 0, 4},
  };
  for (const auto& element : parsed) {
    auto edit = fm_core::read_contract_edit_json(element);
    if (!edit) continue;
    std::string out;
    fm_core::write_contract_edit_json(out, *edit);
    const auto back = nlohmann::json::parse(out, nullptr, false);
    if (back.is_discarded() || !back.is_object()) __builtin_trap();
    (void)fm_core::resolve_contract_edit(*edit);
    (void)fm_core::parse_clause_key(edit->field);
    (void)fm_core::decode_hex_bytes(edit->field);
    (void)fm_core::display_typed_value(edit->value);
    (void)fm_core::display_typed_wage(edit->value);
    for (const auto& cell : kCells) {
      auto raw = fm_core::validate_clause_value(cell, edit->value, {1, 1900});
      if (!raw) continue;
      if (cell.unit == "percent" && *raw > 100) __builtin_trap();
      if (cell.unit == "date" && *raw > 65534) __builtin_trap();
      (void)fm_core::display_cell_value(cell, *raw, {1, 1900});
    }
  }
  return 0;
}
