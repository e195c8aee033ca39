// version.cpp — version texts read part by part, without allocating.
#include "updater/version.hpp"

#include <cstdint>
#include <limits>

namespace app_lib::updater {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view core_of(std::string_view v) {
  while (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
  if (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.remove_prefix(1);
  const auto cut = v.find_first_of("-+");
  return v.substr(0, cut);
}

// The leading digits of the part at the front of `v` (up to the next "."), consumed with it.
std::uint64_t next_part(std::string_view& v) {
  const auto dot = v.find('.');
  const std::string_view part = v.substr(0, dot);
  v = dot == std::string_view::npos ? std::string_view{} : v.substr(dot + 1);
  std::uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return std::numeric_limits<std::uint64_t>::max();
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  a = core_of(a);
  b = core_of(b);
  // An empty rest still has one part ("" counts 0), so looping while either has text is enough.
  while (!a.empty() || !b.empty()) {
    const std::uint64_t pa = next_part(a);
    const std::uint64_t pb = next_part(b);
    if (pa != pb) return pa < pb ? -1 : 1;
  }
  return 0;
}

}  // namespace app_lib::updater
