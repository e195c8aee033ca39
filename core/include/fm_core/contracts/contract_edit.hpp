// contract_edit.hpp — one requested contract change (`ContractEdit`): which player, which field
// ("wage", "start", "end" or "clause:<kind>[#<index>]"), what to do (set, remove, add), the new
// value as the front end sent it, and optionally the old value the caller saw in a preview. This
// area reads the record from JSON, parses field keys, resolves one edit into a `ContractTarget`
// without reading memory, writes the record back as JSON, and sorts resolution errors into the
// apply answer. contract_preview and contract_apply call it once per edit before anything else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "fm_core/common/identity.hpp"
#include "fm_core/common/json_repeats.hpp"
#include "fm_core/common/lib.hpp"
#include "fm_core/contracts/contract.hpp"

namespace fm_core {

enum class ContractOp : std::uint8_t { Set, Remove, Add };

std::string_view contract_op_name(ContractOp op);  // "set", "remove", "add"

// The item form of an expected old value (removals): the item's 8 bytes in hexadecimal and the
// clause-list signature, both as the preview reported them.
struct ExpectedItem {
  std::string bytes;
  std::string sig;
  bool operator==(const ExpectedItem&) const = default;
};

// The value form: the field's width in bytes and its raw old value.
struct ExpectedValue {
  std::uint8_t width = 4;
  std::uint32_t value = 0;
  bool operator==(const ExpectedValue&) const = default;
};

using ExpectedOld = std::variant<ExpectedItem, ExpectedValue>;

struct ContractEdit {
  Identity identity;
  std::string field;       // the field key as received
  nlohmann::json value;    // as received; removals ignore it
  std::optional<ExpectedOld> expected_old;
  ContractOp op = ContractOp::Set;
};

// Reads one edit from its object form (keys identity, field, value required; expected_old and op
// optional; unknown keys ignored; one of the five given twice in the text, per `repeated`, the
// repeats below this value, refused first with "duplicate field `<key>`", and so in the
// identity's object) or its array form (3 to 5 elements in that order). Errors are
// the json_read wording, e.g. "missing field `value`", "invalid length 2, expected struct
// ContractEdit with 5 elements", "data did not match any variant of untagged enum ExpectedOld".
Result<ContractEdit> read_contract_edit_json(const nlohmann::json& value,
                                             const RepeatedKeys& repeated = {});

// Writes the member "edit" of an answer item: identity, field, value as received, expected_old
// (only when given), op (only when not set).
void write_contract_edit_json(std::string& out, const ContractEdit& edit);

// "clause:<kind>" or "clause:<kind>#<index>".
struct ClauseKey {
  enum class Index : std::uint8_t { None, Given, Invalid };
  std::string kind;
  Index index_state = Index::None;
  std::uint64_t index = 0;  // when Given
};

// None when the text is not a clause key (shorter than 7 bytes or without the exact prefix).
// The rest splits at its first '#'; the index is an unsigned decimal with an optional '+'.
std::optional<ClauseKey> parse_clause_key(std::string_view field);

struct SetClause {
  std::string kind;
  std::optional<std::uint64_t> index;
};
struct SetWage {
  std::uint32_t raw = 0;
};
struct SetStart {
  std::uint32_t date = 0;  // day of the year in the low 16 bits, year in the high 16 bits
};
struct SetEnd {
  std::uint32_t date = 0;
};
struct RemoveClause {
  std::string kind;
  std::uint64_t index = 0;
};
using ContractTarget = std::variant<SetClause, SetWage, SetStart, SetEnd, RemoveClause>;

// What the edit asks for, checked as far as it can be without memory. Errors ("out_of_range" or
// "unknown_field" with the messages of the edit rules), e.g. "add is not supported",
// "clause 'x' is not editable", "wage outside allowed range".
Result<ContractTarget> resolve_contract_edit(const ContractEdit& edit);

// Where an edit that failed before anything was written goes in the apply answer.
struct EditErrorClass {
  bool skipped = false;  // else failed
  std::string reason;
};
// out_of_range / unknown_field: skipped with the code; not_found / ambiguous_identity: failed
// with the code; any other: failed "stale_or_mismatch: <message>".
EditErrorClass classify_edit_error(const CodedError& error);

}  // namespace fm_core
