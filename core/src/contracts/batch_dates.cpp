// batch_dates.cpp — one pass over the batch: every "start" or "end" edit that resolves to a date
// overwrites the entry of its player and field, so the last one in list order stays.
#include "fm_core/contracts/batch_dates.hpp"

namespace fm_core {

BatchDateIndex::BatchDateIndex(std::span<const ContractEdit> batch) {
  by_player_.reserve(batch.size());
  for (std::size_t position = 0; position < batch.size(); ++position) {
    const ContractEdit& edit = batch[position];
    const bool start = edit.field == "start";
    if (!start && edit.field != "end") continue;
    const auto date = resolved_date(edit);
    if (!date) continue;
    Dates& dates = by_player_[&edit.identity];
    (start ? dates.start : dates.end) = BatchDate{*date, position};
  }
}

std::optional<BatchDate> BatchDateIndex::find(const Identity& identity,
                                              std::string_view field_name) const {
  if (field_name != "start" && field_name != "end") return std::nullopt;
  const auto it = by_player_.find(&identity);
  if (it == by_player_.end()) return std::nullopt;
  return field_name == "start" ? it->second.start : it->second.end;
}

}  // namespace fm_core
