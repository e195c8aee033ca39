// run_identity.hpp — the values fixed once at start-up: the run id that tags journal rows and
// write answers, and the two game folders taken from the user's profile. All pure functions of
// their inputs; start-up feeds them the clock, the process id and the environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib {

// "<ns since 1970 in lower-case hex>-<pid in lower-case hex>", no prefixes or leading zeros.
// `filetime_ticks` counts 100 ns since 1601-01-01 UTC; a clock before 1970 gives "0-...".
std::string make_session_id(std::int64_t filetime_ticks, std::uint32_t pid);

// USERPROFILE joined with "Documents", "Sports Interactive", "Football Manager 27" and `leaf`;
// none when the variable is not set. Nothing is tested on disk. An empty value gives a relative
// path that starts with "Documents"; a trailing separator is not doubled.
std::optional<std::filesystem::path> profile_game_folder(
    const std::optional<std::string>& userprofile, std::string_view leaf);

inline std::optional<std::filesystem::path> games_folder(const std::optional<std::string>& up) {
  return profile_game_folder(up, "games");
}
inline std::optional<std::filesystem::path> graphics_folder(const std::optional<std::string>& up) {
  return profile_game_folder(up, "graphics");
}

}  // namespace app_lib
