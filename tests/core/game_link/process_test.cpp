// process_test.cpp — finding and attaching to the game over a scripted backend (names, failure
// texts, two fm.exe, restarts, short writes, a writer that outlives its process), and the Linux
// backend against a real child process that holds known bytes.
#include "fm_core/game_link/process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <gtest/gtest.h>

#include "fm_core/game_link/rtti.hpp"
#include "fm_core/game_link/scan.hpp"
#include "support/pe_builder.hpp"
#include "support/sanitizer.hpp"

namespace {

using fm_core::MemoryRegion;
using fm_core::ProcessAccess;
using fm_core::RegionState;
using fm_core::ScriptedBackend;
using fm_core::ScriptedProcess;
namespace protection = fm_core::protection;

constexpr std::uint64_t kModuleBase = 0x7FF6'1000'0000ULL;

// A module file with both classes and a version resource.
std::string game_module_file() {
  test_pe::PeBuilder pe;
  pe.add_section(".rdata", 0x1000, 0x400);
  pe.add_section(".data", 0x2000, 0x200);
  test_pe::add_rtti_class(pe, 1, 0x40, 0, 0x100, 0x200, "ACTUAL_PLAYER@db");
  test_pe::add_rtti_class(pe, 1, 0x100, 0, 0x140, 0x280, "FULL_CONTRACT@db");
  const auto rsrc = test_pe::version_resource_section(0x3000, test_pe::version_block({}));
  pe.sections.push_back({".rsrc", 0x3000, rsrc});
  pe.resource_rva = 0x3000;
  pe.resource_size = static_cast<std::uint32_t>(rsrc.size());
  return test_pe::write_temp_file("game_plugin.dll", pe.build());
}

ScriptedProcess& add_game(ScriptedBackend& backend, std::uint32_t pid, const std::string& dll) {
  ScriptedProcess& p = backend.add_process(pid, "fm.exe");
  p.started = 133'000'000'000'000'000ULL + pid;
  p.modules = {{"fm.exe", "C:\\FM\\fm.exe", 0x1'4000'0000ULL, 0x10000},
               {"game_plugin.dll", dll, kModuleBase, 0x10000}};
  p.regions = {{0x10000, 0x1000, RegionState::kCommit, protection::kReadWrite},
               {0x11000, 0x1000, RegionState::kReserve, 0},
               {kModuleBase, 0x1000, RegionState::kCommit, protection::kReadOnly}};
  return p;
}

TEST(AttachGame, FailureTexts) {
  const std::string dll = game_module_file();
  struct Case {
    const char* expected;
    std::function<void(ScriptedBackend&)> setup;
  };
  const std::vector<Case> cases = {
      {"fm.exe is not running", [](ScriptedBackend&) {}},
      {"fm.exe is not running",
       [](ScriptedBackend& b) { b.add_process(7, "fm.exe "); b.add_process(8, "fm.exe.bak"); }},
      {"fm.exe is not running",
       [&](ScriptedBackend& b) { add_game(b, 0, dll); add_game(b, 9, dll); }},  // first has id 0
      {"fm.exe is not running", [&](ScriptedBackend& b) { add_game(b, 9, dll); b.list_fails = true; }},
      {"module snapshot failed", [&](ScriptedBackend& b) { add_game(b, 9, dll).modules_fail = true; }},
      {"game_plugin.dll not loaded (is a save loaded?)",
       [&](ScriptedBackend& b) { add_game(b, 9, dll).modules.pop_back(); }},
      {"game_plugin.dll not loaded (is a save loaded?)",
       [&](ScriptedBackend& b) { add_game(b, 9, dll).modules.back().base = 0; }},
      {"game_plugin.dll not loaded (is a save loaded?)",
       [&](ScriptedBackend& b) { add_game(b, 9, dll).modules.back().name = "game_plugin.dll.old"; }},
      {"OpenProcess failed", [&](ScriptedBackend& b) { add_game(b, 9, dll).open_fails = true; }},
      // The map can be listed, but every read is refused (no right to read another process).
      {"OpenProcess failed",
       [&](ScriptedBackend& b) { add_game(b, 9, dll).failing_reads = {{0, ~std::uint64_t{0}}}; }},
  };
  for (const auto& c : cases) {
    ScriptedBackend backend;
    c.setup(backend);
    auto game = fm_core::attach_game(backend);
    ASSERT_FALSE(game) << c.expected;
    EXPECT_EQ(game.error().code, c.expected);
    EXPECT_EQ(fm_core::connect_game(backend).error().code, "not_connected");
  }
}

TEST(AttachGame, FirstMatchInListOrderAndCaseFolded) {
  const std::string dll = game_module_file();
  ScriptedBackend backend;
  backend.add_process(5, "explorer.exe");
  add_game(backend, 300, dll).image_name = "FM.EXE";
  add_game(backend, 200, dll).modules.back().name = "GAME_PLUGIN.DLL";

  auto game = fm_core::attach_game(backend);
  ASSERT_TRUE(game) << game.error().text();
  EXPECT_EQ(game->pid, 300u);
  EXPECT_EQ(game->dll_path, dll);
  EXPECT_EQ(game->module_base, kModuleBase);
  EXPECT_EQ(game->version, "27.0.1+2494687");
  EXPECT_EQ(fm_core::find_game_process(backend), (fm_core::GameSession{
                                                     133'000'000'000'000'300ULL, 300}));
}

// With a chosen game process (the demo game beside a real one), only that process is the game:
// gone or not fm.exe, the game is not running, though another fm.exe runs before it.
TEST(AttachGame, ChosenProcessOnly) {
  const std::string dll = game_module_file();
  struct Case {
    std::optional<std::uint32_t> chosen;
    std::optional<std::uint32_t> found;
  };
  const Case cases[] = {
      {std::nullopt, 100},  // the first fm.exe
      {200, 200},           // the one started later
      {300, std::nullopt},  // not fm.exe
      {400, std::nullopt},  // gone
      {500, std::nullopt},  // exited, not yet reaped
      {0, std::nullopt},    // names no process
  };
  for (const auto& c : cases) {
    ScriptedBackend backend;
    add_game(backend, 100, dll);
    add_game(backend, 200, dll);
    backend.add_process(300, "explorer.exe");
    add_game(backend, 500, dll).alive = false;
    if (c.chosen) backend.choose_game(*c.chosen);
    const std::string label = c.chosen ? std::to_string(*c.chosen) : "none";

    auto game = fm_core::attach_game(backend);
    const auto session = fm_core::find_game_process(backend);
    if (c.found) {
      ASSERT_TRUE(game) << label;
      EXPECT_EQ(game->pid, *c.found) << label;
      ASSERT_TRUE(session) << label;
      EXPECT_EQ(session->pid, *c.found) << label;
    } else {
      ASSERT_FALSE(game) << label;
      EXPECT_EQ(game.error().code, "fm.exe is not running") << label;
      EXPECT_EQ(session, std::nullopt) << label;
      EXPECT_EQ(fm_core::connect_game(backend).error().code, "not_connected") << label;
    }
  }
}

// Process ids wrap: the chosen game is the process the first lookup found at its id, by its
// creation time, whether the status poll or an attach found it. A process given that id later is
// not running, for both; a process at the id that is not fm.exe binds nothing.
TEST(AttachGame, ChosenProcessIsTheOneFirstFoundAtItsId) {
  const std::string dll = game_module_file();
  for (const bool found_first_by_attach : {false, true}) {
    ScriptedBackend backend;
    backend.choose_game(100);
    ScriptedProcess& other = backend.add_process(100, "explorer.exe");
    EXPECT_EQ(fm_core::find_game_process(backend), std::nullopt);
    other.alive = false;

    ScriptedProcess& game = add_game(backend, 100, dll);
    game.started = 200;
    if (found_first_by_attach) {
      ASSERT_TRUE(fm_core::attach_game(backend));
    }
    EXPECT_EQ(fm_core::find_game_process(backend), (fm_core::GameSession{200, 100}));
    EXPECT_TRUE(fm_core::connect_game(backend));

    game.alive = false;
    add_game(backend, 100, dll).started = 300;
    EXPECT_EQ(fm_core::find_game_process(backend), std::nullopt) << found_first_by_attach;
    auto later = fm_core::attach_game(backend);
    ASSERT_FALSE(later) << found_first_by_attach;
    EXPECT_EQ(later.error().code, "fm.exe is not running");
  }
}

TEST(AttachGame, ChosenProcessFromTheVariable) {
  struct Case {
    const char* value;
    std::optional<std::uint32_t> chosen;
  };
  const Case cases[] = {
      {nullptr, std::nullopt}, {"", std::nullopt}, {"4242", 4242u}, {"4294967295", 4294967295u},
      {"4294967296", 0u},      {"12a", 0u},        {" 12", 0u},     {"-1", 0u},
      {"0", 0u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fm_core::chosen_game_pid_from(c.value), c.chosen) << (c.value ? c.value : "unset");
  }
}

// Under Wine the main thread's name can be anything; the command line names the program.
TEST(AttachGame, FoundByTheCommandLinesProgramName) {
  const std::string dll = game_module_file();
  struct Case {
    const char* image;
    const char* command;
    bool found;
  };
  const Case cases[] = {
      {"GameMainThread", "C:\\Games\\FM 27\\FM.EXE", true},
      {"GameMainThread", "Z:/home/me/fm.exe", true},
      {"GameMainThread", "./fm.exe", true},
      {"fm.exe", "", true},  // the simulator's bare form
      {"GameMainThread", "C:\\Games\\fm.exe.bak", false},
      {"GameMainThread", "C:\\fm.exe\\launcher.exe", false},
      {"GameMainThread", "", false},
  };
  for (const auto& c : cases) {
    ScriptedBackend backend;
    backend.add_process(3, "explorer.exe").command = "C:\\Windows\\explorer.exe";
    ScriptedProcess& p = add_game(backend, 9, dll);
    p.image_name = c.image;
    p.command = c.command;
    auto game = fm_core::attach_game(backend);
    EXPECT_EQ(game.has_value(), c.found) << c.image << " " << c.command;
    EXPECT_EQ(fm_core::find_game_process(backend).has_value(), c.found) << c.command;
  }
}

TEST(AttachGame, VersionAbsenceIsNotAnError) {
  test_pe::PeBuilder plain;
  plain.add_section(".text", 0x1000, 0x200);
  const std::string dll = test_pe::write_temp_file("plain.dll", plain.build());
  ScriptedBackend backend;
  add_game(backend, 9, dll);
  auto game = fm_core::attach_game(backend);
  ASSERT_TRUE(game);
  EXPECT_EQ(game->version, std::nullopt);
}

TEST(ConnectGame, ResolvesThePlayerTable) {
  const std::string dll = game_module_file();
  ScriptedBackend backend;
  add_game(backend, 9, dll);
  auto conn = fm_core::connect_game(backend);
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ(conn->player_vtable, kModuleBase + 0x1000 + 0x200 + 8);
  EXPECT_EQ(*fm_core::resolve_contract_vtable(*conn), kModuleBase + 0x1000 + 0x280 + 8);
}

// A path that is not valid UTF-8 keeps replacement characters; its file then cannot be opened.
TEST(ConnectGame, UndecodablePathIsNotConnected) {
  ScriptedBackend backend;
  add_game(backend, 9, "").modules.back().path = ::testing::TempDir() + "\xFFgame_plugin.dll";
  auto game = fm_core::attach_game(backend);
  ASSERT_TRUE(game);
  EXPECT_NE(game->dll_path.find("\xEF\xBF\xBDgame_plugin.dll"), std::string::npos);
  EXPECT_EQ(fm_core::connect_game(backend).error().code, "not_connected");
}

TEST(FindGameProcess, IdentityAndRestart) {
  ScriptedBackend backend;
  EXPECT_EQ(fm_core::find_game_process(backend), std::nullopt);

  ScriptedProcess& first = add_game(backend, 40, "");
  const auto before = fm_core::find_game_process(backend);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->pid, 40u);

  first.times_fail = true;
  EXPECT_EQ(fm_core::find_game_process(backend), std::nullopt);
  first.times_fail = false;
  first.open_fails = true;
  EXPECT_EQ(fm_core::find_game_process(backend), std::nullopt);

  first.alive = false;  // the game restarts under the same id
  ScriptedProcess& second = add_game(backend, 40, "");
  second.started = first.started + 1;
  const auto after = fm_core::find_game_process(backend);
  ASSERT_TRUE(after);
  EXPECT_NE(*after, *before);
}

TEST(ReadBytes, AllOrNothing) {
  ScriptedBackend backend;
  ScriptedProcess& p = add_game(backend, 9, game_module_file());
  p.poke_u64(0x10FF8, 0x1122'3344'5566'7788ULL);
  auto game = fm_core::attach_game(backend);
  ASSERT_TRUE(game);

  EXPECT_EQ(fm_core::read_u64(*game, 0x10FF8), 0x1122'3344'5566'7788ULL);
  EXPECT_EQ(fm_core::read_bytes(*game, 0x10FF8, 8)->size(), 8u);        // ends at the page end
  EXPECT_EQ(fm_core::read_bytes(*game, 0x10FF8, 9), std::nullopt);      // second page reserved
  EXPECT_EQ(fm_core::read_u64(*game, 0x10FFC), std::nullopt);
  EXPECT_EQ(fm_core::read_bytes(*game, 0x10000, 0), std::vector<std::byte>{});
  fm_core::drop_game_process(*game);
  EXPECT_EQ(fm_core::read_u64(*game, 0x10FF8), std::nullopt);
}

TEST(WriteBytes, ShortWritesAndStaleWriters) {
  ScriptedBackend backend;
  ScriptedProcess& p = add_game(backend, 9, game_module_file());
  auto game = fm_core::attach_game(backend);
  ASSERT_TRUE(game);
  auto writer = fm_core::open_write_handle(*game);
  ASSERT_TRUE(writer);
  const std::byte four[4] = {std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}};

  EXPECT_TRUE(fm_core::write_bytes(*writer, 0x10010, four));
  EXPECT_EQ(*fm_core::read_bytes(*game, 0x10010, 4), std::vector<std::byte>(four, four + 4));
  EXPECT_FALSE(fm_core::write_bytes(*writer, 0x10FFE, four));  // runs into the reserved page

  p.write_limit = 2;  // the system reports 2 of 4 written
  EXPECT_FALSE(fm_core::write_bytes(*writer, 0x10020, four));
  p.write_limit.reset();

  // The game restarts under the same id: the old writer must not reach the new process.
  p.alive = false;
  ScriptedProcess& next = add_game(backend, 9, "");
  EXPECT_FALSE(fm_core::write_bytes(*writer, 0x10030, four));
  EXPECT_TRUE(next.memory.empty());
  EXPECT_EQ(fm_core::open_write_handle(*game).error().code, "OpenProcess (write) failed");

  fm_core::close_write_handle(*writer);
  EXPECT_FALSE(fm_core::write_bytes(*writer, 0x10030, four));
}

TEST(Names, MatchingAndUtf8Repair) {
  EXPECT_TRUE(fm_core::name_matches("Fm.ExE", "fm.exe"));
  EXPECT_FALSE(fm_core::name_matches("fm.exe ", "fm.exe"));
  EXPECT_FALSE(fm_core::name_matches("fm.ex", "fm.exe"));
  struct Case {
    std::string raw;
    std::string clean;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // cut short: one replacement
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // over-long
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(fm_core::sanitize_utf8(c.raw), c.clean) << c.raw;
}

// ---- Linux backend against a real child -------------------------------------------------------

// A forked child that holds the parent's mappings as they were at fork time and waits until it is
// told to exit.
class Child {
 public:
  Child() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      ::prctl(PR_SET_NAME, "gl-child");
      char c;
      while (::read(fds[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(fds[0]);
    stop_fd_ = fds[1];
    // Wait until the child has named itself, so the process list shows it.
    for (int i = 0; i < 500; ++i) {
      if (comm() == "gl-child") break;
      ::usleep(2000);
    }
  }
  ~Child() { stop(); }
  void stop() {
    if (stop_fd_ >= 0) ::close(stop_fd_);
    stop_fd_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  std::string comm() const {
    std::string s(32, '\0');
    const int fd = ::open(("/proc/" + std::to_string(pid_) + "/comm").c_str(), O_RDONLY);
    if (fd < 0) return {};
    const ssize_t n = ::read(fd, s.data(), s.size());
    ::close(fd);
    s.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  pid_t pid_ = -1;
  int stop_fd_ = -1;
};

struct Mapping {
  std::byte* at = nullptr;
  std::size_t size = 0;
  Mapping(std::size_t bytes, int prot) : size(bytes) {
    void* p = ::mmap(nullptr, bytes, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    at = p == MAP_FAILED ? nullptr : static_cast<std::byte*>(p);
  }
  ~Mapping() {
    if (at != nullptr) ::munmap(at, size);
  }
  std::uint64_t addr(std::size_t off = 0) const { return reinterpret_cast<std::uint64_t>(at) + off; }
};

std::unique_ptr<fm_core::ProcessHandle> open_child(const Child& child) {
  auto h = fm_core::system_process_backend().open_process(child.pid(), ProcessAccess::kQueryRead);
  return h ? std::move(*h) : nullptr;
}

TEST(LinuxBackend, ReadsScansAndWritesAChild) {
#if defined(UNDER_ADDRESS_SANITIZER)
  // The forked child carries the sanitizer's terabytes of shadow mappings, which a whole-memory
  // scan would walk; the real game has none.
  GTEST_SKIP() << "not meaningful under AddressSanitizer";
#endif
  constexpr std::uint64_t kValue = 0x0000'7FF6'1234'5678ULL + 0x1F0;
  Mapping heap(20 << 20, PROT_READ | PROT_WRITE);  // 20 MiB: one full chunk and a short one
  Mapping hidden(4096, PROT_READ | PROT_WRITE);
  ASSERT_NE(heap.at, nullptr);
  const std::size_t planted[] = {0, 4096, (16 << 20) - 8, 16 << 20, (20 << 20) - 8};
  for (std::size_t off : planted) std::memcpy(heap.at + off, &kValue, 8);
  std::memcpy(heap.at + 100, &kValue, 8);  // 4 modulo 8: not a hit
  std::memcpy(hidden.at, &kValue, 8);
  ASSERT_EQ(::mprotect(hidden.at, 4096, PROT_NONE), 0);

  const std::int64_t before = fm_core::system_time_filetime();
  Child child;
  const std::int64_t after = fm_core::system_time_filetime();
  std::memset(heap.at, 0, heap.size);  // the parent's copy no longer holds the words
  auto proc = open_child(child);
  if (!proc) GTEST_SKIP() << "no right to read another process (ptrace_scope)";

  // Creation time: boot time has whole seconds, the start tick 10 ms.
  auto started = proc->creation_time();
  ASSERT_TRUE(started);
  EXPECT_GE(static_cast<std::int64_t>(*started), before - 20'000'000);
  EXPECT_LE(static_cast<std::int64_t>(*started), after + 20'000'000);
  EXPECT_EQ(*open_child(child)->creation_time(), *started);

  auto list = fm_core::system_process_backend().list_processes();
  ASSERT_TRUE(list);
  EXPECT_TRUE(std::any_of(list->begin(), list->end(), [&](const fm_core::ProcessEntry& e) {
    return e.pid == child.pid() && e.image_name == "gl-child";
  }));

  const auto regions = proc->regions();
  auto region_at = [&](std::uint64_t addr) {
    for (const auto& r : regions) {
      if (addr >= r.base && addr - r.base < r.size) return r;
    }
    return MemoryRegion{};
  };
  EXPECT_EQ(region_at(heap.addr()).protect, protection::kReadWrite);
  EXPECT_EQ(region_at(heap.addr()).state, RegionState::kCommit);
  EXPECT_EQ(region_at(hidden.addr()).protect, protection::kNoAccess);
  EXPECT_EQ(proc->query_region(heap.addr(4096)), region_at(heap.addr()));

  EXPECT_EQ(*proc->read_u64(heap.addr(4096)), kValue);
  EXPECT_FALSE(proc->read_u64(hidden.addr()));
  std::byte a[8], b[8], c[8];
  const fm_core::ReadSpan spans[] = {{heap.addr(), a}, {hidden.addr(), b}, {heap.addr(8), c}};
  EXPECT_EQ(proc->read_spans(spans), 1u);

  std::vector<std::uint64_t> inside;
  for (std::uint64_t hit : fm_core::find_instances(*proc, kValue)) {
    if (hit >= heap.addr() && hit < heap.addr(heap.size)) inside.push_back(hit - heap.addr());
    EXPECT_NE(hit, hidden.addr());
  }
  EXPECT_EQ(inside, std::vector<std::uint64_t>(std::begin(planted), std::end(planted)));

  auto writer = proc->open_writer();
  ASSERT_TRUE(writer);
  const std::uint64_t word = 0xABCD'EF01'2345'6789ULL;
  auto written = (*writer)->write(heap.addr(64), std::as_bytes(std::span(&word, 1)));
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 8u);
  EXPECT_EQ(*proc->read_u64(heap.addr(64)), word);
  EXPECT_FALSE((*writer)->write(hidden.addr(), std::as_bytes(std::span(&word, 1))));

  // Once the child is gone, neither the old writer nor the handle may write again.
  child.stop();
  EXPECT_FALSE((*writer)->write(heap.addr(64), std::as_bytes(std::span(&word, 1))));
  EXPECT_FALSE(proc->open_writer());
  EXPECT_FALSE(proc->read_u64(heap.addr(64)));
}

// The list leaves out a process that has exited but is not reaped yet, and gives each process the
// first word of its command line. (Names other than fm.exe: end-to-end tests may run alongside.)
TEST(LinuxBackend, ListSkipsExitedProcessesAndGivesTheCommand) {
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  ASSERT_GT(zombie, 0);
  char argv0[] = "C:\\Games\\gl-cmd.exe";
  char seconds[] = "30";
  char* argv[] = {argv0, seconds, nullptr};
  pid_t sleeper = -1;
  ASSERT_EQ(::posix_spawn(&sleeper, "/bin/sleep", nullptr, nullptr, argv, environ), 0);

  auto state_of = [](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
  };
  for (int i = 0; i < 5000 && state_of(zombie) != 'Z'; ++i) ::usleep(2000);
  ASSERT_EQ(state_of(zombie), 'Z');

  std::optional<fm_core::ProcessEntry> seen_sleeper;
  bool seen_zombie = false;
  // Until the exec has finished (slow on a busy machine): the kernel names the new image before
  // it lays out the arguments, so for a moment the process is "sleep" with an empty command.
  for (int i = 0; i < 5000 && !seen_sleeper; ++i) {
    auto list = fm_core::system_process_backend().list_processes();
    ASSERT_TRUE(list);
    for (const auto& e : *list) {
      if (e.pid == static_cast<std::uint32_t>(zombie)) seen_zombie = true;
      if (e.pid == static_cast<std::uint32_t>(sleeper) && e.image_name == "sleep" && !e.command.empty())
        seen_sleeper = e;
    }
    if (!seen_sleeper) ::usleep(2000);
  }
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
  ::waitpid(zombie, nullptr, 0);
  EXPECT_FALSE(seen_zombie);
  ASSERT_TRUE(seen_sleeper);
  EXPECT_EQ(seen_sleeper->command, argv0);
}

// A forked child whose main thread has ended while two threads run on, as a Windows game under
// Wine whose main thread exits: the leader is a zombie with an empty map. Each thread ends when
// its pipe is closed; the second ends the process.
class ChildWithoutLeader {
 public:
  ChildWithoutLeader() {
    int first[2], second[2];
    if (::pipe(first) != 0 || ::pipe(second) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(first[1]);
      ::close(second[1]);
      ::prctl(PR_SET_NAME, "gl-leaderless");
      auto fd_arg = [](int fd) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)); };
      pthread_t t;
      ::pthread_create(&t, nullptr, [](void* fd) -> void* {
        char c;
        while (::read(static_cast<int>(reinterpret_cast<std::intptr_t>(fd)), &c, 1) > 0) {
        }
        return nullptr;
      }, fd_arg(first[0]));
      ::pthread_create(&t, nullptr, [](void* fd) -> void* {
        char c;
        while (::read(static_cast<int>(reinterpret_cast<std::intptr_t>(fd)), &c, 1) > 0) {
        }
        ::_exit(0);
      }, fd_arg(second[0]));
      // The main thread alone ends, without unwinding into the test framework's frames.
      ::syscall(SYS_exit, 0);
    }
    ::close(first[0]);
    ::close(second[0]);
    first_ = first[1];
    second_ = second[1];
    for (int i = 0; i < 2500 && !(state() == 'Z' && tasks().size() == 3); ++i) ::usleep(2000);
  }
  ~ChildWithoutLeader() {
    end_first_thread();
    end_process();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  char state() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
  }
  std::vector<std::uint32_t> tasks() const {
    std::vector<std::uint32_t> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid_) + "/task", ec)) {
      out.push_back(static_cast<std::uint32_t>(std::stoul(e.path().filename().string())));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Ends the lower of the two threads and waits until it is gone.
  void end_first_thread() {
    if (first_ < 0) return;
    ::close(std::exchange(first_, -1));
    for (int i = 0; i < 2500 && tasks().size() > 2; ++i) ::usleep(2000);
  }
  void end_process() {
    if (second_ >= 0) ::close(std::exchange(second_, -1));
  }

 private:
  pid_t pid_ = -1;
  int first_ = -1;
  int second_ = -1;
};

std::optional<fm_core::ProcessEntry> listed(std::uint32_t pid) {
  auto list = fm_core::system_process_backend().list_processes();
  if (!list) return std::nullopt;
  for (const auto& e : *list) {
    if (e.pid == pid) return e;
  }
  return std::nullopt;
}

// The leader has ended but the process lives: it is listed with its command, its modules and
// memory are reached through a live thread, and when that thread ends too the next live one
// takes over. Only when no thread lives is the process gone.
TEST(LinuxBackend, ProcessWhoseMainThreadEnded) {
  test_pe::PeBuilder pe;
  pe.size_of_image = 0x3000;
  pe.add_section(".text", 0x1000, 0x1000);
  const std::string path = test_pe::write_temp_file("leaderless.dll", pe.build());
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* header = ::mmap(nullptr, 0x1000, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(header, MAP_FAILED);
  Mapping data(4096, PROT_READ | PROT_WRITE);
  ASSERT_NE(data.at, nullptr);
  constexpr std::uint64_t kWord = 0x1122'3344'5566'7788ULL;
  std::memcpy(data.at, &kWord, 8);

  ChildWithoutLeader child;
  ::munmap(header, 0x1000);
  ASSERT_EQ(child.state(), 'Z');
  ASSERT_EQ(child.tasks().size(), 3u);
  std::ifstream own_cmdline("/proc/self/cmdline");
  std::string own_command;
  std::getline(own_cmdline, own_command, '\0');

  const auto entry = listed(child.pid());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->image_name, "gl-leaderless");
  EXPECT_EQ(entry->command, own_command);

  auto& backend = fm_core::system_process_backend();
  auto modules = backend.list_modules(child.pid());
  ASSERT_TRUE(modules) << modules.error().text();
  EXPECT_TRUE(std::any_of(modules->begin(), modules->end(), [&](const fm_core::ModuleEntry& m) {
    return m.path == path && m.base == reinterpret_cast<std::uint64_t>(header) && m.size == 0x3000;
  }));

  auto proc = backend.open_process(child.pid(), ProcessAccess::kQueryRead);
  if (!proc) GTEST_SKIP() << "no right to read another process (ptrace_scope)";
  EXPECT_TRUE((*proc)->creation_time());
  EXPECT_EQ(*(*proc)->read_u64(data.addr()), kWord);
  EXPECT_FALSE((*proc)->regions().empty());
  auto writer = (*proc)->open_writer();
  ASSERT_TRUE(writer);

  // The thread the handle reads through ends; the other one serves reads and writes.
  child.end_first_thread();
  ASSERT_EQ(child.tasks().size(), 2u);
  const std::uint64_t word = 0x0102'0304'0506'0708ULL;
  auto written = (*writer)->write(data.addr(8), std::as_bytes(std::span(&word, 1)));
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(*written, 8u);
  EXPECT_EQ(*(*proc)->read_u64(data.addr(8)), word);
  std::byte a[8], b[8];
  const fm_core::ReadSpan spans[] = {{data.addr(), a}, {data.addr(8), b}};
  EXPECT_EQ((*proc)->read_spans(spans), 2u);

  // No thread lives: the process has exited, though its leader is not reaped yet.
  child.end_process();
  bool gone = false;
  for (int i = 0; i < 2500 && !gone; ++i) {
    gone = !listed(child.pid());
    if (!gone) ::usleep(2000);
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE((*proc)->read_u64(data.addr()));
  EXPECT_FALSE((*writer)->write(data.addr(8), std::as_bytes(std::span(&word, 1))));
}

// Wine maps only some pages of a DLL from its file: the module's base is where the file is mapped
// at offset 0, its size the SizeOfImage of the headers there.
TEST(LinuxBackend, ModuleLaidOutTheWayWineDoes) {
  test_pe::PeBuilder pe;
  pe.size_of_image = 0x6000;
  pe.add_section(".text", 0x1000, 0x1000);
  const auto image = pe.build();
  const std::string path = test_pe::write_temp_file("wine_layout.dll", image);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Mapping space(0x6000, PROT_READ);
  ASSERT_NE(space.at, nullptr);
  ASSERT_NE(::mmap(space.at, 0x1000, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0), MAP_FAILED);
  ASSERT_NE(::mmap(space.at + 0x3000, 0x1000, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0x1000),
            MAP_FAILED);
  ::close(fd);

  Child child;
  auto modules = fm_core::system_process_backend().list_modules(child.pid());
  ASSERT_TRUE(modules) << modules.error().text();
  auto it = std::find_if(modules->begin(), modules->end(),
                         [&](const fm_core::ModuleEntry& m) { return m.path == path; });
  ASSERT_NE(it, modules->end());
  EXPECT_EQ(it->base, space.addr());
  EXPECT_EQ(it->size, 0x6000u);
  EXPECT_EQ(it->name, path.substr(path.rfind('/') + 1));
}

}  // namespace
