// http_message.hpp — the small HTTP/1.1 vocabulary of the headless host: parsing one request
// head (request line and header fields, as read up to the blank line) and writing one response.
// Only what a loopback server for one front end needs: Content-Length bodies, keep-alive, no
// chunked uploads, no pipelining guarantees beyond one request at a time. The connection code
// calls these; they are pure functions and hold no state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fm_core/common/lib.hpp"
#include "shell/shell.hpp"

namespace app_lib::host {

// One parsed request head. `path` is percent-decoded; `query` is kept as sent (without '?').
struct RequestHead {
  std::string method;
  std::string path;
  std::string query;
  shell::Headers headers;     // names as sent, in order
  std::size_t content_length = 0;
  bool keep_alive = true;     // HTTP/1.1 default; false for "Connection: close" and HTTP/1.0
  bool expects_continue = false;  // "Expect: 100-continue": the client waits before the body
};

// A refusal of a request head: the status to answer (400, 411, 413, 501) and a short reason.
struct HeadError {
  int status = 400;
  std::string reason;
};

// Parses the bytes before the blank line (the "\r\n\r\n" itself may be included or not).
// Refuses malformed request lines and fields (400), transfer codings (411: a body must come with
// Content-Length), versions other than HTTP/1.0 and HTTP/1.1 (505) and bodies longer than
// `max_body` bytes (413), before any of the body is read.
std::variant<RequestHead, HeadError> parse_request_head(std::string_view head,
                                                        std::size_t max_body);

// The first value of header `name` (case-insensitive), or nullopt.
std::optional<std::string> header_value(const shell::Headers& headers, std::string_view name);

// Decodes %XX escapes; nullopt for a broken escape or a decoded NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// The reason phrase of a status code ("OK", "Not Found"); "Unknown" for others.
const char* reason_phrase(int status);

// A whole response: status line, Content-Type (when given), Content-Length, Connection, the
// extra headers, the blank line and the body. A HEAD answer passes `with_body` = false.
std::string format_response(int status, std::string_view content_type,
                            const shell::Headers& extra, std::string_view body, bool keep_alive,
                            bool with_body = true);

}  // namespace app_lib::host
