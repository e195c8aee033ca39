// run_token.hpp — the per-run secret of the headless host. Every start makes a new random token;
// the host prints it in its address, and a command call must carry it (the header
// "X-Tallowick-Token", or the cookie the start page receives), so no other local user or program
// can call commands — and write into the game — through the loopback port. Used by the host
// backend and its connections.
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

// The name of the cookie that carries the token for the host on `port`. Browsers keep cookies
// per host name, not per port, so two hosts running side by side need different names.
std::string token_cookie_name(std::uint16_t port);

// The value of the cookie `name` in a Cookie header ("a=1; b=2"), or "" when it is absent.
std::string_view cookie_value(std::string_view cookie_header, std::string_view name);

// The value of the key "token" in a query string ("token=ab12&x=1", no leading '?'), or "".
std::string_view query_token(std::string_view query);

}  // namespace app_lib::host
