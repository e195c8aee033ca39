// arg_readers.hpp — the argument readers of the command table: the plain ones (text, boolean,
// integers, lists of them, any value) and two adapters that turn a typed record reader
// `Result<T>(const Json&)`, or `Result<T>(const Json&, const RepeatedKeys&)` for a record that
// refuses a field given twice, into a table reader, for one record or for a list of them:
//   {"q", named<&fm_core::parse_query>, kRequired}
//   {"keys", list_of<&read_name_key>, kRequired}
#pragma once

#include <any>
#include <type_traits>
#include <utility>

#include "app/command.hpp"
#include "fm_core/common/json_read.hpp"

namespace app_lib::readers {

// Calls a record reader with the repeats below its value when it takes them.
template <auto Read>
auto read_with(const Json& value, const fm_core::RepeatedKeys& repeated) {
  if constexpr (std::is_invocable_v<decltype(Read), const Json&, const fm_core::RepeatedKeys&>)
    return Read(value, repeated);
  else
    return Read(value);
}

template <auto Read>
fm_core::Result<std::any> named(const Json& value, const fm_core::RepeatedKeys& repeated) {
  auto read = read_with<Read>(value, repeated);
  if (!read) return fm_core::fail(std::move(read).error());
  return std::any(std::move(*read));
}

template <auto Read>
fm_core::Result<std::any> list_of(const Json& value, const fm_core::RepeatedKeys& repeated) {
  std::size_t position = 0;
  auto read = fm_core::json_read::read_list(value, [&](const Json& element) {
    return read_with<Read>(element, repeated.element(position++));
  });
  if (!read) return fm_core::fail(std::move(read).error());
  return std::any(std::move(*read));
}

// Decoded as: std::string, bool, std::int64_t, std::uint64_t, std::uint32_t, std::uint8_t,
// std::vector<std::string>, std::vector<std::int64_t>, Json (unread).
inline constexpr ArgReader text = named<&fm_core::json_read::read_string>;
inline constexpr ArgReader boolean = named<&fm_core::json_read::read_bool>;
inline constexpr ArgReader i64 = named<&fm_core::json_read::read_i64>;
inline constexpr ArgReader u64 = named<&fm_core::json_read::read_u64>;
inline constexpr ArgReader u32 = named<&fm_core::json_read::read_u32>;
inline constexpr ArgReader u8 = named<&fm_core::json_read::read_u8>;
inline constexpr ArgReader text_list = list_of<&fm_core::json_read::read_string>;
inline constexpr ArgReader i64_list = list_of<&fm_core::json_read::read_i64>;
inline fm_core::Result<std::any> any_value(const Json& value, const fm_core::RepeatedKeys&) {
  return std::any(value);
}

}  // namespace app_lib::readers
