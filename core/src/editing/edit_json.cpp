// edit_json.cpp — the readers of Edit, EditKind, Options and CaOverride.
#include "fm_core/editing/edit_json.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "fm_core/common/identity_json.hpp"
#include "fm_core/common/json_read.hpp"

namespace fm_core {
namespace {

using Json = nlohmann::json;
namespace jr = json_read;

// Reads edits, edit kinds, options and ability overrides from parsed JSON, taking a struct either
// as an object by field name or as an array by field position. Both forms of an Edit go through
// read_edit_field, and the first error ends the reading and is returned. A name's position in
// kKindNames is also its EditKind value, and a position in kEditFields is the case number in
// read_edit_field, so neither table can be reordered on its own.
constexpr std::array<std::string_view, 4> kKindNames = {"attr", "ca", "pa", "personality"};
constexpr std::array<std::string_view, 8> kEditFields = {
    "first_name", "last_name", "birth", "attr", "display", "kind", "value", "expected_old"};

// The match is exact and case-sensitive, so "CA" is refused.
Result<EditKind> kind_by_name(const std::string& name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == name) return static_cast<EditKind>(i);
  return fail("unknown variant `" + name +
              "`, expected one of `attr`, `ca`, `pa`, `personality`");
}

// Reads field `i` of an Edit from `v` into `e`.
Status read_edit_field(std::size_t i, const Json& v, Edit& e, std::array<bool, 3>& seen) {
  switch (i) {
    case 0:
    case 1:
    case 2:
    case 3: {
      auto text = jr::read_string(v);
      if (!text) return fail(std::move(text).error());
      // The pointers stand in the order of cases 0 to 3, so `i` picks its own destination.
      std::string* dst[] = {&e.first_name, &e.last_name, &e.birth, &e.attr};
      *dst[i] = std::move(*text);
      // Only the two names and the birth date are required; attr is stored without being marked.
      if (i < 3) seen[i] = true;
      return ok();
    }
    case 4: {
      auto d = jr::read_u8(v);
      if (!d) return fail(std::move(d).error());
      e.display = *d;
      return ok();
    }
    case 5: {
      auto k = read_edit_kind_json(v);
      if (!k) return fail(std::move(k).error());
      e.kind = *k;
      return ok();
    }
    case 6: {
      // An explicit null clears the value and so equals leaving the field out. display has no such
      // branch and hands a null on to read_u8.
      if (v.is_null()) {
        e.value.reset();
        return ok();
      }
      auto n = jr::read_i64(v);
      if (!n) return fail(std::move(n).error());
      e.value = *n;
      return ok();
    }
    case 7: {
      if (v.is_null()) {
        e.expected_old.reset();
        return ok();
      }
      auto n = jr::read_u8(v);
      if (!n) return fail(std::move(n).error());
      e.expected_old = *n;
      return ok();
    }
    default: return ok();
  }
}

}  // namespace

// Accepts a plain name or an object with that name as its single key and null as its value: "ca"
// and {"ca": null} give the same kind.
Result<EditKind> read_edit_kind_json(const Json& value) {
  if (value.is_string()) return kind_by_name(value.get<std::string>());
  if (value.is_object()) {
    // The size test comes before begin(), since an empty object has no first element to look at.
    if (value.size() != 1) return fail(jr::invalid_value(value, "map with a single key"));
    const auto it = value.begin();
    auto kind = kind_by_name(it.key());
    if (!kind) return kind;
    if (!it.value().is_null()) return fail(jr::invalid_type(it.value(), "unit variant"));
    return kind;
  }
  return fail(jr::invalid_type(value, "string or map"));
}

// Fields that are not given keep the defaults of Edit, in both the array and the object form.
Result<Edit> read_edit_json(const Json& value) {
  Edit e;
  std::array<bool, 3> seen{};
  if (value.is_array()) {
    // The three required fields come first, so a length of at least three guarantees them and the
    // array form needs no check of `seen`.
    if (value.size() < 3)
      return fail(jr::invalid_length(value.size(), "struct Edit with 8 elements"));
    if (value.size() > kEditFields.size())
      return fail(jr::invalid_length(value.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto s = read_edit_field(i, value[i], e, seen); !s) return fail(std::move(s).error());
    return e;
  }
  if (!value.is_object()) return fail(jr::invalid_type(value, "struct Edit"));
  // A key that matches no field name is passed over without an error.
  for (const auto& [key, item] : value.items()) {
    for (std::size_t i = 0; i < kEditFields.size(); ++i) {
      if (key != kEditFields[i]) continue;
      if (auto s = read_edit_field(i, item, e, seen); !s) return fail(std::move(s).error());
    }
  }
  // When several required fields are missing, the error names the first in table order.
  for (std::size_t i = 0; i < seen.size(); ++i)
    if (!seen[i]) return fail(jr::missing_field(kEditFields[i]));
  return e;
}

Result<std::vector<Edit>> read_edits_json(const Json& value) {
  return jr::read_list(value, read_edit_json);
}

namespace {

// `repeated` is narrowed along with `value`, so the identity reader gets the part that belongs to
// its own place in the document. The range of ca is not checked here; plan_edits clamps it later.
Result<CaOverride> read_ca_override(const Json& value, const RepeatedKeys& repeated) {
  if (value.is_array()) {
    if (value.size() < 2)
      return fail(jr::invalid_length(value.size(), "struct CaOverride with 2 elements"));
    if (value.size() > 2) return fail(jr::invalid_length(value.size(), "fewer elements in array"));
    auto id = read_identity_json(value[0], repeated.element(0));
    if (!id) return fail(std::move(id).error());
    auto ca = jr::read_i64(value[1]);
    if (!ca) return fail(std::move(ca).error());
    return CaOverride{std::move(*id), *ca};
  }
  if (!value.is_object()) return fail(jr::invalid_type(value, "struct CaOverride"));
  // Optionals tell a missing key from a given one, so a ca of 0 is not reported as missing.
  std::optional<Identity> id;
  std::optional<std::int64_t> ca;
  for (const auto& [key, item] : value.items()) {
    if (key == "identity") {
      auto read = read_identity_json(item, repeated.member("identity"));
      if (!read) return fail(std::move(read).error());
      id = std::move(*read);
    } else if (key == "ca") {
      auto read = jr::read_i64(item);
      if (!read) return fail(std::move(read).error());
      ca = *read;
    }
  }
  if (!id) return fail(jr::missing_field("identity"));
  if (!ca) return fail(jr::missing_field("ca"));
  return CaOverride{std::move(*id), *ca};
}

}  // namespace

Result<std::vector<CaOverride>> read_ca_overrides_json(const Json& value,
                                                       const RepeatedKeys& repeated) {
  // The callback gets the element but not its index, so this counter supplies it. It matches only
  // while read_list calls the reader once per element, in order.
  std::size_t position = 0;
  return jr::read_list(value, [&](const Json& element) {
    return read_ca_override(element, repeated.element(position++));
  });
}

// Null, an empty array and an empty object all give the default options. In the array form [true]
// sets only auto_ca, and the overrides come second.
Result<EditOptions> read_options_json(const Json& value, const RepeatedKeys& repeated) {
  EditOptions options;
  if (value.is_null()) return options;
  // Both lambdas write straight into `options`, so the array and the object form share one way of
  // reading each field.
  auto read_auto = [&](const Json& v) -> Status {
    auto b = jr::read_bool(v);
    if (!b) return fail(std::move(b).error());
    options.auto_ca = *b;
    return ok();
  };
  auto read_overrides = [&](const Json& v, const RepeatedKeys& below) -> Status {
    auto list = read_ca_overrides_json(v, below);
    if (!list) return fail(std::move(list).error());
    options.ca_override = std::move(*list);
    return ok();
  };
  if (value.is_array()) {
    if (value.size() > 2) return fail(jr::invalid_length(value.size(), "fewer elements in array"));
    if (value.size() >= 1)
      if (auto s = read_auto(value[0]); !s) return fail(std::move(s).error());
    if (value.size() == 2)
      if (auto s = read_overrides(value[1], repeated.element(1)); !s)
        return fail(std::move(s).error());
    return options;
  }
  if (!value.is_object()) return fail(jr::invalid_type(value, "struct Options"));
  for (const auto& [key, item] : value.items()) {
    // An unknown key leaves this as constructed, so passing over such keys rests on a default
    // Status counting as success.
    Status s;
    if (key == "auto_ca") s = read_auto(item);
    else if (key == "ca_override") s = read_overrides(item, repeated.member("ca_override"));
    if (!s) return fail(std::move(s).error());
  }
  return options;
}

}  // namespace fm_core
