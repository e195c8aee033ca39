// diff_query.cpp — reads the snapshot comparison's filter `q` from JSON. Runs on the calling
// command's thread; no state.
#include "fm_core/storage/diff_query.hpp"

#include <array>
#include <string_view>

#include "fm_core/common/json_read.hpp"

namespace fm_core {
namespace {

using nlohmann::json;
namespace jr = json_read;

// Keeps what a json_read reader gave in `out`, or passes its fault on.
template <class R, class T>
Status store(Result<R> read, T& out) {
  if (!read) return fail(std::move(read).error());
  out = std::move(*read);
  return ok();
}

Status read_opt_diff_text(const json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return ok();
  }
  return store(jr::read_string(v), out);
}

// One member: its key, whether the array form may end before it, and how it is read.
struct DiffField {
  std::string_view key;
  bool has_default;
  Status (*read)(const json&, DiffQuery&);
};

// The members in declared order (the order of the array form).
const std::array<DiffField, 8> kDiffFields{{
    {"tab", false, [](const json& v, DiffQuery& q) { return store(jr::read_string(v), q.tab); }},
    {"text", false, [](const json& v, DiffQuery& q) { return read_opt_diff_text(v, q.text); }},
    {"team", false, [](const json& v, DiffQuery& q) { return read_opt_diff_text(v, q.team); }},
    {"min_ca_delta", false,
     [](const json& v, DiffQuery& q) {
       if (!v.is_null()) return store(jr::read_i64(v), q.min_ca_delta);
       q.min_ca_delta.reset();
       return Status(ok());
     }},
    {"sort", false, [](const json& v, DiffQuery& q) { return read_opt_diff_text(v, q.sort); }},
    {"desc", true, [](const json& v, DiffQuery& q) { return store(jr::read_bool(v), q.desc); }},
    {"offset", true, [](const json& v, DiffQuery& q) { return store(jr::read_u64(v), q.offset); }},
    {"limit", true, [](const json& v, DiffQuery& q) { return store(jr::read_u64(v), q.limit); }},
}};

const std::array<std::string_view, 8> kDiffKeys = [] {
  std::array<std::string_view, 8> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kDiffFields[i].key;
  return keys;
}();

constexpr std::string_view kStructName = "struct DiffQuery";
constexpr std::string_view kArrayExpected = "struct DiffQuery with 8 elements";
constexpr std::string_view kDiffFewerElements = "fewer elements in array";

}  // namespace

Result<DiffQuery> read_diff_query(const json& value, const RepeatedKeys& repeated) {
  DiffQuery out;
  if (value.is_object()) {
    if (auto twice = repeated.first_among(kDiffKeys)) return fail(jr::duplicate_field(*twice));
    // The parsed object keeps one value per key, in ascending byte order of the keys.
    bool has_tab = false;
    for (const auto& [key, member] : value.items()) {
      for (const DiffField& field : kDiffFields) {
        if (field.key != key) continue;
        if (auto st = field.read(member, out); !st) return fail(std::move(st).error());
        has_tab = has_tab || field.key == "tab";
        break;
      }
    }
    if (!has_tab) return fail(jr::missing_field("tab"));
    return out;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < kDiffFields.size(); ++i) {
      if (i >= value.size()) {
        if (kDiffFields[i].has_default) continue;
        return fail(jr::invalid_length(i, kArrayExpected));
      }
      if (auto st = kDiffFields[i].read(value[i], out); !st) return fail(std::move(st).error());
    }
    if (value.size() > kDiffFields.size())
      return fail(jr::invalid_length(value.size(), kDiffFewerElements));
    return out;
  }
  return fail(jr::invalid_type(value, kStructName));
}

}  // namespace fm_core
