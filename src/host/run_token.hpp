// run_token.hpp — the per-run secret of the headless host. Every start makes a new random token;
// the host prints it in its address, and a command call must carry it in the header
// "X-Tallowick-Token", so no other local user or program can call commands — and write into the
// game — through the loopback port. It is never handed out as a cookie: browsers send the cookies
// of 127.0.0.1 to every server on it, whatever its port. Used by the host backend and its
// connections.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fm_core/common/lib.hpp"

namespace app_lib::host {

// The header a command call carries the token in.
inline constexpr std::string_view kTokenHeader = "X-Tallowick-Token";

// 32 lower-case hex digits made of 16 bytes from the system's random source (getrandom).
// Fails only when the system has no random source to give.
fm_core::Result<std::string> make_run_token();

// Whether `given` equals `token`. The time taken depends on the lengths only, never on where the
// first differing character is, so a caller cannot find the token one character at a time.
bool token_matches(std::string_view given, std::string_view token);

}  // namespace app_lib::host
