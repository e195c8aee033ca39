// control.cpp — parses and answers the line commands. Answers never exceed one line; reads and
// writes are capped at 1 MiB per command.
#include "control.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <istream>
#include <ostream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

namespace fmsim {
namespace {

// Turns text commands into answers about a running Game. The platform's run_commands reads raw
// chunks and hands them to answer_lines, which cuts whole lines out of a carried-over buffer and
// passes each to answer_command. That function trims the line and dispatches on its first word.
// Player lookups go through the identity index in game memory, while read and write go through
// transfer with plain addresses. The returned Answer carries the text and the quit flag that ends
// the loop.
constexpr std::size_t kMaxTransfer = 1u << 20;

// Lowercase and unpadded, so 0 becomes "0x0". The longest result is 18 characters plus the
// terminator, which fits the buffer.
std::string hex_addr(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Strict: signs, spaces and trailing characters fail. On failure `out` may hold a partial value,
// so callers use it only after true.
bool parse_u64(const std::string& text, int radix, std::uint64_t& out) {
  std::string t = text;
  if (radix == 16 && (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0)) t = t.substr(2);
  // Counted after the prefix is gone: at most 16 hex or 20 decimal digits, leading zeros included.
  if (t.empty() || t.size() > 16 + (radix == 10 ? 4 : 0)) return false;
  out = 0;
  for (char c : t) {
    int d = c >= '0' && c <= '9' ? c - '0' : radix == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : radix == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    // Tests out * radix + d against the 64-bit maximum without overflowing. In decimal, with out
    // at 1844674407370955161, a next digit of 5 gives exactly the maximum and passes, while 6
    // lowers the quotient to 1844674407370955160 and is refused.
    if (out > (~std::uint64_t{0} - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(radix)) return false;
    out = out * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
  }
  return true;
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Moves bytes between our own memory and a buffer the way a debugger would: an unmapped or
// (for writes) read-only page fails the call instead of faulting. Addressed to the calling thread,
// which lives even when the main thread has ended.
bool transfer(std::uint64_t addr, void* buf, std::size_t len, bool write) {
#ifdef _WIN32
  SIZE_T n = 0;
  const BOOL done = write ? WriteProcessMemory(GetCurrentProcess(), reinterpret_cast<void*>(addr), buf, len, &n)
                          : ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(addr), buf, len, &n);
  // A short count is a failure too, so callers never take a partly filled buffer for a full read.
  return done && n == len;
#else
  iovec local{buf, len};
  iovec remote{reinterpret_cast<void*>(addr), len};
  const pid_t self = gettid();
  ssize_t n = write ? process_vm_writev(self, &local, 1, &remote, 1, 0) : process_vm_readv(self, &local, 1, &remote, 1, 0);
  return n >= 0 && static_cast<std::size_t>(n) == len;
#endif
}

// The three identity texts: a JSON array, or three words.
bool identity_args(const std::string& rest, std::vector<std::string>& out) {
  // Names with spaces and an empty last name need the JSON form, because splitting on whitespace
  // cannot express them.
  if (!rest.empty() && rest[0] == '[') {
    // With exceptions turned off, malformed text yields a discarded value that the next line turns
    // into a usage error.
    auto j = nlohmann::json::parse(rest, nullptr, false);
    if (j.is_discarded() || !j.is_array() || j.size() != 3) return false;
    for (const auto& v : j) {
      if (!v.is_string()) return false;
      out.push_back(v.get<std::string>());
    }
    return true;
  }
  out = split(rest);
  return out.size() == 3;
}

Answer info(const Game& game) {
  const ClassTables& t = game.tables();
  nlohmann::json j = {
#ifdef _WIN32
      {"pid", GetCurrentProcessId()},
#else
      {"pid", getpid()},
#endif
      {"dll", game.dll_path()},
      {"base", hex_addr(game.base())},
      {"image_size", game.image_size()},
      {"data_view", game.data_view() ? nlohmann::json(hex_addr(game.data_view())) : nlohmann::json()},
      {"player_vtable", hex_addr(t.player)},
      {"contract_vtable", hex_addr(t.contract)},
      {"contract_other_vtable", hex_addr(t.contract_base)},
      {"club_detect_vtable", hex_addr(t.club_detect)},
      {"date_cell", hex_addr(game.date_cell())},
      {"players", game.memory().addresses.players.size()},
      {"broken_players", game.memory().addresses.broken.size()},
  };
  // Created before the loop so that a world without such objects still reports an empty array
  // instead of lacking the key.
  j["club_detect_objects"] = nlohmann::json::array();
  for (std::uint64_t a : game.memory().club_detect_objects) j["club_detect_objects"].push_back(hex_addr(a));
  // dump() without an indent puts the whole object on one line, as the protocol requires.
  return {"ok " + j.dump(), false};
}

// Several players can share an identity; all their addresses are listed in ascending order, the
// order lay_out sorted them in. The contract form keeps that order, so its n-th entry belongs to
// the n-th address of the addr answer.
Answer by_identity(const Game& game, const std::string& rest, bool contract) {
  std::vector<std::string> id;
  if (!identity_args(rest, id)) return {"error usage: addr <first_name> <last_name> <birth> | addr [\"first\",\"last\",\"YYYY-MM-DD\"]", false};
  std::vector<std::uint64_t> found = game.memory().find(id[0], id[1], id[2]);
  if (found.empty()) return {"error not_found", false};
  std::string line = "ok";
  const Addresses& a = game.memory().addresses;
  for (std::uint64_t addr : found) {
    if (contract) {
      // Stays 0, printed as "0x0", when the player has no contract or the address is not in
      // `players`, as with broken players, which the index also holds.
      std::uint64_t c = 0;
      // `players` and `contracts` are parallel lists, so the index of the address selects its
      // contract.
      for (std::size_t i = 0; i < a.players.size(); ++i) {
        if (a.players[i] == addr) c = a.contracts[i];
      }
      line += ' ';
      line += hex_addr(c);
    } else {
      line += ' ';
      line += hex_addr(addr);
    }
  }
  return {line, false};
}

Answer read_cmd(const std::vector<std::string>& args) {
  std::uint64_t addr = 0, len = 0;
  if (args.size() != 3 || !parse_u64(args[1], 16, addr) || !parse_u64(args[2], 10, len)) return {"error usage: read <hexaddr> <len>", false};
  // Checked before the buffer is allocated, so an oversized length costs no memory.
  if (len > kMaxTransfer) return {"error length above 1048576", false};
  std::vector<std::uint8_t> buf(len);
  // A zero length skips the transfer and answers "ok " with no digits, whatever the address.
  if (len && !transfer(addr, buf.data(), len, false)) return {"error unreadable " + hex_addr(addr) + " (" + std::to_string(len) + " bytes)", false};
  static const char* kDigits = "0123456789abcdef";
  std::string line = "ok ";
  for (std::uint8_t b : buf) {
    line.push_back(kDigits[b >> 4]);
    line.push_back(kDigits[b & 15]);
  }
  return {line, false};
}

// All digits are parsed before memory is touched, so a bad digit late in the text changes nothing.
// The bytes take no "0x" prefix: the pair "0x" would be stripped to nothing and refused.
Answer write_cmd(const std::vector<std::string>& args) {
  std::uint64_t addr = 0;
  if (args.size() != 3 || !parse_u64(args[1], 16, addr) || args[2].size() % 2 != 0) return {"error usage: write <hexaddr> <hexbytes>", false};
  if (args[2].size() / 2 > kMaxTransfer) return {"error length above 1048576", false};
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < args[2].size(); i += 2) {
    std::uint64_t v = 0;
    if (!parse_u64(args[2].substr(i, 2), 16, v)) return {"error usage: write <hexaddr> <hexbytes>", false};
    bytes.push_back(static_cast<std::uint8_t>(v));
  }
  if (!transfer(addr, bytes.data(), bytes.size(), true)) return {"error unwritable " + hex_addr(addr) + " (" + std::to_string(bytes.size()) + " bytes)", false};
  return {"ok " + std::to_string(bytes.size()), false};
}

Answer date_cmd(Game& game, const std::vector<std::string>& args) {
  if (args.size() != 2) return {"error usage: date <YYYY-MM-DD> | date none", false};
  if (args[1] == "none") {
    game.set_date(std::nullopt);
    return {"ok none", false};
  }
  auto d = parse_date(args[1]);
  // set_date returns true only if format_date accepted the day, which is why the answer below can
  // dereference format_date's result unchecked.
  if (!d || !game.set_date(*d)) return {"error not a date: " + args[1], false};
  return {"ok " + *format_date(*d), false};
}

}  // namespace

Answer answer_command(Game& game, const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return {"error empty command", false};
  line = line.substr(start);
  std::size_t gap = line.find_first_of(" \t");
  std::string word = line.substr(0, gap);
  // `rest` keeps the original spacing for JSON arguments, unlike `args`. Trailing blanks are
  // already gone, so a gap is sure to have a non-blank character after it.
  std::string rest = gap == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", gap));
  std::vector<std::string> args = split(line);
  if (word == "addr") return by_identity(game, rest, false);
  if (word == "contract") return by_identity(game, rest, true);
  if (word == "read") return read_cmd(args);
  if (word == "write") return write_cmd(args);
  if (word == "date") return date_cmd(game, args);
  if (word == "info") return info(game);
  if (word == "quit") return {"ok bye", true};
  if (word == "help") return {"ok commands: addr contract read write date info quit", false};
  return {"error unknown command \"" + word + "\"", false};
}

namespace {

// Appends `n` bytes of input to `pending` and answers every whole line in it; false once "quit"
// was answered or the output failed.
bool answer_lines(Game& game, std::string& pending, const char* chunk, std::size_t n, std::ostream& out) {
  pending.append(chunk, n);
  // Chunks need not end at line breaks: "inf" followed by "o\nqu" answers "info" and leaves "qu"
  // pending for the next call.
  for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
    Answer a = answer_command(game, pending.substr(0, nl));
    pending.erase(0, nl + 1);
    // Flushed per answer, since a client may wait for it before sending its next command.
    out << a.line << '\n' << std::flush;
    if (a.quit || !out) return false;
  }
  return true;
}

// The end of input answers a last unterminated line too.
void answer_rest(Game& game, const std::string& pending, std::ostream& out) {
  // The quit flag is not needed here because both callers return right afterwards.
  if (!pending.empty()) out << answer_command(game, pending).line << '\n' << std::flush;
}

}  // namespace

#ifdef _WIN32
void run_commands(Game& game, void* in_handle, std::ostream& out) {
  std::string pending;
  char chunk[65536];
  while (true) {
    DWORD n = 0;
    // A closed pipe makes ReadFile fail instead of returning zero bytes, so both cases count as
    // the end of input.
    if (!ReadFile(static_cast<HANDLE>(in_handle), chunk, sizeof chunk, &n, nullptr) || n == 0) {
      answer_rest(game, pending, out);
      return;
    }
    if (!answer_lines(game, pending, chunk, n, out)) return;
  }
}
#else
void run_commands(Game& game, int in_fd, int stop_fd, std::ostream& out) {
  std::string pending;
  char chunk[65536];
  while (true) {
    pollfd fds[2] = {{in_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    // Waits without a timeout. A negative stop_fd leaves the second entry out of the poll.
    if (poll(fds, stop_fd >= 0 ? 2 : 1, -1) < 0) {
      // A signal handler interrupts poll; polling again then sees the byte it wrote to the stop
      // pipe.
      if (errno == EINTR) continue;
      return;
    }
    // Checked before input, so a stop leaves waiting commands and a partial line unanswered.
    if (stop_fd >= 0 && fds[1].revents) return;
    ssize_t n = read(in_fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      answer_rest(game, pending, out);
      return;
    }
    if (!answer_lines(game, pending, chunk, static_cast<std::size_t>(n), out)) return;
  }
}
#endif

}  // namespace fmsim
