// run_token.cpp — making the headless host's per-run token and finding it in a request: the
// random source, the comparison in constant time, and the small text scans of the Cookie header
// and the query string. Called once at start (the token) and for every command call (the rest).
#include "host/run_token.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace app_lib::host {

namespace {

constexpr std::size_t kTokenBytes = 16;

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of `key` among `separator`-separated "key=value" items, or "".
std::string_view item_value(std::string_view items, char separator, std::string_view key) {
  while (!items.empty()) {
    const auto end = items.find(separator);
    const std::string_view item = trim_blanks(items.substr(0, end));
    const auto eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == key) return item.substr(eq + 1);
    if (end == std::string_view::npos) break;
    items.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

fm_core::Result<std::string> make_run_token() {
  std::array<unsigned char, kTokenBytes> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fm_core::fail("no random source for the access token", std::strerror(errno));
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * bytes.size());
  for (const unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0f]);
  }
  return token;
}

bool token_matches(std::string_view given, std::string_view token) {
  if (given.size() != token.size() || token.empty()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  // The accumulated difference is read once, after every character was compared.
  return *static_cast<volatile unsigned char*>(&difference) == 0;
}

std::string token_cookie_name(std::uint16_t port) {
  return "tallowick_token_" + std::to_string(port);
}

std::string_view cookie_value(std::string_view cookie_header, std::string_view name) {
  return item_value(cookie_header, ';', name);
}

std::string_view query_token(std::string_view query) { return item_value(query, '&', "token"); }

}  // namespace app_lib::host
