// batch_dates.hpp — the companion dates of one contract batch: for each player and each of the
// fields "start" and "end", the date the batch sets there (the last edit in list order that
// resolves to a date) and where that edit stands. A start edit is judged against the end the
// batch sets, an end edit against the start, by the preview and the apply alike. Built once per
// call in one pass over the edits, so a batch of n date edits costs n lookups, not n walks. The
// index refers to the identities of the batch it was built from and must not outlive it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "fm_core/common/identity.hpp"
#include "fm_core/contracts/contract_edit.hpp"
#include "fm_core/contracts/contract_values.hpp"

namespace fm_core {

struct BatchDate {
  ContractDate date;
  std::size_t position = 0;  // the edit of the batch that sets it, counted from 0
  bool operator==(const BatchDate&) const = default;
};

class BatchDateIndex {
 public:
  BatchDateIndex() = default;  // no edits: every lookup answers none
  explicit BatchDateIndex(std::span<const ContractEdit> batch);  // `batch` outlives the index

  // The date the batch sets at `identity`'s `field_name` ("start" or "end"): the last edit in
  // list order whose field text is `field_name` and that resolves to a date, wherever it stands;
  // none when no edit does (and for any other field name). Same answers as `find_batch_date`.
  std::optional<BatchDate> find(const Identity& identity, std::string_view field_name) const;

 private:
  struct Dates {
    std::optional<BatchDate> start;
    std::optional<BatchDate> end;
  };
  // Keyed by the identity inside the batch's edit, compared by its texts (no copies).
  struct ByTexts {
    std::size_t operator()(const Identity* id) const noexcept { return IdentityHash()(*id); }
    bool operator()(const Identity* a, const Identity* b) const noexcept { return *a == *b; }
  };
  std::unordered_map<const Identity*, Dates, ByTexts, ByTexts> by_player_;
};

}  // namespace fm_core
