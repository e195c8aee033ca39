// lib.hpp — the small vocabulary every area of the core shares: errors as values (`Error`,
// `Result<T>`), bounded reads of untrusted bytes (`read_at`), checked arithmetic and RAII
// helpers. It depends on nothing above the standard library, so every other file may use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace fm_core {

// An expected failure: a short snake_case code ("not_found", "storage_failed") or a plain English
// text ("fm.exe is not running"), plus an optional detail. `text()` is what a command answers.
struct Error {
  std::string code;    // code or whole message
  std::string detail;  // optional; joined as "code: detail"

  std::string text() const { return detail.empty() ? code : code + ": " + detail; }
  bool operator==(const Error&) const = default;
};

inline Error make_error(std::string code, std::string detail = {}) {
  return Error{std::move(code), std::move(detail)};
}

// Tag type used to build a failed Result without naming T: `return fail("not_found");`
struct Unexpected {
  Error error;
};
inline Unexpected fail(std::string code, std::string detail = {}) {
  return Unexpected{Error{std::move(code), std::move(detail)}};
}
inline Unexpected fail(Error e) { return Unexpected{std::move(e)}; }

// A value or an Error. A minimal stand-in for std::expected (not in this compiler's library).
template <class T>
class [[nodiscard]] Result {
 public:
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Result> &&
                                              !std::is_same_v<std::decay_t<U>, Unexpected> &&
                                              !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  Result(Unexpected u) : v_(std::in_place_index<1>, std::move(u.error)) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : T(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> v_;
};

// Result of an operation that yields nothing on success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Unexpected u) : err_(std::move(u.error)) {}

  bool has_value() const noexcept { return !err_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  const Error& error() const& { return *err_; }
  Error&& error() && { return std::move(*err_); }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;
inline Status ok() { return {}; }

using Bytes = std::span<const std::byte>;

// Reads a trivially copyable T at `off` in `buf`; never reads past the end, never wraps.
template <class T>
Result<T> read_at(Bytes buf, std::size_t off) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (off > buf.size() || buf.size() - off < sizeof(T)) return fail("read past end");
  T out;
  std::memcpy(&out, buf.data() + off, sizeof out);
  return out;
}

// Unchecked-by-result variant for callers that have already checked the bounds of a whole
// record: returns the fallback when the read would pass the end.
template <class T>
T read_or(Bytes buf, std::size_t off, T fallback = T{}) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (off > buf.size() || buf.size() - off < sizeof(T)) return fallback;
  T out;
  std::memcpy(&out, buf.data() + off, sizeof out);
  return out;
}

// A sub-span [off, off + len) of buf, or an error when it does not fit.
inline Result<Bytes> slice(Bytes buf, std::size_t off, std::size_t len) {
  if (off > buf.size() || buf.size() - off < len) return fail("slice past end");
  return buf.subspan(off, len);
}

// Checked arithmetic: nullopt on overflow.
template <class T>
std::optional<T> checked_add(T a, T b) {
  T out;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}
template <class T>
std::optional<T> checked_mul(T a, T b) {
  T out;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}
template <class T>
T saturating_add(T a, T b) {
  T out;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return (b > 0) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}
template <class T>
T saturating_sub(T a, T b) {
  T out;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  if constexpr (std::is_signed_v<T>) {
    return (b < 0) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  } else {
    return std::numeric_limits<T>::min();
  }
}

// Rounds half away from zero (the rounding used for every money and display value).
inline double round_half_away(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// Runs a callable when the scope ends (for handles that have no RAII type of their own).
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

// Owns a POSIX file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  void reset(int fd = -1) noexcept;
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The precise system clock, as the game platform reports it: 100-ns ticks since 1601-01-01 UTC.
std::int64_t system_time_filetime();
// Whole UNIX seconds of the precise clock, 0 for a clock before 1970.
std::int64_t unix_seconds_now();
// Converts FILETIME ticks to whole UNIX seconds (0 before 1970).
std::int64_t filetime_to_unix_seconds(std::int64_t ticks);

inline constexpr std::int64_t kFiletimeUnixEpoch = 116444736000000000LL;

}  // namespace fm_core
