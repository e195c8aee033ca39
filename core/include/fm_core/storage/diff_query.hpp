// diff_query.hpp — the filter of a snapshot comparison and its JSON reader. The reader checks
// form only (JSON kind and number range); the values of `tab`, `text`, `team`, `sort` and
// `min_ca_delta` are judged by the comparison itself (an unknown tab answers "invalid_tab"
// there). Faults are described in the words of json_read.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fm_core/common/json_repeats.hpp"
#include "fm_core/common/lib.hpp"

namespace fm_core {

// The filter of a comparison. `offset` and `limit` are the command's (paging), not the engine's.
struct DiffQuery {
  std::string tab{};  // "changed", "added", "removed" or "ambiguous"
  std::optional<std::string> text{};
  std::optional<std::string> team{};
  std::optional<std::int64_t> min_ca_delta{};  // changed tab only
  std::optional<std::string> sort{};
  bool desc = false;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
};

// Object form: a key of the table given twice in the text (`repeated`, the repeats below this
// value) fails first with "duplicate field `<key>`"; keys read in ascending byte order, unknown
// keys skipped (also when repeated), the first bad value
// fails; `tab` is required ("missing field `tab`"); `text`, `team`, `min_ca_delta` and `sort`
// take null as absent; `desc`, `offset` and `limit` refuse null. Array form: the values in
// field order, the first five required ("invalid length <n>, expected struct DiffQuery with 8
// elements"), the last three defaulted, more than eight refused. Anything else: "invalid type:
// <found>, expected struct DiffQuery".
Result<DiffQuery> read_diff_query(const nlohmann::json& value, const RepeatedKeys& repeated = {});

}  // namespace fm_core
