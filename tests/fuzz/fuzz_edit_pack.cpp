// fuzz_edit_pack.cpp — feeds arbitrary bytes to the edit-pack import over a small list with a
// repeated identity, a player without abilities and a short attribute list, then writes the
// answer. Any crash, sanitizer report or broken invariant of the report is a finding.
// Run: build/fuzz/fuzz_edit_pack -max_total_time=30 tests/fuzz/seeds_edit_pack
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_core/search/edit_pack.hpp"

namespace {

std::vector<fm_core::Player> small_list() {
  const char* names[][3] = {{"Ada", "Berg", "2001-02-03"}, {"Bo", "Lind", "1998-04-05"},
                            {"Bo", "Lind", "1998-04-05"}, {"Çağlar", "Söyüncü", "1996-05-28"}};
  std::vector<fm_core::Player> out;
  for (std::size_t i = 0; i < 8; ++i) {
    fm_core::Player p;
    p.addr = i;
    p.first_name = names[i % 4][0];
    p.last_name = names[i % 4][1];
    p.birth = names[i % 4][2];
    if (i >= 4) p.first_name += std::to_string(i);
    p.attrs.assign(i == 5 ? 3 : fm_core::kAttributeCount, static_cast<std::uint8_t>(1 + i % 20));
    if (i % 3) p.ca = static_cast<std::uint8_t>(100 + i);
    if (i % 2) p.pa = static_cast<std::uint8_t>(150 + i);
    p.personality.controversy = static_cast<std::uint8_t>(i);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<fm_core::Player> players = small_list();
  const auto imported = fm_core::import_edit_pack(
      players, std::string_view(reinterpret_cast<const char*>(data), size));
  if (!imported) {
    if (imported.error().code.empty()) __builtin_trap();
    return 0;
  }
  const fm_core::ImportReport& r = imported->report;
  if (r.staged != imported->staged.size()) __builtin_trap();
  if (r.items.size() != r.not_found + r.ambiguous + r.unchanged + r.rejected) __builtin_trap();
  if (r.staged + r.unchanged + r.rejected > fm_core::kPackMaxEdits) __builtin_trap();
  for (const fm_core::ImportedEdit& s : imported->staged) {
    const auto now = s.edit.value ? *s.edit.value : s.edit.display;
    if (now == s.before) __builtin_trap();  // an unchanged value is never staged
  }
  if (!nlohmann::json::accept(fm_core::pack_import_json(*imported))) __builtin_trap();
  return 0;
}
