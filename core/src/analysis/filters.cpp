// filters.cpp — the readers of RadarFilter and SimilarFilter. Both forms (object, array) go
// through one table of fields per record, so the two forms read each field the same way.
#include "fm_core/analysis/filters.hpp"

#include <array>
#include <functional>
#include <limits>
#include <string_view>

#include "fm_core/common/json_read.hpp"

namespace fm_core {
namespace {

using Json = nlohmann::json;

// Turns a JSON value into a filter record through a table of Field entries, each pairing a name
// with a reader and a rule for null. Each public reader owns one static table and hands it to
// read_record, which finds the entry by name for an object and by index for an array. The entry's
// read_into instance then parses the item and stores it in the record. The first failure ends the
// reading and its error is returned instead of the record.
template <class Record>
struct Field {
  std::string_view name;
  Status (*read)(const Json& value, Record& out);  // value is not null unless nullable
  bool null_is_absent = true;
};

// The member and the reader are template arguments, so each instance is a plain function whose
// address fits Field::read. The member is assigned only after the reader succeeded.
template <auto Member, auto Reader, class Record>
Status read_into(const Json& value, Record& out) {
  auto read = Reader(value);
  if (!read) return fail(std::move(read).error());
  out.*Member = std::move(*read);
  return ok();
}

Result<std::int32_t> read_i32(const Json& value) {
  auto wide = json_read::read_i64(value);
  if (!wide) {
    // Keep the wording of the narrower type for every fault.
    if (value.is_number_integer() || value.is_number_unsigned())
      return fail(json_read::invalid_value(value, "i32"));
    return fail(json_read::invalid_type(value, "i32"));
  }
  // A value such as 3000000000 fits 64 bits but not 32; without this test the cast below would
  // change it silently.
  if (*wide < std::numeric_limits<std::int32_t>::min() ||
      *wide > std::numeric_limits<std::int32_t>::max())
    return fail(json_read::invalid_value(value, "i32"));
  return static_cast<std::int32_t>(*wide);
}

template <class Record, std::size_t N>
Result<Record> read_record(const Json& value, const std::array<Field<Record>, N>& fields,
                           std::string_view expected) {
  Record out{};
  // A skipped null leaves the member at the default that Record{} gave it.
  auto apply = [&out](const Field<Record>& field, const Json& item) -> Status {
    if (item.is_null() && field.null_is_absent) return ok();
    return field.read(item, out);
  };
  if (value.is_array()) {
    // A shorter array is accepted and its missing tail keeps the defaults. The limit also keeps
    // fields[i] below within the table.
    if (value.size() > N)
      return fail(json_read::invalid_length(value.size(), "fewer elements in array"));
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto read = apply(fields[i], value[i]); !read) return fail(std::move(read).error());
    return out;
  }
  if (!value.is_object()) return fail(json_read::invalid_type(value, expected));
  // A key that matches no field is ignored.
  for (const auto& [key, item] : value.items())
    for (const Field<Record>& field : fields)
      if (key == field.name)
        if (auto read = apply(field, item); !read) return fail(std::move(read).error());
  return out;
}

}  // namespace

Result<RadarFilter> read_radar_filter(const Json& value) {
  using R = RadarFilter;
  // The order of the entries is the order of the array form: [null, "x"] sets only nation. Moving
  // an entry changes what such arrays mean.
  static const std::array<Field<R>, 6> kFields{{
      {"club", &read_into<&R::club, &json_read::read_string, R>},
      {"nation", &read_into<&R::nation, &json_read::read_string, R>},
      {"group", &read_into<&R::group, &json_read::read_string, R>},
      {"origin", &read_into<&R::origin, &json_read::read_string, R>},
      {"since_snapshot", &read_into<&R::since_snapshot, &json_read::read_i64, R>},
      {"limit", &read_into<&R::limit, &json_read::read_u32, R>},
  }};
  return read_record(value, kFields, "struct RadarFilter");
}

Result<SimilarFilter> read_similar_filter(const Json& value) {
  using S = SimilarFilter;
  // cheaper_only alone passes null on to its reader; for the other entries null means the limit
  // was not given.
  static const std::array<Field<S>, 6> kFields{{
      {"age_min", &read_into<&S::age_min, &read_i32, S>},
      {"age_max", &read_into<&S::age_max, &read_i32, S>},
      {"ca_min", &read_into<&S::ca_min, &json_read::read_u8, S>},
      {"value_max", &read_into<&S::value_max, &json_read::read_u64, S>},
      {"wage_max", &read_into<&S::wage_max, &json_read::read_u64, S>},
      {"cheaper_only", &read_into<&S::cheaper_only, &json_read::read_bool, S>, false},
  }};
  return read_record(value, kFields, "struct SimilarFilter");
}

}  // namespace fm_core
