// http_message.cpp — parsing of request heads and writing of responses for the headless host.
// Input is whatever a local client sends, so every field is checked before use: lengths are
// parsed without overflow, control bytes in fields are refused, nothing is trusted to be
// well-formed. Called by the host's connections, once per request.
#include "host/http_message.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace app_lib::host {

namespace {

// Lengths are compared first, so the three-iterator std::equal never reads past the end of b. The
// casts to unsigned char matter because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips spaces and tabs only. The result is a view into the same buffer, so it is valid only as
// long as the input is.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Rejects spaces, colons and control bytes, among others. std::all_of is true for an empty range,
// so callers must refuse empty names themselves.
bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Tab passes, as do bytes from 0x80 up. Without the unsigned cast, those high bytes would be
// negative where char is signed and count as control bytes.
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

// Whether a comma-separated header value holds `token` (case-insensitive).
bool has_token(std::string_view value, std::string_view token) {
  // For "close, Upgrade" the first pass compares "close" and the second "Upgrade". The last item
  // has no comma, and substr with npos takes all that is left.
  while (!value.empty()) {
    const auto comma = value.find(',');
    if (iequals(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

HeadError bad(std::string reason) { return HeadError{400, std::move(reason)}; }

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Decodes once, left to right: "%2541" becomes "%41", not "A". A '+' stays a plus sign.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape needs three bytes counting the '%', so a text ending in "%4" is refused before the
    // digits are read.
    if (text.size() - i < 3) return std::nullopt;
    const int hi = hex_digit(text[i + 1]);
    const int lo = hex_digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, the letter 'A'.
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    out.push_back(c);
    i += 2;
  }
  return out;
}

std::optional<std::string> header_value(const shell::Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

std::variant<RequestHead, HeadError> parse_request_head(std::string_view head,
                                                        std::size_t max_body) {
  // Fields are copied into strings here, so the result does not depend on the buffer behind head.
  RequestHead req;
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  // The npos check is needed because npos + 2 would wrap around to 1.
  std::string_view rest =
      line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);

  // Request line: METHOD SP target SP HTTP/x.y
  const auto sp1 = line.find(' ');
  // Passing npos on avoids searching from npos + 1, which wraps to 0.
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || sp1 == 0)
    return bad("malformed request line");
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Takes everything after the second space, so "GET /a b HTTP/1.1" yields the version "b
  // HTTP/1.1" and is answered 505.
  const std::string_view version = line.substr(sp2 + 1);
  if (!std::all_of(method.begin(), method.end(), is_token_char)) return bad("malformed method");
  if (target.empty() || target.front() != '/' || has_control(target) ||
      target.find(' ') != std::string_view::npos)
    return bad("malformed request target");
  if (version == "HTTP/1.0") {
    req.keep_alive = false;
  } else if (version != "HTTP/1.1") {
    return HeadError{505, "unsupported HTTP version"};
  }
  req.method = std::string(method);

  // The split comes before decoding, so an escaped question mark stays in the path: "/a%3Fb?x=1"
  // gives path "/a?b" and query "x=1".
  const auto qmark = target.find('?');
  auto path = percent_decode(target.substr(0, qmark));
  if (!path) return bad("malformed escape in path");
  req.path = std::move(*path);
  if (qmark != std::string_view::npos) req.query = std::string(target.substr(qmark + 1));

  // Header fields, one per line, up to the blank line.
  bool seen_length = false;
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    if (field.empty()) break;
    const auto colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return bad("malformed header field");
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = trim(field.substr(colon + 1));
    // Lines are split only at CR LF pairs, so a lone CR or LF inside a value is caught here as a
    // control byte. A space before the colon or at the start of a folded line fails the name
    // check.
    if (!std::all_of(name.begin(), name.end(), is_token_char) || has_control(value))
      return bad("malformed header field");
    req.headers.emplace_back(std::string(name), std::string(value));

    if (iequals(name, "Content-Length")) {
      std::size_t length = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (ec == std::errc::result_out_of_range) return HeadError{413, "payload too large"};
      // from_chars stops at the first non-digit, so the pointer check refuses "12x" and "5, 5". A
      // sign is refused too, since the type is unsigned.
      if (ec != std::errc() || ptr != value.data() + value.size() || value.empty())
        return bad("malformed Content-Length");
      // Repeats with the same number are accepted; 5 followed by 6 is refused. The flag tells a
      // first field from the default length of 0.
      if (seen_length && length != req.content_length) return bad("conflicting Content-Length");
      seen_length = true;
      req.content_length = length;
    } else if (iequals(name, "Transfer-Encoding")) {
      return HeadError{411, "a body needs Content-Length"};
    } else if (iequals(name, "Expect")) {
      req.expects_continue = iequals(value, "100-continue");
    } else if (iequals(name, "Connection")) {
      if (has_token(value, "close")) req.keep_alive = false;
      // Under HTTP/1.1 this token changes nothing, so it cannot undo an earlier "close".
      if (has_token(value, "keep-alive") && version == "HTTP/1.0") req.keep_alive = true;
    }
  }
  // Runs after all fields are parsed, so a malformed later field gets its own error first. A body
  // of exactly max_body bytes is allowed.
  if (req.content_length > max_body) return HeadError{413, "payload too large"};
  return req;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

std::string format_response(int status, std::string_view content_type,
                            const shell::Headers& extra, std::string_view body, bool keep_alive,
                            bool with_body) {
  std::string out;
  out.reserve(160 + (with_body ? body.size() : 0));
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason_phrase(status);
  out += "\r\n";
  // With an empty content_type no line is written here, and a Content-Type among the extra headers
  // is let through instead.
  if (!content_type.empty()) {
    out += "Content-Type: ";
    out += content_type;
    out += "\r\n";
  }
  for (const auto& [name, value] : extra) {
    // Handler-supplied headers may not smuggle their own lines or override the framing.
    if (has_control(name) || has_control(value) || iequals(name, "Content-Length") ||
        iequals(name, "Connection") || iequals(name, "Transfer-Encoding") ||
        (!content_type.empty() && iequals(name, "Content-Type")))
      continue;
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "Content-Length: ";
  // The full body size is announced even when with_body is false, so a HEAD answer reports the
  // length that a GET would have.
  out += std::to_string(body.size());
  out += "\r\nConnection: ";
  out += keep_alive ? "keep-alive" : "close";
  out += "\r\n\r\n";
  if (with_body) out += body;
  return out;
}

}  // namespace app_lib::host
