// contract_edit.cpp — the contract edit record: its JSON reader and writer, the field-key parser,
// the resolution of one edit into a target, and the sorting of resolution errors into the apply
// answer. Nothing here reads game memory.
#include "fm_core/contracts/contract_edit.hpp"

#include <array>

#include "fm_core/common/identity_json.hpp"
#include "fm_core/common/json_read.hpp"
#include "fm_core/contracts/contract_values.hpp"

namespace fm_core {
namespace {

using nlohmann::json;

constexpr std::string_view kClausePrefix = "clause:";

// Takes the name as a string, or as an object with that name as its one key and null as its value,
// so "remove" and {"remove": null} mean the same. Names must match exactly, in lower case.
Result<ContractOp> read_op(const json& value) {
  static constexpr std::array<std::pair<std::string_view, ContractOp>, 3> kOps = {
      {{"set", ContractOp::Set}, {"remove", ContractOp::Remove}, {"add", ContractOp::Add}}};
  auto by_name = [&](const std::string& name) -> Result<ContractOp> {
    for (const auto& [text, op] : kOps)
      if (name == text) return op;
    return fail("unknown variant `" + name + "`, expected one of `set`, `remove`, `add`");
  };
  if (value.is_string()) return by_name(value.get<std::string>());
  if (value.is_object() && value.size() == 1) {
    const auto only = value.begin();
    if (!only.value().is_null()) return fail(json_read::invalid_type(only.value(), "unit variant"));
    return by_name(only.key());
  }
  return fail(json_read::invalid_type(value, "enum ContractOp"));
}

// Tries the shapes in order: an object with string bytes and sig, then an object with width and
// value, then a plain number, which counts as width 4, so 1200 gives width 4 and value 1200. An
// object that fits the first two shapes is taken as an item.
std::optional<ExpectedOld> try_expected(const json& value) {
  if (value.is_object()) {
    const auto bytes = value.find("bytes");
    const auto sig = value.find("sig");
    if (bytes != value.end() && sig != value.end() && bytes->is_string() && sig->is_string())
      return ExpectedItem{bytes->get<std::string>(), sig->get<std::string>()};
    const auto width = value.find("width");
    const auto raw = value.find("value");
    if (width != value.end() && raw != value.end()) {
      auto w = json_read::read_u8(*width);
      auto v = json_read::read_u32(*raw);
      if (w && v) return ExpectedValue{*w, *v};
    }
    return std::nullopt;
  }
  if (auto plain = json_read::read_u32(value)) return ExpectedValue{4, *plain};
  return std::nullopt;
}

// Null means no expectation, the same as an absent key, while a value of the wrong shape is an
// error. The difference matters to apply: without an expectation a set goes ahead unchecked
// against the preview and a remove is refused.
Result<std::optional<ExpectedOld>> read_expected(const json& value) {
  if (value.is_null()) return std::optional<ExpectedOld>();
  auto expected = try_expected(value);
  if (!expected) return fail("data did not match any variant of untagged enum ExpectedOld");
  return std::optional<ExpectedOld>(std::move(*expected));
}

// Shared by the array and the object form; a null `expected` or `op` means the part was absent and
// leaves the record's default. The first bad part decides the error, in the order identity, field,
// expected_old, op.
Result<ContractEdit> edit_from_parts(const json& identity, const RepeatedKeys& identity_repeats,
                                     const json& field, const json& value, const json* expected,
                                     const json* op) {
  ContractEdit edit;
  auto who = read_identity_json(identity, identity_repeats);
  if (!who) return fail(std::move(who).error());
  edit.identity = std::move(*who);
  auto key = json_read::read_string(field);
  if (!key) return fail(std::move(key).error());
  edit.field = std::move(*key);
  edit.value = value;
  if (expected) {
    auto old = read_expected(*expected);
    if (!old) return fail(std::move(old).error());
    edit.expected_old = std::move(*old);
  }
  if (op) {
    auto read = read_op(*op);
    if (!read) return fail(std::move(read).error());
    edit.op = *read;
  }
  return edit;
}

Error unknown_field(const std::string& field) {
  return make_error("unknown_field", "unknown field '" + field + "'");
}

}  // namespace

std::string_view contract_op_name(ContractOp op) {
  switch (op) {
    case ContractOp::Remove: return "remove";
    case ContractOp::Add: return "add";
    case ContractOp::Set: break;
  }
  return "set";
}

// Accepts an object, or an array of 3 to 5 elements in the order of kKeys, the last two optional.
// Unknown object keys are ignored.
Result<ContractEdit> read_contract_edit_json(const json& value, const RepeatedKeys& repeated) {
  static constexpr std::string_view kKeys[] = {"identity", "field", "value", "expected_old", "op"};
  if (value.is_array()) {
    if (value.size() < 3)
      return fail(json_read::invalid_length(value.size(), "struct ContractEdit with 5 elements"));
    if (value.size() > 5)
      return fail(json_read::invalid_length(value.size(), "fewer elements in array"));
    return edit_from_parts(value[0], repeated.element(0), value[1], value[2],
                           value.size() > 3 ? &value[3] : nullptr,
                           value.size() > 4 ? &value[4] : nullptr);
  }
  if (!value.is_object()) return fail(json_read::invalid_type(value, "struct ContractEdit"));
  // The parsed object holds a single value per key, so a key written twice can only be seen in
  // `repeated`.
  if (auto twice = repeated.first_among(kKeys)) return fail(json_read::duplicate_field(*twice));
  for (const char* required : {"identity", "field", "value"})
    if (!value.contains(required)) return fail(json_read::missing_field(required));
  const auto expected = value.find("expected_old");
  const auto op = value.find("op");
  return edit_from_parts(value.at("identity"), repeated.member("identity"), value.at("field"),
                         value.at("value"),
                         expected != value.end() ? &*expected : nullptr,
                         op != value.end() ? &*op : nullptr);
}

// Writes the object form that read_contract_edit_json accepts, leaving out an absent expected_old
// and the op of a set. A plain expected number comes back as an object: 1200 becomes width 4,
// value 1200.
void write_contract_edit_json(std::string& out, const ContractEdit& edit) {
  JsonObjectWriter w(out);
  {
    JsonObjectWriter who(w.key("identity"));
    append_json_string(who.key("first_name"), edit.identity.first_name);
    append_json_string(who.key("last_name"), edit.identity.last_name);
    append_json_string(who.key("birth"), edit.identity.birth);
    who.close();
  }
  append_json_string(w.key("field"), edit.field);
  // dump throws on invalid UTF-8 by default; the replace handler puts a substitute character
  // instead, so an odd value in the request cannot break the answer.
  w.key("value") += edit.value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (edit.expected_old) {
    JsonObjectWriter old(w.key("expected_old"));
    if (const auto* item = std::get_if<ExpectedItem>(&*edit.expected_old)) {
      append_json_string(old.key("bytes"), item->bytes);
      append_json_string(old.key("sig"), item->sig);
    } else {
      const auto& typed = std::get<ExpectedValue>(*edit.expected_old);
      old.key("width") += std::to_string(typed.width);
      old.key("value") += std::to_string(typed.value);
    }
    old.close();
  }
  if (edit.op != ContractOp::Set) append_json_string(w.key("op"), contract_op_name(edit.op));
  w.close();
}

// Splits at the first '#': clause:x#2 gives kind x with index 2, clause:x gives kind x with no
// index. A field without the prefix gives nothing.
std::optional<ClauseKey> parse_clause_key(std::string_view field) {
  if (field.size() < kClausePrefix.size() || field.substr(0, kClausePrefix.size()) != kClausePrefix)
    return std::nullopt;
  const std::string_view rest = field.substr(kClausePrefix.size());
  ClauseKey key;
  const std::size_t mark = rest.find('#');
  if (mark == std::string_view::npos) {
    key.kind = std::string(rest);
    return key;
  }
  key.kind = std::string(rest.substr(0, mark));
  const auto index = read_plus_decimal(rest.substr(mark + 1));
  // An unreadable index leaves `index` at 0, which can also be a given index, so callers must look
  // at index_state first.
  key.index_state = index ? ClauseKey::Index::Given : ClauseKey::Index::Invalid;
  key.index = index.value_or(0);
  return key;
}

Result<ContractTarget> resolve_contract_edit(const ContractEdit& edit) {
  // Must stay a failure as long as apply_contract_edits takes the error of an Add without testing
  // the result.
  if (edit.op == ContractOp::Add) return fail("unknown_field", "add is not supported");
  if (edit.op == ContractOp::Remove) {
    const auto key = parse_clause_key(edit.field);
    if (!key || key->index_state == ClauseKey::Index::Invalid) return fail(unknown_field(edit.field));
    if (!is_removable_clause_key(key->kind))
      return fail("unknown_field", "clause '" + key->kind + "' is not removable");
    if (key->index_state == ClauseKey::Index::None)
      return fail("out_of_range", "remove needs clause:<kind>#<index>");
    return ContractTarget(RemoveClause{key->kind, key->index});
  }
  if (edit.field == "wage") {
    const bool typed = edit.value.is_number() || edit.value.is_string();
    const auto x = typed ? edit_value_number(edit.value) : std::nullopt;
    if (!x) return fail("out_of_range", "wage must be a number");
    // The limits hold for the rounded raw amount, not for the wage as given: a quotient of 0.4
    // rounds to 0 and is refused, and 2,000,000 is the largest that passes.
    const double raw = round_away(*x / MONEY_FACTOR);
    if (raw < 1 || raw > 2'000'000) return fail("out_of_range", "wage outside allowed range");
    return ContractTarget(SetWage{static_cast<std::uint32_t>(raw)});
  }
  if (edit.field == "start" || edit.field == "end") {
    const auto date = edit.value.is_string()
                          ? parse_contract_date(edit.value.get_ref<const std::string&>())
                          : std::nullopt;
    if (!date) return fail("out_of_range", "date must be a valid YYYY-MM-DD");
    if (edit.field == "start") return ContractTarget(SetStart{date->packed()});
    return ContractTarget(SetEnd{date->packed()});
  }
  const auto key = parse_clause_key(edit.field);
  if (!key || key->index_state == ClauseKey::Index::Invalid) return fail(unknown_field(edit.field));
  if (!is_editable_clause_key(key->kind))
    return fail("unknown_field", "clause '" + key->kind + "' is not editable");
  // An absent index stays empty instead of becoming 0, so later steps can tell it from #0. The new
  // value is not checked here.
  std::optional<std::uint64_t> index;
  if (key->index_state == ClauseKey::Index::Given) index = key->index;
  return ContractTarget(SetClause{key->kind, index});
}

// An edit whose request cannot be carried out is skipped, one whose player is not found or not
// unique fails, both with the bare code. Anything else fails as stale_or_mismatch with its detail,
// so not_linked too loses its own code.
EditErrorClass classify_edit_error(const CodedError& error) {
  if (error.code == "out_of_range" || error.code == "unknown_field") return {true, error.code};
  if (error.code == "not_found" || error.code == "ambiguous_identity") return {false, error.code};
  return {false, "stale_or_mismatch: " + error.detail};
}

}  // namespace fm_core
