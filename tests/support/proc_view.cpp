// proc_view.cpp — see proc_view.hpp.
#include "support/proc_view.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace test_support {

// Reads the state of another process from the text files and the memory file under /proc. The
// functions keep nothing between calls, so two calls may see the process at different moments.
// maps_of() splits each line into its address range, parsed as hexadecimal, and its other fields;
// the path is the rest of the line and may contain spaces.
std::vector<MapsLine> maps_of(pid_t pid, pid_t tid) {
  std::vector<MapsLine> out;
  const std::string dir = "/proc/" + std::to_string(pid) + (tid ? "/task/" + std::to_string(tid) : "");
  std::ifstream in(dir + "/maps");
  for (std::string line; std::getline(in, line);) {
    MapsLine r;
    std::istringstream ls(line);
    std::string range, dev, inode;
    ls >> range >> r.perms >> std::hex >> r.offset >> dev >> inode;
    std::getline(ls >> std::ws, r.path);
    r.lo = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    r.hi = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    out.push_back(r);
  }
  return out;
}

std::vector<std::uint8_t> read_memory(pid_t pid, std::uint64_t addr, std::size_t len) {
  std::vector<std::uint8_t> buf(len);
  const int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd >= 0 ? pread(fd, buf.data(), len, static_cast<off_t>(addr)) : -1;
  if (fd >= 0) close(fd);
  // A failed open, a failed read and a short read end alike, so the caller gets the full length or
  // nothing.
  if (n != static_cast<ssize_t>(len)) buf.clear();
  return buf;
}

namespace {

char state_in(const std::string& stat_path) {
  std::ifstream in(stat_path);
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself contain ')' or spaces, so the last ')'
  // is the one to find: in "42 (a) b) S 1" the state is two characters after it.
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

}  // namespace

char process_state(pid_t pid) { return state_in("/proc/" + std::to_string(pid) + "/stat"); }

std::vector<pid_t> live_tasks(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  // With `ec`, a process that is already gone gives an empty list instead of an exception on
  // opening the folder.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const char state = state_in((entry.path() / "stat").string());
    if (state != 'Z' && state != 'X' && state != '?') out.push_back(std::stoi(entry.path().filename().string()));
  }
  return out;
}

std::string first_word_of_cmdline(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string word;
  // Arguments in cmdline are separated by zero bytes, not spaces, so a program path with spaces
  // stays whole.
  std::getline(in, word, '\0');
  return word;
}

std::string comm_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace test_support
