// query_reader.cpp — turns the JSON argument `q` into a `Query`. It checks form only (JSON kind
// and number range of every value), never the meaning of a value: bounds in the wrong order,
// unknown names and unreadable dates all pass here and are the engine's business. Refusals name
// the first bad value in reading order with the same wording for every command that takes `q`.
// Runs on the calling command's thread; no state.
#include <array>
#include <limits>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "fm_core/common/json_read.hpp"
#include "fm_core/search/query.hpp"

namespace fm_core {
namespace {

using nlohmann::json;

using json_read::invalid_length;
using json_read::invalid_type;
using json_read::invalid_value;
using json_read::missing_field;

constexpr std::string_view kFewerElements = "fewer elements in array";

// ---- Values ---------------------------------------------------------------------------------

// Short names of the integer types in refusals. `usize` (offset, limit) and `u64` (money) have
// the same range here but keep their own names.
constexpr std::string_view kU8 = "u8";
constexpr std::string_view kI32 = "i32";
constexpr std::string_view kU64 = "u64";
constexpr std::string_view kUsize = "usize";

// A JSON integer inside T's range; numbers with a fraction or an exponent are floating point and
// refused by type.
template <class T>
Result<T> read_int(const json& v, std::string_view expected) {
  if (!v.is_number_integer()) return fail(invalid_type(v, expected));  // unsigned included
  const bool in_range =
      v.is_number_unsigned()
          ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())
          : std::in_range<T>(v.get<std::int64_t>());
  if (!in_range) return fail(invalid_value(v, expected));
  return v.is_number_unsigned() ? static_cast<T>(v.get<std::uint64_t>())
                                : static_cast<T>(v.get<std::int64_t>());
}

template <class T>
Status read_opt_int(const json& v, std::optional<T>& out, std::string_view expected) {
  if (v.is_null()) {
    out.reset();
    return ok();
  }
  auto n = read_int<T>(v, expected);
  if (!n) return fail(std::move(n).error());
  out = *n;
  return ok();
}

Status read_text(const json& v, std::string& out) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  out = v.get_ref<const std::string&>();
  return ok();
}

Status read_opt_text(const json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return ok();
  }
  return read_text(v, out.emplace());
}

Status read_flag(const json& v, bool& out) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return ok();
}

// ---- Structs --------------------------------------------------------------------------------

// One member of a struct read from JSON: its key and how its value is stored. `has_default`
// marks members that the array form may leave out at its end.
template <class S>
struct QueryField {
  std::string_view key;
  bool required;     // the object form refuses the struct without it
  bool has_default;  // the array form may end before it
  Status (*read)(const json&, S&);
};

// Reads a struct in object form (keys in ascending byte order, unknown keys skipped, then the
// first missing required member in member order) or array form (values in member order).
template <class S, std::size_t N>
Result<S> read_struct(const json& v, const std::array<QueryField<S>, N>& fields,
                      std::string_view struct_name, std::string_view array_expected) {
  S out{};
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (const auto& [key, value] : v.items()) {  // std::map: ascending byte order
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].key != key) continue;
        if (auto st = fields[i].read(value, out); !st) return fail(std::move(st).error());
        seen[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < N; ++i)
      if (fields[i].required && !seen[i]) return fail(missing_field(fields[i].key));
    return out;
  }
  if (v.is_array()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= v.size()) {
        if (fields[i].has_default) continue;
        return fail(invalid_length(i, array_expected));
      }
      if (auto st = fields[i].read(v[i], out); !st) return fail(std::move(st).error());
    }
    if (v.size() > N) return fail(invalid_length(v.size(), kFewerElements));
    return out;
  }
  return fail(invalid_type(v, struct_name));
}

const std::array<QueryField<AttrFilter>, 3> kAttrFilterFields{{
    {"name", true, false, [](const json& v, AttrFilter& f) { return read_text(v, f.name); }},
    {"min", false, false, [](const json& v, AttrFilter& f) { return read_opt_int(v, f.min, kU8); }},
    {"max", false, false, [](const json& v, AttrFilter& f) { return read_opt_int(v, f.max, kU8); }},
}};

const std::array<QueryField<PositionMin>, 2> kPositionMinFields{{
    {"code", true, false, [](const json& v, PositionMin& p) { return read_text(v, p.code); }},
    {"min", true, false,
     [](const json& v, PositionMin& p) {
       auto n = read_int<std::uint8_t>(v, kU8);
       if (!n) return Status(fail(std::move(n).error()));
       p.min = *n;
       return ok();
     }},
}};

// A list of structs: null is the empty list; elements are read in order, the first bad one ends.
template <class S, std::size_t N>
Status read_struct_list(const json& v, std::vector<S>& out, const std::array<QueryField<S>, N>& fields,
                 std::string_view struct_name, std::string_view array_expected) {
  out.clear();
  if (v.is_null()) return ok();
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  out.reserve(v.size());
  for (const auto& element : v) {
    auto item = read_struct(element, fields, struct_name, array_expected);
    if (!item) return fail(std::move(item).error());
    out.push_back(std::move(*item));
  }
  return ok();
}

#define TEXT_FIELD(member)                                                 \
  [](const json& v, Query& q) { return read_opt_text(v, q.member); }
#define INT_FIELD(member, type) \
  [](const json& v, Query& q) { return read_opt_int(v, q.member, type); }

// The 26 members in declared order (the order of the array form).
const std::array<QueryField<Query>, kQueryFieldCount> kQueryFields{{
    {"text", false, false, TEXT_FIELD(text)},
    {"min_age", false, false, INT_FIELD(min_age, kI32)},
    {"max_age", false, false, INT_FIELD(max_age, kI32)},
    {"ref_date", false, true, TEXT_FIELD(ref_date)},
    {"attrs", false, true,
     [](const json& v, Query& q) {
       return read_struct_list(v, q.attrs, kAttrFilterFields, "struct AttrFilter",
                        "struct AttrFilter with 3 elements");
     }},
    {"sort_by", false, false, TEXT_FIELD(sort_by)},
    {"desc", false, true, [](const json& v, Query& q) { return read_flag(v, q.desc); }},
    {"offset", false, true,
     [](const json& v, Query& q) {
       auto n = read_int<std::size_t>(v, kUsize);
       if (!n) return Status(fail(std::move(n).error()));
       q.offset = *n;
       return ok();
     }},
    {"limit", false, false, INT_FIELD(limit, kUsize)},
    {"team", false, false, TEXT_FIELD(team)},
    {"free_agents_only", false, true,
     [](const json& v, Query& q) { return read_flag(v, q.free_agents_only); }},
    {"position_min", false, true,
     [](const json& v, Query& q) {
       return read_struct_list(v, q.position_min, kPositionMinFields, "struct PositionMin",
                        "struct PositionMin with 2 elements");
     }},
    {"position_mode", false, false, TEXT_FIELD(position_mode)},
    {"min_ca", false, false, INT_FIELD(min_ca, kU8)},
    {"max_ca", false, false, INT_FIELD(max_ca, kU8)},
    {"min_pa", false, false, INT_FIELD(min_pa, kU8)},
    {"max_pa", false, false, INT_FIELD(max_pa, kU8)},
    {"end_from", false, false, TEXT_FIELD(end_from)},
    {"end_to", false, false, TEXT_FIELD(end_to)},
    {"wage_min", false, false, INT_FIELD(wage_min, kU64)},
    {"wage_max", false, false, INT_FIELD(wage_max, kU64)},
    {"release", false, false, TEXT_FIELD(release)},
    {"fee_min", false, false, INT_FIELD(fee_min, kU64)},
    {"fee_max", false, false, INT_FIELD(fee_max, kU64)},
    {"est_value_min", false, false, INT_FIELD(est_value_min, kU64)},
    {"est_value_max", false, false, INT_FIELD(est_value_max, kU64)},
}};

#undef TEXT_FIELD
#undef INT_FIELD

// Whether `v` nests arrays and objects more than `limit` levels deep (`v` itself is level 1 when
// it is one). Walks without recursion and stops at the first level past the limit.
bool nested_deeper_than(const json& v, std::size_t limit) {
  if (!v.is_structured()) return false;
  if (limit == 0) return true;
  std::vector<std::pair<json::const_iterator, json::const_iterator>> stack;
  stack.emplace_back(v.cbegin(), v.cend());
  while (!stack.empty()) {
    auto& top = stack.back();
    if (top.first == top.second) {
      stack.pop_back();
      continue;
    }
    const json& child = *top.first;
    ++top.first;
    if (!child.is_structured()) continue;
    if (stack.size() >= limit) return true;
    stack.emplace_back(child.cbegin(), child.cend());
  }
  return false;
}

}  // namespace

Result<Query> parse_query(const nlohmann::json& q) {
  // `q` sits one level inside the call's argument object, so it gets one level less than a text.
  if (nested_deeper_than(q, kMaxJsonDepth - 1)) return fail("recursion limit exceeded");
  return read_struct(q, kQueryFields, "struct Query", "struct Query with 26 elements");
}

Result<Query> parse_query_text(std::string_view text) {
  auto value = read_json_text(text);
  if (!value) return fail(std::move(value).error());
  return parse_query(*value);
}

}  // namespace fm_core
