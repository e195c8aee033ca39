// contract_edit_test.cpp — contract edit requests: the JSON forms of the record (fields given
// twice refused), field keys, the
// resolution of an edit with every refusal text, the record written back, and the sorting of
// errors into the apply answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_core/common/json_text.hpp"
#include "fm_core/contracts/contract_edit.hpp"

namespace fm_core {
namespace {

using nlohmann::json;

const json kWho = {{"first_name", "Ada"}, {"last_name", "Lovelace"}, {"birth", "1998-04-10"}};

// The reader takes an edit in two shapes, an object with named fields or an array in the order
// identity, field, value, expected_old, op. The wording of a refusal is part of what is checked
// here, so changing a message in the reader breaks this test even when the same input is still
// refused.
TEST(ContractEditJson, ObjectAndArrayFormsAndTheirRefusals) {
  // Neither `op` nor `expected_old` is given, so the defaults show: the operation is Set and there
  // is no expectation about the old value.
  auto plain = read_contract_edit_json({{"identity", kWho}, {"field", "wage"}, {"value", 5}});
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->op, ContractOp::Set);
  EXPECT_FALSE(plain->expected_old);
  EXPECT_EQ(plain->identity, (Identity{"Ada", "Lovelace", "1998-04-10"}));

  // The alternative forms in one edit: the identity as a three-element array, and the op as an
  // object whose key names the variant. `expected_old` carries the fields of both of its forms at
  // once; the item form (bytes and sig) must win over the value form, and the width and value
  // beside it are ignored.
  auto removal = read_contract_edit_json(
      {{"identity", {"Ada", "Lovelace", "1998-04-10"}}, {"field", "clause:min_release_fee#0"},
       {"value", nullptr}, {"op", {{"remove", nullptr}}}, {"expected_old", {{"bytes", "ab"}, {"sig", "1:"}, {"width", 2}, {"value", 1}}}});
  ASSERT_TRUE(removal) << removal.error().text();
  EXPECT_EQ(removal->op, ContractOp::Remove);
  EXPECT_EQ(removal->expected_old, ExpectedOld(ExpectedItem{"ab", "1:"}));

  struct Expected {
    json value;
    std::optional<ExpectedOld> want;  // none: refused
  };
  // A bare number stands for a value of width 4, so 17 reads as {4, 17}, while the object form
  // keeps its own width. An explicit null is accepted and reads the same as leaving the field out.
  const std::vector<Expected> olds = {
      {17, ExpectedValue{4, 17}},
      {{{"width", 2}, {"value", 17}}, ExpectedValue{2, 17}},
      {nullptr, std::nullopt},
  };
  for (const Expected& e : olds) {
    auto edit = read_contract_edit_json(json::array({kWho, "wage", 1, e.value}));
    ASSERT_TRUE(edit) << e.value.dump();
    EXPECT_EQ(edit->expected_old, e.want) << e.value.dump();
  }
  // Both forms of `expected_old` are tried before it is refused, so a negative number, a fraction,
  // a string, an empty array and an object without its value end in one shared message that does
  // not say what was wrong.
  for (const json& bad : {json(-1), json(1.5), json("17"), json::array(), json({{"width", 2}})}) {
    auto edit = read_contract_edit_json(json::array({kWho, "wage", 1, bad}));
    ASSERT_FALSE(edit) << bad.dump();
    EXPECT_EQ(edit.error().text(), "data did not match any variant of untagged enum ExpectedOld");
  }

  struct Refusal {
    json value;
    const char* text;
  };
  // Bounds of the array form: two elements are too few because value is required, and six are too
  // many. Three and four elements are read elsewhere in these tests, so the last two may be left
  // off. Type errors quote the offending value, as in integer `7`.
  const std::vector<Refusal> refusals = {
      {{{"identity", kWho}, {"field", "wage"}}, "missing field `value`"},
      {{{"field", "wage"}, {"value", 1}}, "missing field `identity`"},
      {json::array({kWho, "wage"}), "invalid length 2, expected struct ContractEdit with 5 elements"},
      {json::array({kWho, "wage", 1, nullptr, "set", 6}), "invalid length 6, expected fewer elements in array"},
      {json::array({kWho, "wage", 1, nullptr, "move"}), "unknown variant `move`, expected one of `set`, `remove`, `add`"},
      {{{"identity", kWho}, {"field", 7}, {"value", 1}}, "invalid type: integer `7`, expected a string"},
      {json("wage"), "invalid type: string \"wage\", expected struct ContractEdit"},
  };
  for (const Refusal& r : refusals) {
    auto edit = read_contract_edit_json(r.value);
    ASSERT_FALSE(edit) << r.value.dump();
    EXPECT_EQ(edit.error().text(), r.text) << r.value.dump();
  }
}

// Read from text with its repeats noted, as the command layer reads `edits`.
TEST(ContractEditJson, AFieldGivenTwiceIsRefusedInTheEditAndItsIdentity) {
  // The cases are assembled as raw text because a json object holds one value per key: built as
  // json values, the repeats would be gone before the reader saw them.
  const std::string who = R"({"first_name":"Ada","last_name":"Lovelace","birth":"1998-04-10"})";
  const struct {
    std::string text;
    std::string result;  // the error, or the field read
  } cases[] = {
      {R"({"identity":)" + who + R"(,"field":"wage","value":1,"field":"end"})", "duplicate field `field`"},
      {R"({"value":1,"identity":)" + who + R"(,"field":"wage","value":2})", "duplicate field `value`"},
      {R"({"identity":)" + who + R"(,"identity":)" + who + R"(,"field":"wage","value":1})",
       "duplicate field `identity`"},
      {R"({"op":"set","identity":)" + who + R"(,"field":"wage","value":1,"op":"remove"})",
       "duplicate field `op`"},
      {R"({"expected_old":1,"identity":)" + who + R"(,"field":"wage","value":1,"expected_old":2})",
       "duplicate field `expected_old`"},
      {R"({"identity":{"birth":"x","first_name":"Ada","last_name":"L","birth":"y"},"field":"wage","value":1})",
       "duplicate field `birth`"},
      {R"([{"first_name":"Ada","last_name":"L","birth":"x","last_name":"M"},"wage",1])",
       "duplicate field `last_name`"},
      // Repeats of keys the records do not know, or inside the free value, are passed over.
      {R"({"identity":)" + who + R"(,"field":"wage","value":{"a":1,"a":2},"x":1,"x":2})", "wage"},
      {R"([)" + who + R"(,"end","2030-01-01"])", "end"},
  };
  // One string serves both outcomes, the refusal text or the field that was read. A repeat is
  // refused even when it stands far from the first use, and also inside the identity, whether the
  // edit around it is an object or an array.
  for (const auto& c : cases) {
    // The parsed value cannot show that a key came twice, so the repeats are noted during parsing
    // and handed over beside it. Dropping the second argument below would let these edits through
    // with one of the two values silently chosen.
    auto text = read_json_text_noting_repeats(c.text);
    ASSERT_TRUE(text) << c.text;
    auto edit = read_contract_edit_json(text->value, text->repeated);
    EXPECT_EQ(edit ? edit->field : edit.error().text(), c.result) << c.text;
  }
}

// The output is compared as text, so the key order counts: identity, field, value, expected_old,
// then op. A Set edit is written without an op, which matches the default on reading.
TEST(ContractEditJson, WritesTheEditBackAsReceived) {
  auto edit = read_contract_edit_json(
      {{"identity", kWho}, {"field", "clause:goal_bonus"}, {"value", 12.5},
       {"expected_old", {{"width", 4}, {"value", 860}}}});
  ASSERT_TRUE(edit);
  std::string out;
  write_contract_edit_json(out, *edit);
  EXPECT_EQ(out, R"({"identity":{"first_name":"Ada","last_name":"Lovelace","birth":"1998-04-10"},)"
                 R"("field":"clause:goal_bonus","value":12.5,"expected_old":{"width":4,"value":860}})");
  // The same edit turned into a removal covers the remaining branches: the item form of
  // expected_old, a null value that is still written out, and an op that appears because it is no
  // longer the default.
  edit->op = ContractOp::Remove;
  edit->expected_old = ExpectedItem{"00", "0:"};
  edit->value = nullptr;
  // Emptied so that the search below looks at the second write alone.
  out.clear();
  write_contract_edit_json(out, *edit);
  EXPECT_NE(out.find(R"("value":null,"expected_old":{"bytes":"00","sig":"0:"},"op":"remove"})"),
            std::string::npos) << out;
}

// Two questions are kept apart: whether the text is a clause key at all, which the lower-case
// prefix with its colon decides, and whether its index is usable. A bad index still gives a key,
// marked Invalid, so that the caller can refuse it with its own message.
TEST(ContractFieldKeys, ClauseKeyGrammar) {
  using I = ClauseKey::Index;
  struct Case {
    const char* text;
    bool is_key;
    const char* kind;
    I state;
    std::uint64_t index;
  };
  // The kind ends at the first '#', so "clause:a#1#2" has kind "a" and the unusable index "1#2". A
  // leading plus is allowed, a minus is not. The largest 64-bit number, 18446744073709551615, is
  // still Given; one more overflows and becomes Invalid instead of wrapping to 0. An empty kind
  // passes here.
  const std::vector<Case> cases = {
      {"clause:min_release_fee#0", true, "min_release_fee", I::Given, 0},
      {"clause:min_release_fee", true, "min_release_fee", I::None, 0},
      {"clause:min_release_fee#+2", true, "min_release_fee", I::Given, 2},
      {"clause:min_release_fee#", true, "min_release_fee", I::Invalid, 0},
      {"clause:min_release_fee#-1", true, "min_release_fee", I::Invalid, 0},
      {"clause:min_release_fee#x", true, "min_release_fee", I::Invalid, 0},
      {"clause:a#+", true, "a", I::Invalid, 0},
      {"clause:a#1#2", true, "a", I::Invalid, 0},
      {"clause:a#18446744073709551615", true, "a", I::Given, 18446744073709551615ULL},
      {"clause:a#18446744073709551616", true, "a", I::Invalid, 0},
      {"clause:", true, "", I::None, 0},
      {"Clause:a", false, "", I::None, 0},
      {"clause", false, "", I::None, 0},
      {"min_release_fee", false, "", I::None, 0},
  };
  for (const Case& c : cases) {
    const auto key = parse_clause_key(c.text);
    ASSERT_EQ(key.has_value(), c.is_key) << c.text;
    if (!key) continue;
    EXPECT_EQ(key->kind, c.kind) << c.text;
    EXPECT_EQ(key->index_state, c.state) << c.text;
    // The index means something in the Given state alone, so it is not compared for None or
    // Invalid.
    if (c.state == I::Given) {
      EXPECT_EQ(key->index, c.index) << c.text;
    }
  }
}

TEST(ContractEditResolve, TargetsAndRefusalTexts) {
  // Builds an edit by hand, bypassing the JSON reader, so that resolution is tested on its own.
  // The op defaults to Set; the identity is the same throughout because these refusals depend on
  // field, value and op.
  auto make = [](const char* field, json value, ContractOp op = ContractOp::Set) {
    ContractEdit e;
    e.identity = {"Ada", "Lovelace", "1998-04-10"};
    e.field = field;
    e.value = std::move(value);
    e.op = op;
    return e;
  };
  struct Refusal {
    ContractEdit edit;
    const char* code;
    const char* message;
  };
  // The wage cases sit just outside the limits after conversion at 60.46 per raw unit: 30.22 gives
  // 0.4998 and rounds to 0, and 120920031 gives 2000000.51 and rounds to 2000001. Field names are
  // case-sensitive. An Add is refused although its field is valid, and removals and value changes
  // have separate lists of permitted kinds, with different texts.
  const std::vector<Refusal> refusals = {
      {make("wage", 1, ContractOp::Add), "unknown_field", "add is not supported"},
      {make("wage", nullptr, ContractOp::Remove), "unknown_field", "unknown field 'wage'"},
      {make("clause:min_release_fee#x", nullptr, ContractOp::Remove), "unknown_field", "unknown field 'clause:min_release_fee#x'"},
      {make("clause:annual_wage_rise#0", nullptr, ContractOp::Remove), "unknown_field", "clause 'annual_wage_rise' is not removable"},
      {make("clause:min_release_fee", nullptr, ContractOp::Remove), "out_of_range", "remove needs clause:<kind>#<index>"},
      {make("wage", 30.22), "out_of_range", "wage outside allowed range"},
      {make("wage", 120920031), "out_of_range", "wage outside allowed range"},
      {make("wage", -100), "out_of_range", "wage outside allowed range"},
      {make("wage", "lots"), "out_of_range", "wage must be a number"},
      {make("wage", true), "out_of_range", "wage must be a number"},
      {make("wage", nullptr), "out_of_range", "wage must be a number"},
      {make("start", "2027-02-29"), "out_of_range", "date must be a valid YYYY-MM-DD"},
      {make("end", "1899-12-31"), "out_of_range", "date must be a valid YYYY-MM-DD"},
      {make("end", 20270101), "out_of_range", "date must be a valid YYYY-MM-DD"},
      {make("Wage", 1), "unknown_field", "unknown field 'Wage'"},
      {make("START", "2027-01-01"), "unknown_field", "unknown field 'START'"},
      {make("min_release_fee", 1), "unknown_field", "unknown field 'min_release_fee'"},
      {make("clause:min_release_fee_foreign#0", 1), "unknown_field", "clause 'min_release_fee_foreign' is not editable"},
      {make("clause:competition_win:7", 1), "unknown_field", "clause 'competition_win:7' is not editable"},
      {make("clause:goal_bonus#", 1), "unknown_field", "unknown field 'clause:goal_bonus#'"},
  };
  for (const Refusal& r : refusals) {
    auto target = resolve_contract_edit(r.edit);
    ASSERT_FALSE(target) << r.edit.field << " " << r.edit.value.dump();
    // Code and message are compared together, since the code decides how the error is sorted later
    // and the message is what the user reads.
    EXPECT_EQ(target.error(), make_error(r.code, r.message)) << r.edit.field;
  }

  // A refusal comes back as 0, which no expectation below uses, so a refused wage shows as a
  // failed comparison rather than a crash on an empty result.
  auto wage_raw = [&](json value) {
    auto target = resolve_contract_edit(make("wage", std::move(value)));
    return target ? std::get<SetWage>(*target).raw : 0u;
  };
  EXPECT_EQ(wage_raw(30.23), 1u);  // exactly one half rounds up
  // The upper limit itself passes: 120920000 / 60.46 is exactly 2000000.
  EXPECT_EQ(wage_raw(120920000), 2000000u);
  // A number given as text is accepted with blanks around it; 1500 / 60.46 is 24.81, which rounds
  // to 25.
  EXPECT_EQ(wage_raw(" 1500 "), 25u);
  // A date is packed as the day of the year in the low 16 bits and the year above them. 29
  // February is day 31 + 29 = 60, and it exists because 2028 is a leap year.
  EXPECT_EQ(std::get<SetStart>(*resolve_contract_edit(make("start", "2028-02-29"))).date,
            60u + (2028u << 16));
  EXPECT_EQ(std::get<SetEnd>(*resolve_contract_edit(make("end", "2027-06-30"))).date,
            181u + (2027u << 16));
  // This kind was refused as not editable above, yet it can be removed. The value 5 has no effect
  // on a removal.
  const auto removal = resolve_contract_edit(make("clause:min_release_fee_foreign#0", 5, ContractOp::Remove));
  ASSERT_TRUE(removal);
  EXPECT_EQ(std::get<RemoveClause>(*removal).kind, "min_release_fee_foreign");
  // The expiry is a kind of its own that takes a date where other clauses take a number. Without
  // '#', the index stays unset rather than becoming 0, which lets the later cell search tell "the
  // sole one" from "the first one".
  const auto expiry = resolve_contract_edit(make("clause:min_release_fee_expiry", "2030-01-01"));
  ASSERT_TRUE(expiry);
  EXPECT_EQ(std::get<SetClause>(*expiry).kind, "min_release_fee_expiry");
  EXPECT_FALSE(std::get<SetClause>(*expiry).index);
}

// An edit that is wrong in itself (bad value or unknown field) counts as skipped; trouble with the
// player or the game's state counts as failed.
TEST(ContractEditResolve, ErrorsSortIntoSkippedAndFailed) {
  struct Case {
    Error error;
    bool skipped;
    const char* reason;
  };
  // For not_linked and stale_or_mismatch the reason is the stale_or_mismatch code followed by the
  // message, so not_linked never reaches the answer under its own code. The other four give their
  // bare code and lose the message "x".
  const std::vector<Case> cases = {
      {make_error("out_of_range", "x"), true, "out_of_range"},
      {make_error("unknown_field", "x"), true, "unknown_field"},
      {make_error("not_found", "x"), false, "not_found"},
      {make_error("ambiguous_identity", "x"), false, "ambiguous_identity"},
      {make_error("not_linked", "no contract"), false, "stale_or_mismatch: no contract"},
      {make_error("stale_or_mismatch", "item list inverted"), false, "stale_or_mismatch: item list inverted"},
  };
  for (const Case& c : cases) {
    const EditErrorClass got = classify_edit_error(c.error);
    EXPECT_EQ(got.skipped, c.skipped) << c.error.code;
    EXPECT_EQ(got.reason, c.reason) << c.error.code;
  }
}

}  // namespace
}  // namespace fm_core
