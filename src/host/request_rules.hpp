// request_rules.hpp — the rules the headless host applies to a request before it reaches a
// command or a file, kept apart from the HTTP library so they can be read and tested on their
// own: the request target, the Host and Origin checks (against DNS rebinding and calls from
// other web pages), the access token of a command call, the call's JSON arguments, which
// headers a handler may add to an answer, and the security headers every answer carries. Pure
// functions; the host's connections call them once per request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fm_core/common/lib.hpp"
#include "shell/shell.hpp"

namespace app_lib::host {

// A request refused before it is served: the status and a short text for the body.
struct Refusal {
  int status = 400;
  std::string reason;
};

// The request target split into its percent-decoded path and its query as sent (without '?').
struct Target {
  std::string path;
  std::string query;
};

// Splits an origin-form target ("/a%20b?x=1"). Refuses (400) other forms ("*",
// "http://host/..."), broken %XX escapes and an escaped NUL byte.
std::variant<Target, Refusal> split_target(std::string_view target);

// Decodes %XX escapes; nullopt for a broken escape or a decoded NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// What of a request the checks look at: the values of the headers they care about, each as
// many times as it was sent.
struct RequestFacts {
  std::string_view method;
  std::string_view path;   // decoded
  std::string_view query;  // as sent
  std::vector<std::string_view> host;    // "Host" values
  std::vector<std::string_view> origin;  // "Origin" values
  std::vector<std::string_view> token;   // "X-Tallowick-Token" values
  std::uint64_t content_length = 0;      // as declared; 0 when absent
  bool transfer_coded = false;           // a "Transfer-Encoding" header was sent
};

// Where a request goes once it passed the checks.
enum class Route {
  invoke,  // POST /__invoke/<command>
  ruzod,   // GET or HEAD /ruzod/<kind>/<id>
  asset,   // GET or HEAD of an embedded front-end file
};

inline constexpr std::string_view kInvokePrefix = "/__invoke/";
inline constexpr std::string_view kRuzodPrefix = "/ruzod/";

// The route of a request, or its refusal, decided from its head alone (before any body is
// read), in this order:
//   - exactly one Host, naming 127.0.0.1 or localhost with the host's port (400 for none or
//     several, 403 for another name: a page of another site whose name was rebound to 127.0.0.1);
//   - at most one Origin (400 for several);
//   - the method: POST for calls, GET or HEAD for the rest (405, with an "Allow" header);
//   - calls: an Origin, if sent, is the host's own (403); the access token is sent in the header
//     "X-Tallowick-Token", exactly once, and matches (403; a cookie never counts: browsers send
//     cookies of 127.0.0.1 to every server there, whatever its port); a body comes with
//     Content-Length, not a transfer coding (411);
//   - everything else: no body at all (413 for a Content-Length above 0 or any
//     Transfer-Encoding), so only a caller that showed the token can make the host hold a body.
// `extra` receives the headers a refusal answers with.
std::variant<Route, Refusal> route_request(const RequestFacts& request, std::uint16_t port,
                                           std::string_view token, shell::Headers& extra);

// The arguments of a command call from its body: an empty body is the empty object; anything
// else must be a JSON object (nested no deeper than the program's limit), read with the keys it
// gives twice noted. The refusal text names the command and says what the body was instead.
fm_core::Result<shell::CallArgs> call_arguments(std::string_view command, std::string_view body);

// Whether a handler-supplied header may go into an answer: no control bytes (no smuggled
// lines), and none of the headers that frame the answer or that the host sets itself.
bool handler_header_allowed(std::string_view name, std::string_view value);

// The headers every answer carries: the app may not be framed by another page.
const shell::Headers& security_headers();

}  // namespace app_lib::host
