// identity_json.hpp — reads an `Identity` (or `NameKey`) argument from JSON: the object
// {"first_name", "last_name", "birth"} or the array of those three texts in that order. Texts
// are taken as sent (no trimming, no case change); other object keys are ignored. Faults are
// described in the words of json_read.hpp.
#pragma once

#include <nlohmann/json.hpp>

#include "fm_core/common/identity.hpp"
#include "fm_core/common/json_repeats.hpp"
#include "fm_core/common/lib.hpp"

namespace fm_core {

// Object: one of the three keys given twice in the text (`repeated`, the repeats below this
// value) fails first with "duplicate field `<key>`"; then the keys are read in ascending byte
// order, the first non-text value fails ("invalid type: ..., expected a string"), then a missing
// key fails with "missing field `<key>`" (in field order).
// Array: fewer than 3 elements fail with "invalid length <n>, expected struct Identity with 3
// elements", more with "invalid length <n>, expected fewer elements in array". Anything else:
// "invalid type: <found>, expected struct Identity".
Result<Identity> read_identity_json(const nlohmann::json& value,
                                    const RepeatedKeys& repeated = {});

}  // namespace fm_core
