// request_rules.cpp — the checks of the headless host's requests (see request_rules.hpp).
// Input is whatever a local client sends: every value is compared exactly, nothing is trusted to
// be well-formed. Called by the host's connections once per request head and once per call body.
#include "host/request_rules.hpp"

#include <algorithm>
#include <cctype>

#include "fm_core/common/json_text.hpp"
#include "host/run_token.hpp"

namespace app_lib::host {

namespace {

// The size test comes first because `std::equal` reads `b` for as many characters as `a` has. The
// casts matter too: `std::tolower` is undefined for a negative `char`.
bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// `substr` clamps its length, so a string shorter than the prefix compares unequal instead of
// being read past its end.
bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Tab passes, as do bytes from 0x80 up. Without the unsigned cast, those bytes would be negative
// where `char` is signed and count as below 0x20.
bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Refusal refuse(int status, std::string reason) { return Refusal{status, std::move(reason)}; }

// The port is part of the exact, case-sensitive match: with port 8080, "localhost:8080" passes,
// while "localhost" and "LOCALHOST:8080" do not.
bool names_this_host(std::string_view authority, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return authority == "127.0.0.1" + suffix || authority == "localhost" + suffix;
}

bool is_own_origin(std::string_view origin, std::uint16_t port) {
  constexpr std::string_view kScheme = "http://";
  return origin.substr(0, kScheme.size()) == kScheme &&
         names_this_host(origin.substr(kScheme.size()), port);
}

// The count is tested before indexing, so a missing header is a plain false and a repeated one
// fails even if both values match.
bool token_presented(const RequestFacts& request, std::string_view token) {
  return request.token.size() == 1 && token_matches(request.token[0], token);
}

// Call only for a value that is not an object: the default branch is meant for the integer,
// unsigned and floating types, and would call an object a number too.
const char* json_kind(const shell::Json& value) {
  switch (value.type()) {
    case shell::Json::value_t::array: return "an array";
    case shell::Json::value_t::string: return "a string";
    case shell::Json::value_t::boolean: return "a boolean";
    case shell::Json::value_t::null: return "null";
    default: return "a number";
  }
}

}  // namespace

// Decodes in a single pass and leaves '+' alone: "%2541" becomes "%41", not "A".
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // The '%' and both digits must still be there: in "a%2" the escape starts at 1, leaving 2
    // characters, so it is refused before the reads below.
    if (text.size() - i < 3) return std::nullopt;
    const int hi = hex_digit(text[i + 1]);
    const int lo = hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "%2F" this is 2 * 16 + 15 = 47, the character '/'.
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out.push_back(c);
    // Skips the two digits; the loop's own increment skips the '%'.
    i += 2;
  }
  return out;
}

std::variant<Target, Refusal> split_target(std::string_view target) {
  if (target.empty() || target.front() != '/' || has_control(target))
    return refuse(400, "malformed request target");
  // The split comes before decoding, so an escaped "%3F" stays in the path as a '?' and does not
  // start the query.
  const auto qmark = target.find('?');
  auto path = percent_decode(target.substr(0, qmark));
  if (!path) return refuse(400, "malformed escape in path");
  Target out{std::move(*path), {}};
  if (qmark != std::string_view::npos) out.query = std::string(target.substr(qmark + 1));
  return out;
}

std::variant<Route, Refusal> route_request(const RequestFacts& request, std::uint16_t port,
                                           std::string_view token, shell::Headers& extra) {
  // This count also guards the `host[0]` read below.
  if (request.host.size() != 1) return refuse(400, "exactly one Host header is required");
  if (!names_this_host(request.host[0], port)) return refuse(403, "unknown host");
  if (request.origin.size() > 1) return refuse(400, "more than one Origin header");

  // The prefix is matched against the decoded path, so a call spelled with escapes, such as
  // "/%5F_invoke/x", still meets the call rules.
  if (starts_with(request.path, kInvokePrefix)) {
    if (request.method != "POST") {
      extra.emplace_back("Allow", "POST");
      return refuse(405, "POST only");
    }
    // A call without an Origin goes on, since clients other than browsers may send none; it still
    // has to present the token.
    if (!request.origin.empty() && !is_own_origin(request.origin[0], port))
      return refuse(403, "cross-origin call refused");
    if (!token_presented(request, token))
      return refuse(403, "missing or wrong access token: open the address the host printed");
    if (request.transfer_coded) return refuse(411, "a body needs Content-Length");
    return Route::invoke;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    extra.emplace_back("Allow", "GET, HEAD");
    return refuse(405, "GET or HEAD only");
  }
  // Both tests are needed: a transfer-coded body declares no length, so `content_length` alone
  // would read 0.
  if (request.content_length > 0 || request.transfer_coded)
    return refuse(413, "only a command call may carry a body");
  return starts_with(request.path, kRuzodPrefix) ? Route::ruzod : Route::asset;
}

// Only a body of zero bytes counts as no arguments; one of blanks goes to the JSON reader and
// fails there. The repeated keys travel with the value into the `CallArgs`.
fm_core::Result<shell::CallArgs> call_arguments(std::string_view command, std::string_view body) {
  if (body.empty()) return shell::CallArgs{};
  const std::string lead =
      "the arguments of command `" + std::string(command) + "` must be a JSON object";
  auto read = fm_core::read_json_text_noting_repeats(body);
  if (!read) return fm_core::fail(lead + "; the body is not valid JSON: " + read.error().text());
  if (!read->value.is_object()) return fm_core::fail(lead + "; the body is " + json_kind(read->value));
  return shell::CallArgs(std::move(read->value), std::move(read->repeated));
}

bool handler_header_allowed(std::string_view name, std::string_view value) {
  if (name.empty() || has_control(name) || has_control(value)) return false;
  // Header names are case-insensitive in HTTP, so "set-cookie" must be caught as well as
  // "Set-Cookie".
  for (const std::string_view reserved :
       {"Content-Length", "Connection", "Transfer-Encoding", "Set-Cookie", "X-Frame-Options",
        "Content-Security-Policy"})
    if (iequals_ascii(name, reserved)) return false;
  return true;
}

// Built once, on first use, and shared by reference; the list lives until the program ends, so
// callers may keep the reference.
const shell::Headers& security_headers() {
  static const shell::Headers headers{{"X-Frame-Options", "DENY"},
                                      {"X-Content-Type-Options", "nosniff"}};
  return headers;
}

}  // namespace app_lib::host
