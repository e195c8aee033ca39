// json_read.cpp — the typed JSON reads and their fault descriptions.
#include "fm_core/common/json_read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace fm_core::json_read {

namespace {

// Floating point values in their shortest form that reads back as the same value: plain decimal
// with at least one fraction digit ("1.0", "0.5", "18446744073709551616.0") unless an exponent is
// shorter ("1e23", "5e-324"), so a number is never shown in a form that reads as an integer.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  // Without a format argument to_chars picks the shorter of plain and exponent form, so 100000.0
  // comes out as "1e+05" and leaves here as "1e5".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "0.0";
  std::string out(buf, end);
  const auto e = out.find('e');
  if (e == std::string::npos) {
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
  }
  // "1e+23" -> "1e23", "1e-07" -> "1e-7".
  std::string exponent = out.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  // Strips leading zeros but keeps the last digit: for "05" the first other digit is at 1, so one
  // character goes and "5" stays. The cap of size() - 1 also covers an exponent of zeros alone,
  // where the search gives npos.
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return out.substr(0, e + 1) + sign + exponent;
}

// Joins the parts into one sentence: read_u8 on 256 gives "invalid value: integer `256`, expected
// u8".
Error described(std::string_view kind, const std::string& found, std::string_view expected) {
  std::string text(kind);
  text += ": ";
  text += found;
  text += ", expected ";
  text += expected;
  return make_error(std::move(text));
}

// Reads an integer within [lo, hi] (both within the 64-bit ranges). Floating point values are
// refused by type, integers outside the range by value.
template <class T>
Result<T> read_integer(const Json& value, std::string_view expected) {
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  // This test has to come first, because is_number_integer() is also true for unsigned numbers.
  // Read as int64, 9223372036854775808 would turn negative and read_u64 would refuse a number that
  // fits.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(hi)) return fail(invalid_value(value, expected));
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // The sign is tested before the cast. For u64, -1 would become 18446744073709551615, which
      // equals the upper limit and would pass the second test.
      if (v < 0 || static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(hi))
        return fail(invalid_value(value, expected));
    } else {
      if (v < static_cast<std::int64_t>(lo) || v > static_cast<std::int64_t>(hi))
        return fail(invalid_value(value, expected));
    }
    return static_cast<T>(v);
  }
  return fail(invalid_type(value, expected));
}

}  // namespace

// Scalars are shown with their value, while arrays, objects and binary values are named by kind
// alone, which keeps a message from carrying a whole nested document.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::string:
      // The replace handler matters here: by default dump() throws on a string that is not valid
      // UTF-8, and describing a fault would then raise another.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unknown value";
}

// For a value of the wrong JSON kind; invalid_value is for the right kind with a value out of
// range.
Error invalid_type(const Json& found, std::string_view expected) {
  return described("invalid type", describe(found), expected);
}

Error invalid_value(const Json& found, std::string_view expected) {
  return described("invalid value", describe(found), expected);
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return make_error("invalid length " + std::to_string(length) + ", expected " +
                    std::string(expected));
}

Error missing_field(std::string_view field) {
  return make_error("missing field `" + std::string(field) + "`");
}

Error duplicate_field(std::string_view field) {
  return make_error("duplicate field `" + std::string(field) + "`");
}

// The kind is checked first because get<std::string>() throws on anything but a string. Null is
// refused too, not read as an empty string.
Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

// Only true and false pass; the numbers 0 and 1 are refused by type.
Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::int64_t> read_i64(const Json& value) { return read_integer<std::int64_t>(value, "i64"); }
Result<std::uint64_t> read_u64(const Json& value) {
  return read_integer<std::uint64_t>(value, "u64");
}
Result<std::uint32_t> read_u32(const Json& value) {
  return read_integer<std::uint32_t>(value, "u32");
}
Result<std::uint8_t> read_u8(const Json& value) { return read_integer<std::uint8_t>(value, "u8"); }

}  // namespace fm_core::json_read
