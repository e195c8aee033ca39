// bulk_plan.cpp — the rule reader and the plan over every match of a query.
#include "fm_core/editing/bulk_plan.hpp"

#include <algorithm>
#include <array>

#include "fm_core/common/json_read.hpp"
#include "fm_core/common/json_write.hpp"

namespace fm_core {
namespace {

namespace jr = json_read;

// The order is part of the input format: an element's position in the array form is its index
// here, and read_rule_field picks the member by that index. The first three are required, the
// bounds optional.
constexpr std::array<std::string_view, 5> kRuleFields = {"field", "op", "value", "min", "max"};

// Takes an index into kRuleFields. Only indexes 0 to 2 mark seen, which has no slot for the
// bounds; a null bound is the same as one left out.
Status read_rule_field(std::size_t i, const nlohmann::json& v, Rule& r,
                       std::array<bool, 3>& seen) {
  if (i < 2) {
    auto text = jr::read_string(v);
    if (!text) return fail(std::move(text).error());
    (i == 0 ? r.field : r.op) = std::move(*text);
    seen[i] = true;
    return ok();
  }
  if (i == 2) {
    auto n = jr::read_i64(v);
    if (!n) return fail(std::move(n).error());
    r.value = *n;
    seen[2] = true;
    return ok();
  }
  std::optional<std::int64_t>& bound = i == 3 ? r.min : r.max;
  if (v.is_null()) {
    bound.reset();
    return ok();
  }
  auto n = jr::read_i64(v);
  if (!n) return fail(std::move(n).error());
  bound = *n;
  return ok();
}

// Decides where the current value is read and which edit kind is staged: Hidden fields are staged
// as Attr, only Personality has its own kind.
enum class Section : std::uint8_t { Attrs, Hidden, Personality };

std::optional<Section> section_of(std::string_view field) {
  if (is_player_field("attrs", field)) return Section::Attrs;
  if (is_player_field("hidden", field)) return Section::Hidden;
  if (is_player_field("personality", field)) return Section::Personality;
  return std::nullopt;
}

// The lower end of a field's scale; the upper end is 20 for every field.
std::int64_t lowest(std::string_view field) { return field == "controversy" ? 0 : 1; }

// A step of 19 is the longest that can matter on a scale of 1 to 20. Bounds may be equal, but min
// above max is refused here because std::clamp is undefined for such a pair.
bool rule_in_bounds(const Rule& r) {
  const std::int64_t lo = lowest(r.field);
  if (r.op == "add" || r.op == "sub") {
    if (r.value < 1 || r.value > 19) return false;
  } else if (r.op == "set") {
    if (r.value < lo || r.value > 20) return false;
  } else {
    return false;
  }
  if (r.min && (*r.min < lo || *r.min > 20)) return false;
  if (r.max && (*r.max < lo || *r.max > 20)) return false;
  return !(r.min && r.max && *r.min > *r.max);
}

// Empty when the player record holds no value for the field, for instance when attrs is shorter
// than the field's position; the plan then reports it as unavailable.
std::optional<std::uint8_t> current_value(const Player& p, Section section,
                                          const std::string& field) {
  if (section == Section::Attrs) {
    auto pos = attribute_position(field);
    if (!pos || *pos >= p.attrs.size()) return std::nullopt;
    return p.attrs[*pos];
  }
  return hidden_or_personality_value(p, field);
}

BulkReportItem bulk_skip_item(const Player& p, const std::string& field, const char* reason) {
  return {p.first_name, p.last_name, p.birth, field, reason};
}

}  // namespace

// Accepts two forms. An array is read by position, so ["controversy","set",0] is a full rule
// without bounds; an object is read by key in any order, and keys that match no rule field are
// ignored.
Result<Rule> read_rule_json(const nlohmann::json& value) {
  Rule r;
  std::array<bool, 3> seen{};
  if (value.is_array()) {
    if (value.size() < 3)
      return fail(jr::invalid_length(value.size(), "struct Rule with 5 elements"));
    if (value.size() > kRuleFields.size())
      return fail(jr::invalid_length(value.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto s = read_rule_field(i, value[i], r, seen); !s) return fail(std::move(s).error());
    return r;
  }
  if (!value.is_object()) return fail(jr::invalid_type(value, "struct Rule"));
  for (const auto& [key, item] : value.items())
    for (std::size_t i = 0; i < kRuleFields.size(); ++i)
      if (key == kRuleFields[i])
        if (auto s = read_rule_field(i, item, r, seen); !s) return fail(std::move(s).error());
  // Matters for the object form only: an array has at least three elements by now, so its required
  // fields were read.
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (!seen[i]) return fail(jr::missing_field(kRuleFields[i]));
  return r;
}

// An empty player list means nothing is loaded and is an error, while a query that matches nobody
// gives an empty plan.
Result<BulkPlan> build_bulk_plan(std::span<const Player> players, const Query& query,
                                 std::span<const Rule> rules, std::uint64_t store_gen) {
  if (players.empty()) return fail("not_connected");
  return build_bulk_plan_over(run_query_all(players, query), true, rules, store_gen);
}

// All rules are checked before the first player is looked at, so one bad rule rejects the whole
// call. The loops below rely on this when they dereference section_of and clamp to the bounds.
Result<BulkPlan> build_bulk_plan_over(std::span<const Player> matches, bool players_loaded,
                                      std::span<const Rule> rules, std::uint64_t store_gen) {
  if (!players_loaded) return fail("not_connected");
  if (rules.empty() || rules.size() > kMaxBulkRules) return fail("invalid_rules");
  for (const Rule& r : rules) {
    if (!section_of(r.field)) return fail("unknown_attr");
    if (!rule_in_bounds(r)) return fail("invalid_rules");
  }
  // Distinct fields in order of first use: several rules on one field end in one staged edit per
  // player, not one each.
  std::vector<std::string> fields;
  for (const Rule& r : rules)
    if (std::find(fields.begin(), fields.end(), r.field) == fields.end()) fields.push_back(r.field);

  BulkPlan plan;
  plan.store_gen = store_gen;
  // Counts matched players, whereas edits, unchanged and rejected count pairs of player and field
  // and add up to players times distinct fields.
  plan.report.players = matches.size();
  for (const Player& p : matches) {
    for (const std::string& field : fields) {
      const Section section = *section_of(field);
      auto current = current_value(p, section, field);
      if (!current) {
        plan.report.items.push_back(bulk_skip_item(p, field, "unavailable"));
        ++plan.report.rejected;
        continue;
      }
      const std::int64_t lo = lowest(field);
      std::int64_t v = *current;
      bool clamped = false;
      // Rules run in the given order, each on the result of the one before. From 18, add 5 with
      // max 19 gives raw 23, held at 19; a following sub 2 gives 17, and the edit stays marked
      // clamped.
      for (const Rule& r : rules) {
        if (r.field != field) continue;
        const std::int64_t raw = r.op == "add" ? v + r.value : r.op == "sub" ? v - r.value : r.value;
        std::int64_t held = std::clamp(raw, r.min.value_or(lo), r.max.value_or(20));
        held = std::clamp<std::int64_t>(held, lo, 20);
        if (held != raw) clamped = true;
        v = held;
      }
      // Only the end value counts: add 1 at 20 is held at 20 and reported as unchanged, without
      // raising the clamped count.
      if (v == *current) {
        plan.report.items.push_back(bulk_skip_item(p, field, "unchanged"));
        ++plan.report.unchanged;
        continue;
      }
      StagedEdit staged;
      staged.edit.first_name = p.first_name;
      staged.edit.last_name = p.last_name;
      staged.edit.birth = p.birth;
      staged.edit.attr = field;
      staged.edit.display = static_cast<std::uint8_t>(v);
      staged.edit.kind = section == Section::Personality ? EditKind::Personality : EditKind::Attr;
      staged.before = *current;
      staged.clamped = clamped;
      if (clamped) ++plan.report.clamped;
      plan.staged.push_back(std::move(staged));
    }
  }
  plan.report.edits = plan.staged.size();
  // Checked after the full pass so that the error can name the real number of edits; the plan is
  // dropped whole, never cut to the limit.
  if (plan.staged.size() > kMaxBulkEdits)
    return fail("too_many_edits: " + std::to_string(plan.staged.size()));
  return plan;
}

// The reserve is a rough size per item to avoid regrowth; longer text still fits, since the string
// grows as needed.
std::string bulk_plan_json(const BulkPlan& plan) {
  std::string out;
  out.reserve(plan.staged.size() * 220 + plan.report.items.size() * 100 + 128);
  JsonObjectWriter w(out);
  w.key("store_gen") += std::to_string(plan.store_gen);
  std::string& staged = w.key("staged");
  staged += '[';
  for (std::size_t i = 0; i < plan.staged.size(); ++i) {
    if (i) staged += ',';
    JsonObjectWriter s(staged);
    write_edit_json(s, plan.staged[i].edit);
    s.key("before") += std::to_string(plan.staged[i].before);
    s.key("clamped") += plan.staged[i].clamped ? "true" : "false";
    s.close();
  }
  staged += ']';
  // Nested in the outer object, so it has to be closed before w.
  JsonObjectWriter r(w.key("report"));
  r.key("players") += std::to_string(plan.report.players);
  r.key("edits") += std::to_string(plan.report.edits);
  r.key("clamped") += std::to_string(plan.report.clamped);
  r.key("unchanged") += std::to_string(plan.report.unchanged);
  r.key("rejected") += std::to_string(plan.report.rejected);
  std::string& items = r.key("items");
  items += '[';
  for (std::size_t i = 0; i < plan.report.items.size(); ++i) {
    const BulkReportItem& it = plan.report.items[i];
    if (i) items += ',';
    JsonObjectWriter o(items);
    append_json_string(o.key("first_name"), it.first_name);
    append_json_string(o.key("last_name"), it.last_name);
    append_json_string(o.key("birth"), it.birth);
    append_json_string(o.key("field"), it.field);
    append_json_string(o.key("reason"), it.reason);
    o.close();
  }
  items += ']';
  r.close();
  w.close();
  return out;
}

}  // namespace fm_core
