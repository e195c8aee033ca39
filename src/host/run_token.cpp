// run_token.cpp — making the headless host's per-run token and checking it: the random source
// and the comparison in constant time. Called once at start (the token) and for every command
// call (the comparison).
#include "host/run_token.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace app_lib::host {

namespace {

constexpr std::size_t kTokenBytes = 16;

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

}  // namespace app_lib::host
