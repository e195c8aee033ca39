// run_identity.cpp — the run id and the profile folders.
#include "app/run_identity.hpp"

#include "fm_core/common/lib.hpp"

namespace app_lib {

namespace {

// Lower-case hexadecimal without prefix or leading zeros; 0 is "0".
std::string to_hex(unsigned __int128 value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string reversed;
  do {
    reversed.push_back(kDigits[static_cast<unsigned>(value & 0xf)]);
    value >>= 4;
  } while (value != 0);
  return std::string(reversed.rbegin(), reversed.rend());
}

}  // namespace

std::string make_session_id(std::int64_t filetime_ticks, std::uint32_t pid) {
  unsigned __int128 nanos = 0;
  if (filetime_ticks >= fm_core::kFiletimeUnixEpoch) {
    // The difference fits in 63 bits; nanoseconds need up to 70, hence 128-bit arithmetic.
    const auto d = static_cast<std::uint64_t>(filetime_ticks - fm_core::kFiletimeUnixEpoch);
    nanos = static_cast<unsigned __int128>(d / 10'000'000) * 1'000'000'000u + (d % 10'000'000) * 100u;
  }
  return to_hex(nanos) + "-" + to_hex(pid);
}

std::optional<std::filesystem::path> profile_game_folder(
    const std::optional<std::string>& userprofile, std::string_view leaf) {
  if (!userprofile) return std::nullopt;
  // operator/ adds a separator only where none is already, and none after an empty start.
  return std::filesystem::path(*userprofile) / "Documents" / "Sports Interactive" /
         "Football Manager 27" / std::string(leaf);
}

}  // namespace app_lib
