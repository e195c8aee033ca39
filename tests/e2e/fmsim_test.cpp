// fmsim_test.cpp — build/fm.exe as another process sees it: its name, its module mapped the way
// Wine maps a DLL, the line commands, memory read independently through /proc/PID/mem, a scan of
// its whole memory for the player table (players, broken players and decoys only), the version
// resource of the DLL it writes, and clean failures on bad input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/proc_view.hpp"

// Starts the simulator as a child process and compares what it says about itself with what the
// system shows from outside. Sim owns the child and its three pipes: a test waits for "ready",
// then sends one command at a time and reads one reply line for it. Addresses from those replies
// or from the dumped world are then checked against /proc, and text in the DLL file is searched
// directly. The tests also cover how a run ends, by command, closed stdin, signal or bad
// arguments, and what exit status it leaves.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kFmExe = std::string(TALLOWICK_BUILD_DIR) + "/fm.exe";

// One running fm.exe with pipes on stdin, stdout and stderr.
class Sim {
 public:
  explicit Sim(std::vector<std::string> args) {
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the original descriptors out of the child, while the dup2 copies on 0, 1 and
    // 2 stay open. Otherwise the child would inherit the write end of its own stdin, and
    // close_stdin could never give it an end of file.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    args.insert(args.begin(), kFmExe);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, so args must not change between here and the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, kFmExe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop the child's ends. With out[1] still open here, a read after the
    // child's exit would block instead of reporting end of file, and line() could not return
    // "<eof>".
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Sim() {
    // Once wait_exit has reaped the child, its pid may belong to another process, so exited_
    // prevents a kill. Otherwise the child is killed and then reaped, leaving no zombie.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) {
      if (fd >= 0) close(fd);
    }
  }
  pid_t pid() const { return pid_; }

  // The next stdout line, or "<timeout>" / "<eof>".
  std::string line(int timeout_ms = 60000) {
    // Buffered text is served before the pipe is read, so if one read brings "a\nb\n", this call
    // returns "a" and the next returns "b" without waiting. The timeout applies to each poll, not
    // to the whole line, and text without a closing newline is dropped at end of file.
    while (true) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return "<timeout>";
      char chunk[65536];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return "<eof>";
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Replies are matched to commands only by order. After a "<timeout>", a late reply would be
  // taken as the answer to the next command.
  std::string ask(const std::string& command) {
    std::string l = command + "\n";
    if (write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return "<write failed>";
    return line();
  }
  void close_stdin() {
    close(in_);
    in_ = -1;
  }
  // Exit status after the process ends (waits up to 30 s); -1 on timeout or a signal.
  int wait_exit() {
    for (int i = 0; i < 3000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }
  // Reads to end of file, so it returns only when the child's end of stderr is closed. In the
  // gtest assertions it is evaluated only on failure; BadStartsFailWithAMessage calls it after
  // wait_exit.
  std::string stderr_text() {
    std::string all;
    char chunk[4096];
    for (ssize_t n; (n = read(err_, chunk, sizeof chunk)) > 0;) all.append(chunk, static_cast<std::size_t>(n));
    return all;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool exited_ = false;
  std::string buf_;
};

std::string temp_dir(const std::string& name) {
  // The pid keeps test processes running at the same time apart, and remove_all clears what an
  // earlier run with the same pid left.
  fs::path p = fs::path(::testing::TempDir()) / ("fmsim_e2e_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p.string();
}

std::uint64_t hex(const std::string& s) { return std::stoull(s, nullptr, 16); }

// Gives the low byte first, as memory holds it on a little-endian machine: 0x1234 with 2 bytes
// becomes "3412".
std::string le_hex(std::uint64_t v, int bytes) {
  std::string out;
  char b[3];
  for (int i = 0; i < bytes; ++i, v >>= 8) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(v & 0xFF));
    out += b;
  }
  return out;
}

using test_support::maps_of;
using test_support::read_memory;
using Region = test_support::MapsLine;

const char* kWorld = R"({
  "nations": [{"name": "Türkiye", "code": "TUR"}],
  "clubs": [{"name": "Karaçam Spor", "id": 4242, "nation": "TUR"}],
  "my_club": "Karaçam Spor",
  "players": [
    {"first_name": "Çağlar", "last_name": "Yılmaz", "birth": "1999-12-31", "club": "Karaçam Spor", "ca": 150,
     "contract": {"start": "2024-07-01", "end": "2028-06-30", "wage_raw": 1000,
                  "clauses": [{"kind": "min_release_fee", "amount": 1000, "param": 65535}]}},
    {"first_name": "Ana María", "last_name": "López", "birth": "2001-02-03"}
  ]
})";

TEST(FmsimE2e, LooksLikeTheGameAndAnswersCommands) {
  const std::string dir = temp_dir("commands");
  const std::string world = dir + "/world.json";
  std::ofstream(world) << kWorld;
  Sim sim({"--world", world, "--dir", dir});
  ASSERT_GT(sim.pid(), 0);
  ASSERT_EQ(sim.line(), "ready") << sim.stderr_text();

  std::ifstream comm("/proc/" + std::to_string(sim.pid()) + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, "fm.exe");
  std::ifstream cmdline("/proc/" + std::to_string(sim.pid()) + "/cmdline");
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  // The child was spawned with the full path as argv[0], so the short name seen here was put in
  // place by the process itself.
  EXPECT_EQ(argv0, "fm.exe");

  json info = json::parse(sim.ask("info").substr(3));
  const std::uint64_t base = hex(info["base"]);
  const std::uint64_t vtable = hex(info["player_vtable"]);
  const std::string dll = dir + "/game_plugin.dll";
  EXPECT_EQ(info["dll"], fs::absolute(dll).string());

  // The module as Wine lays it out: the file at offset 0 at the base, anonymous pages after it,
  // a few more file pages at their own offsets, ending exactly at base + SizeOfImage.
  auto headers = read_memory(sim.pid(), base, 0x400);
  ASSERT_EQ(headers.size(), 0x400u);
  std::uint32_t pe = 0, size_of_image = 0;
  std::memcpy(&pe, &headers[0x3C], 4);
  // The word at 0x3C gives the offset of the PE signature. Skipping the 4-byte signature and the
  // 20-byte file header reaches the optional header, where SizeOfImage lies 56 bytes in.
  std::memcpy(&size_of_image, &headers[pe + 24 + 56], 4);
  std::vector<Region> module;
  for (const Region& r : maps_of(sim.pid())) {
    if (r.lo >= base && r.lo < base + size_of_image) module.push_back(r);
  }
  ASSERT_GE(module.size(), 3u);
  EXPECT_EQ(module[0].lo, base);
  EXPECT_EQ(module[0].offset, 0u);
  EXPECT_EQ(module[0].path, fs::absolute(dll).string());
  EXPECT_EQ(module[0].perms, "r--p");
  EXPECT_EQ(module[1].lo, module[0].hi);
  EXPECT_TRUE(module[1].path.empty());
  int file_pages = 0;
  for (std::size_t i = 1; i < module.size(); ++i) {
    EXPECT_EQ(module[i].lo, module[i - 1].hi);
    if (!module[i].path.empty()) {
      ++file_pages;
      EXPECT_NE(module[i].offset, 0u);
    }
  }
  EXPECT_GE(file_pages, 1);
  EXPECT_EQ(module.back().hi, base + size_of_image);

  // addr, by words and by a JSON array; read agrees with /proc/PID/mem.
  std::string a = sim.ask("addr Çağlar Yılmaz 1999-12-31");
  ASSERT_EQ(a.rfind("ok 0x", 0), 0u) << a;
  const std::uint64_t player = hex(a.substr(3));
  // The object begins with its vtable pointer, which ties the address from addr to the value from
  // info.
  EXPECT_EQ(sim.ask("read " + a.substr(3) + " 8"), "ok " + le_hex(vtable, 8));
  EXPECT_EQ(sim.ask("addr [\"Ana María\",\"López\",\"2001-02-03\"]").rfind("ok 0x", 0), 0u);
  EXPECT_NE(sim.ask("contract Çağlar Yılmaz 1999-12-31"), "ok 0x0");
  // The first name is "Ana María", so a part of it must not match. Its space is also why the
  // lookup above uses the JSON form, which keeps the name in one piece.
  EXPECT_EQ(sim.ask("addr Ana López 2001-02-03"), "error not_found");
  EXPECT_EQ(sim.ask("addr Ana López").rfind("error usage", 0), 0u);
  EXPECT_EQ(sim.ask("addr [\"Ana María\",\"López\"]").rfind("error usage", 0), 0u);

  // write, then read it back both ways.
  char at[32];
  std::snprintf(at, sizeof at, "%llx", static_cast<unsigned long long>(player + 612));
  EXPECT_EQ(sim.ask(std::string("write ") + at + " 2a"), "ok 1");
  EXPECT_EQ(sim.ask(std::string("read 0x") + at + " 1"), "ok 2a");
  EXPECT_EQ(read_memory(sim.pid(), player + 612, 1), std::vector<std::uint8_t>{0x2A});

  // Refusals, not crashes.
  EXPECT_EQ(sim.ask("write " + info["base"].get<std::string>() + " 00").rfind("error unwritable", 0), 0u);
  EXPECT_EQ(sim.ask("read 0 8").rfind("error unreadable", 0), 0u);
  EXPECT_EQ(sim.ask("read zz 8").rfind("error usage", 0), 0u);
  EXPECT_EQ(sim.ask("write 10 abc").rfind("error usage", 0), 0u);
  EXPECT_EQ(sim.ask("date 2019-02-30").rfind("error", 0), 0u);
  EXPECT_EQ(sim.ask("launch rockets"), "error unknown command \"launch\"");
  // An empty line still gets a reply, which keeps commands and replies in step.
  EXPECT_EQ(sim.ask(""), "error empty command");

  // The date cell.
  EXPECT_EQ(sim.ask("date 2019-12-31"), "ok 2019-12-31");
  // The two literals join into one string of 24 hex digits for the 12 bytes read: 8 bytes, then 4.
  // After "date none" the first 8 must be zero.
  EXPECT_EQ(sim.ask("read " + info["date_cell"].get<std::string>() + " 12"), "ok 3835334040000000" "6d5be307");
  EXPECT_EQ(sim.ask("date none"), "ok none");
  EXPECT_EQ(sim.ask("read " + info["date_cell"].get<std::string>() + " 8"), "ok 0000000000000000");

  EXPECT_EQ(sim.ask("quit"), "ok bye");
  EXPECT_EQ(sim.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(dll));
  fs::remove_all(dir);
}

// Every aligned copy of the player table address in the whole process is a player, a broken
// player, one of the decoys or the simulator's own note of it; the misaligned decoys are there too.
TEST(FmsimE2e, MemoryHoldsPlayersAndDecoysOnly) {
  const std::string dir = temp_dir("scan");
  Sim sim({"--generate", "300", "--seed", "5", "--pad-mib", "8", "--dump-world", dir + "/world.json"});
  ASSERT_EQ(sim.line(), "ready") << sim.stderr_text();
  json world = json::parse(std::ifstream(dir + "/world.json"));
  json info = json::parse(sim.ask("info").substr(3));
  const std::uint64_t vtable = hex(info["player_vtable"]);

  std::set<std::uint64_t> aligned;
  std::size_t misaligned = 0;
  for (const Region& r : maps_of(sim.pid())) {
    if (r.perms[0] != 'r' || r.path == "[vvar]" || r.path == "[vsyscall]") continue;
    auto bytes = read_memory(sim.pid(), r.lo, r.hi - r.lo);
    // Steps of 4 also find copies lying halfway between 8-byte boundaries. Regions start on page
    // boundaries, so off % 8 gives the alignment of the address itself. A region that could not be
    // read yields no bytes and is passed over.
    for (std::size_t off = 0; off + 8 <= bytes.size(); off += 4) {
      std::uint64_t v;
      std::memcpy(&v, &bytes[off], 8);
      if (v != vtable) continue;
      if (off % 8 == 0) aligned.insert(r.lo + off);
      else ++misaligned;
    }
  }
  std::size_t objects = 0;
  for (const char* list : {"players", "broken_players"}) {
    for (const json& p : world[list]) {
      ++objects;
      EXPECT_TRUE(aligned.count(hex(p["addr"]))) << p.dump();
    }
  }
  const json& decoys = world["decoys"];
  EXPECT_EQ(world["players"].size(), 300u);
  // The lower bound counts the objects, the truncated decoys and one note of the simulator's own;
  // stray decoys enter only the upper bound. With 300 players, 10 broken, 5 truncated and 3 stray,
  // the count must lie between 316 and 322.
  EXPECT_GE(aligned.size(), objects + decoys["truncated"].get<std::size_t>() + 1);
  // The simulator's own records (its table of class addresses, a stack slot) hold the value too.
  const std::size_t bookkeeping = 4;
  EXPECT_LE(aligned.size(), objects + decoys["truncated"].get<std::size_t>() + decoys["stray"].get<std::size_t>() + bookkeeping);
  EXPECT_GE(misaligned, 1u);
  // This is only an upper bound, because a copy at an address that is not a multiple of 4 is
  // stepped over by the scan.
  EXPECT_LE(misaligned, decoys["misaligned"].get<std::size_t>());
  // Closing stdin must end the simulator as cleanly as "quit". No --dir was given, so the folder
  // checked below is one it made for itself.
  sim.close_stdin();
  EXPECT_EQ(sim.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(fs::path(info["dll"].get<std::string>()).parent_path()));  // temporary folder removed
  fs::remove_all(dir);
}

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

bool file_has_utf16(const std::string& path, const std::string& ascii) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string w = wide(ascii);
  // The length is passed in bytes, two per UTF-16 unit, because the zero high bytes would end a C
  // string after its first letter.
  std::string needle(reinterpret_cast<const char*>(w.data()), w.size() * 2);
  return bytes.find(needle) != std::string::npos;
}

TEST(FmsimE2e, BuildOptionsShapeTheVersionResource) {
  struct Case {
    std::vector<std::string> flags;
    const char* version;  // nullptr: no version resource
  };
  const Case cases[] = {{{}, "27.0.1+2494687"}, {{"--build", "26.4.1+1999"}, "26.4.1+1999"}, {{"--no-version"}, nullptr}};
  for (const Case& c : cases) {
    const std::string dir = temp_dir("version");
    std::vector<std::string> args = {"--generate", "10", "--dir", dir};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    Sim sim(args);
    ASSERT_EQ(sim.line(), "ready") << sim.stderr_text();
    const std::string dll = dir + "/game_plugin.dll";
    EXPECT_EQ(file_has_utf16(dll, "VS_VERSION_INFO"), c.version != nullptr);
    if (c.version) {
      // A version resource stores the key, a terminating zero unit and then the value aligned to 4
      // bytes. The 6-byte entry header plus 15 units of key and terminator make 36 bytes, so no
      // padding comes between and the joined text can be searched as one piece.
      EXPECT_TRUE(file_has_utf16(dll, std::string("ProductVersion") + '\0' + c.version));
    }
    if (c.version) {
      EXPECT_EQ(sim.ask("quit"), "ok bye");
    } else {
      kill(sim.pid(), SIGTERM);  // a stop signal ends it as cleanly as "quit"
    }
    EXPECT_EQ(sim.wait_exit(), 0);
    EXPECT_FALSE(fs::exists(dll));
    fs::remove_all(dir);
  }
}

TEST(FmsimE2e, BadStartsFailWithAMessage) {
  const std::string dir = temp_dir("bad");
  std::ofstream(dir + "/broken.json") << R"({"players": [{"first_name": "A", "birth": "2001-13-01"}]})";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--world", dir + "/broken.json"}, "bad world: " + dir + "/broken.json: players[0].birth: expected a date"},
      {{"--world", dir + "/missing.json"}, "cannot open the world file"},
      {{"--generate", "many"}, "--generate wants a whole number"},
      {{"--generate", "5", "--world", "x.json"}, "give exactly one of --world and --generate"},
      {{"--generate", "5", "--build", "1", "--no-version"}, "exclude each other"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
  };
  for (const Case& c : cases) {
    Sim sim(c.args);
    // End of file here means that stdout closed without "ready". Waiting for the exit next ensures
    // that stderr is complete before it is searched, and status 2 tells a refused start from a
    // clean end, which gives 0.
    EXPECT_EQ(sim.line(), "<eof>");
    EXPECT_EQ(sim.wait_exit(), 2);
    EXPECT_NE(sim.stderr_text().find(c.message), std::string::npos) << c.message;
  }
  fs::remove_all(dir);
}

}  // namespace
