// edit_json.hpp — reading the staged edits and their options from command arguments
// (`edits` and `options` of preview_apply and apply_edits). Each record reads from an object
// (keys matched exactly, unknown keys skipped) or from an array in declared field order; the
// first value refused ends the reading with one message in the JSON reader's words
// ("invalid type: …, expected …", "invalid length …", "missing field `…`",
// "unknown variant `…`, expected …"). Ranges are not checked here: the edit targets do that.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_core/common/edit.hpp"
#include "fm_core/common/identity.hpp"
#include "fm_core/common/json_repeats.hpp"
#include "fm_core/common/lib.hpp"

namespace fm_core {

// A current ability the caller sets for one player.
struct CaOverride {
  Identity identity;
  std::int64_t ca = 0;
};

// The options of a preview or an apply; an absent or null argument gives these defaults.
struct EditOptions {
  bool auto_ca = true;
  std::vector<CaOverride> ca_override;
};

Result<EditKind> read_edit_kind_json(const nlohmann::json& value);
Result<Edit> read_edit_json(const nlohmann::json& value);
Result<std::vector<Edit>> read_edits_json(const nlohmann::json& value);
// An override's identity is read with read_identity_json, given the repeats below it.
Result<std::vector<CaOverride>> read_ca_overrides_json(const nlohmann::json& value,
                                                       const RepeatedKeys& repeated = {});
// Null gives the defaults (the command table passes null as absent, too).
Result<EditOptions> read_options_json(const nlohmann::json& value,
                                      const RepeatedKeys& repeated = {});

}  // namespace fm_core
