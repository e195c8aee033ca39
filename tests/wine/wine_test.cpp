// wine_test.cpp — the game link against the Windows build of the simulator running under Wine
// (build-windows/fm.exe, started with /usr/lib/wine/wine64), the way players run the game. One
// test per way of starting the game; each first checks that its condition really holds, then:
// connect, every search row against the world the game dumped, one confirmed apply_edits with
// the byte read back from the game, its journal row and the save backup, and refresh_players.
//
// Run by tests/wine/run.sh, which makes the Wine prefix (WINEPREFIX) and the PID namespace;
// TALLOWICK_WINDOWS_BUILD names the folder with fm.exe and launcher.exe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e_process.hpp"
#include "support/proc_view.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::ChildProcess;
using test_support::Host;
using test_support::MapsLine;
using test_support::TempFolder;

constexpr const char* kWineLoader = "/usr/lib/wine/wine64";
constexpr std::uint64_t kFinishingOffset = 353;  // the finishing byte of a player object
constexpr const char* kRenamedThread = "GameMainThread";

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

fs::path windows_build() { return env_or("TALLOWICK_WINDOWS_BUILD", std::string(TALLOWICK_SOURCE_DIR) + "/build-windows"); }
fs::path prefix() { return env_or("WINEPREFIX", ""); }

// The prefix's user folder (drive_c/users/<user>), the profile the program is given.
fs::path prefix_user_folder() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(prefix() / "drive_c" / "users", ec)) {
    if (entry.path().filename() != "Public" && entry.is_directory()) return entry.path();
  }
  return {};
}

// A Unix path as the Windows program names it: Z: is the root folder.
std::string windows_path(const fs::path& unix_path) {
  std::string out = "Z:" + fs::absolute(unix_path).string();
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

enum class Start { kUnixPath, kWindowsPath, kLauncher };
// What the running process shows beyond the way it was started.
enum class Shape { kOrdinary, kRenamedThread, kRelocated, kDataView, kMainThreadEnded };

struct Condition {
  const char* name;
  Start start;
  Shape shape;
  std::vector<std::string> options;  // fm.exe options that make the shape
};

// Test names and failure lines name the condition.
void PrintTo(const Condition& c, std::ostream* os) { *os << c.name; }

// Where the Windows-path and launcher starts find fm.exe inside the prefix's C: drive.
constexpr const char* kWindowsFolder = "C:\\Games\\FM";
constexpr const char* kLauncherFolder = "C:\\Games\\Football Manager 27";  // a blank, so quoted

fs::path on_drive_c(const std::string& windows_folder) {
  fs::path out = prefix() / "drive_c";
  std::string rest = windows_folder.substr(3);
  for (std::size_t at; (at = rest.find('\\')) != std::string::npos; rest[at] = '/') {}
  return out / rest;
}

std::string copy_into_prefix(const std::string& windows_folder) {
  const fs::path folder = on_drive_c(windows_folder);
  fs::create_directories(folder);
  fs::copy_file(windows_build() / "fm.exe", folder / "fm.exe", fs::copy_options::overwrite_existing);
  return windows_folder + "\\fm.exe";
}

// fm.exe under Wine: started as the condition says, its world dumped to `world.json`.
class WineGame {
 public:
  static std::unique_ptr<WineGame> start(const Condition& c, const fs::path& work, std::string& error) {
    std::vector<std::string> args;
    std::string program = kWineLoader;
    std::string expected_command;
    switch (c.start) {
      case Start::kUnixPath:
        expected_command = (windows_build() / "fm.exe").string();
        args.push_back(expected_command);
        break;
      case Start::kWindowsPath:
        expected_command = copy_into_prefix(kWindowsFolder);
        args.push_back(expected_command);
        break;
      case Start::kLauncher:
        expected_command = copy_into_prefix(kLauncherFolder);
        args.push_back((windows_build() / "launcher.exe").string());
        args.push_back(expected_command);
        break;
    }
    fs::create_directories(work / "dll");
    const std::vector<std::string> common = {"--generate", "300", "--seed", "11", "--profile-saves",
                                             "--dir", windows_path(work / "dll"),
                                             "--dump-world", windows_path(work / "world.json")};
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto child = std::make_unique<ChildProcess>(program, args, test_support::EnvOverrides{}, work / "wine-stderr.txt");
    std::unique_ptr<WineGame> game(new WineGame(std::move(child)));
    const auto first = game->child_->line(120000);
    if (first != std::optional<std::string>("ready")) {
      error = "fm.exe did not get ready under Wine: " + first.value_or("<nothing>") + " " + game->child_->stderr_text();
      return nullptr;
    }
    game->pid_ = c.start == Start::kLauncher ? find_by_command(expected_command) : game->child_->pid();
    if (game->pid_ <= 0) {
      error = "no process started as " + expected_command;
      return nullptr;
    }
    game->expected_command_ = expected_command;
    game->world_ = json::parse(std::ifstream(work / "world.json"), nullptr, false);
    return game;
  }

  ~WineGame() {
    child_->send("quit");
    child_->stop();
  }

  std::string ask(const std::string& command) {
    if (!child_->send(command)) return "<write failed>";
    return child_->line().value_or("<no answer>");
  }
  pid_t pid() const { return pid_; }
  const std::string& expected_command() const { return expected_command_; }
  const json& world() const { return world_; }

  // The game module: the private offset-0 mapping of game_plugin.dll with PE headers in memory.
  std::optional<MapsLine> image() const {
    for (const MapsLine& m : maps()) {
      if (m.offset == 0 && m.perms == "r--p" && fs::path(m.path).filename() == "game_plugin.dll") {
        const auto page = test_support::read_memory(reader(), m.lo, 2);
        if (page.size() == 2 && page[0] == 'M' && page[1] == 'Z') return m;
      }
    }
    return std::nullopt;
  }
  // A live thread of the game: the leader's maps and memory are gone once the main thread ended.
  pid_t reader() const {
    const auto tasks = test_support::live_tasks(pid_);
    return tasks.empty() ? pid_ : tasks.front();
  }
  std::vector<MapsLine> maps() const { return test_support::maps_of(pid_, reader()); }

 private:
  explicit WineGame(std::unique_ptr<ChildProcess> child) : child_(std::move(child)) {}

  // The process whose command line starts with `command` (Wine gives the path unquoted).
  static pid_t find_by_command(const std::string& command) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (test_support::first_word_of_cmdline(pid) == command) return pid;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  std::unique_ptr<ChildProcess> child_;
  pid_t pid_ = -1;
  std::string expected_command_;
  json world_;
};

// A process named fm.exe that has ended and is not reaped, no thread of it alive: what a crashed
// game leaves under a launcher that has not waited for it. Reaped when this ends.
class UnreapedGame {
 public:
  UnreapedGame() : pid_(::fork()) {
    if (pid_ == 0) {
      ::prctl(PR_SET_NAME, "fm.exe");
      ::_exit(0);
    }
    siginfo_t info{};
    if (pid_ > 0) ::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT);  // ended, left unreaped
  }
  ~UnreapedGame() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  UnreapedGame(const UnreapedGame&) = delete;
  UnreapedGame& operator=(const UnreapedGame&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

std::uint64_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::uint64_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) { return u16_at(b, at) | u16_at(b, at + 2) << 16; }
std::uint64_t u64_at(const std::vector<std::uint8_t>& b, std::size_t at) { return u32_at(b, at) | u32_at(b, at + 4) << 32; }

// Empty when the condition holds in the running game, else what does not hold.
std::string condition_fault(const Condition& c, WineGame& game) {
  const auto image = game.image();
  if (!image) return "game_plugin.dll is not mapped with its headers";
  const auto headers = test_support::read_memory(game.reader(), image->lo, 0x400);
  if (headers.size() != 0x400) return "the module's headers cannot be read";
  const std::uint64_t image_base = u64_at(headers, u32_at(headers, 0x3C) + 24 + 24);
  if (c.shape == Shape::kRelocated) {
    if (image->lo == image_base) return "the module sits at its preferred base";
  } else if (image->lo != image_base) {
    return "the module was moved from its preferred base";
  }
  const std::string command = test_support::first_word_of_cmdline(game.pid());
  if (c.shape == Shape::kMainThreadEnded) {
    // The leader's command line and maps are empty then; the name stays.
    if (test_support::process_state(game.pid()) != 'Z') return "the thread-group leader is not a zombie";
    if (test_support::live_tasks(game.pid()).empty()) return "no thread of the game lives";
  } else if (command != game.expected_command()) {
    return "the command line starts with \"" + command + "\"";
  }
  const std::string expected_name = c.shape == Shape::kRenamedThread ? kRenamedThread : "fm.exe";
  if (test_support::comm_of(game.pid()) != expected_name) {
    return "the main thread is called \"" + test_support::comm_of(game.pid()) + "\"";
  }
  if (c.shape == Shape::kDataView) {
    bool below = false;
    for (const MapsLine& m : game.maps()) {
      below |= m.path == image->path && m.offset == 0 && m.perms == "r--s" && m.hi <= image->lo;
    }
    if (!below) return "no shared view of the DLL file lies below the image";
  }
  return {};
}

class WineSuite : public ::testing::TestWithParam<Condition> {
 public:
  // A display would let Wine open windows.
  static void SetUpTestSuite() { unsetenv("DISPLAY"); }

 protected:
  void SetUp() override {
    ASSERT_FALSE(prefix().empty()) << "WINEPREFIX is not set (run tests/wine/run.sh)";
    ASSERT_TRUE(fs::exists(windows_build() / "fm.exe")) << windows_build() << " holds no fm.exe";
    profile_ = prefix_user_folder();
    ASSERT_FALSE(profile_.empty()) << "the prefix has no user folder";
    ASSERT_FALSE(fs::is_symlink(profile_ / "Documents")) << "Documents still links into $HOME";
  }

  fs::path profile_;
  TempFolder work_{"wine"};
};

// What a shell command prints on its standard output.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

TEST_P(WineSuite, ReadsWritesJournalsAndRefreshesTheGame) {
  const Condition& c = GetParam();
  // Beside the game, and with a lower id, an fm.exe that has ended: no program takes it.
  UnreapedGame crashed;
  ASSERT_GT(crashed.pid(), 0) << "fork failed";
  ASSERT_EQ(test_support::process_state(crashed.pid()), 'Z');
  ASSERT_EQ(test_support::comm_of(crashed.pid()), "fm.exe");
  std::string error;
  auto game = WineGame::start(c, work_.path(), error);
  ASSERT_TRUE(game) << error;
  // The condition must really hold; waits a moment for a main thread that is still ending.
  std::string fault = condition_fault(c, *game);
  for (int i = 0; i < 100 && !fault.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fault = condition_fault(c, *game);
  }
  ASSERT_EQ(fault, "") << "set-up: the condition " << c.name << " does not hold";
  // The README's way to the game's process id names this game and nothing else (no launcher, no
  // ended fm.exe).
  EXPECT_EQ(output_of(TALLOWICK_SOURCE_DIR "/scripts/game-pid.sh"), std::to_string(game->pid()) + "\n");
  ASSERT_TRUE(game->world().is_object()) << "the game dumped no world";

  auto started = Host::start(work_.path() / "home", {}, test_support::host_path(),
                             {{"USERPROFILE", profile_.string()}});
  ASSERT_TRUE(started) << started.error().text();
  Host& host = **started;

  // connect: every player of the world.
  const json& players = game->world()["players"];
  auto connected = host.invoke("connect");
  ASSERT_TRUE(connected.ok()) << connected.body;
  EXPECT_EQ(connected.value["count"], players.size());
  EXPECT_EQ(connected.value["checks"],
            json({{"player_vtable", true}, {"contract_vtable", true}, {"date_cell", true}}));

  // Every search row against the player laid out at its address.
  std::map<std::uint64_t, const json*> by_addr;
  for (const json& p : players) by_addr[std::stoull(p["addr"].get<std::string>(), nullptr, 16)] = &p;
  auto page = host.invoke("search", {{"q", {{"limit", 1000}}}});
  ASSERT_TRUE(page.ok()) << page.body;
  ASSERT_EQ(page.value["rows"].size(), players.size());
  for (const json& row : page.value["rows"]) {
    const auto it = by_addr.find(row["addr"].get<std::uint64_t>());
    ASSERT_NE(it, by_addr.end()) << row.dump();
    const json& p = *it->second;
    for (const char* key : {"first_name", "last_name", "birth", "uid", "ca", "pa", "reputation", "club"}) {
      EXPECT_EQ(row[key], p[key]) << key << " of " << row["addr"];
    }
    if (p.contains("attrs")) {
      EXPECT_EQ(row["attrs"], p["attrs"]) << row["addr"];
    }
  }

  // One confirmed edit of a player with an identity of its own, read back from the game.
  std::map<std::vector<std::string>, int> seen;
  for (const json& p : players) ++seen[{p["first_name"], p["last_name"], p["birth"]}];
  const json* target = nullptr;
  for (const json& p : players) {
    if (!target && seen[{p["first_name"], p["last_name"], p["birth"]}] == 1 && p.contains("attrs")) target = &p;
  }
  ASSERT_NE(target, nullptr);
  const std::uint64_t addr = std::stoull((*target)["addr"].get<std::string>(), nullptr, 16);
  const std::string before = game->ask("read " + hex(addr + kFinishingOffset) + " 1");
  ASSERT_EQ(before.rfind("ok ", 0), 0u) << before;
  const int old_display = std::stoi(before.substr(3), nullptr, 16) / 5;
  const int new_display = old_display == 17 ? 18 : 17;
  const json id = {{"first_name", (*target)["first_name"]}, {"last_name", (*target)["last_name"]},
                   {"birth", (*target)["birth"]}};
  json edit = id;
  edit["attr"] = "finishing";
  edit["display"] = new_display;
  auto applied = host.invoke("apply_edits", {{"edits", {edit}}, {"confirmed", true}});
  ASSERT_TRUE(applied.ok()) << applied.body;
  // The attribute, and the current ability it moves in the same group.
  ASSERT_GE(applied.value["applied"].size(), 1u) << applied.body;
  EXPECT_EQ(applied.value["applied"][0]["edit"]["attr"], "finishing");
  EXPECT_EQ(applied.value["failed"], json::array());
  EXPECT_EQ(game->ask("read " + hex(addr + kFinishingOffset) + " 1"), "ok " + hex(0x100 + new_display * 5).substr(1));

  // Its journal row names the game process; the newest save of the profile was backed up.
  auto listed = host.invoke("journal_list", {{"sessionId", applied.value["session_id"]}});
  ASSERT_TRUE(listed.ok()) << listed.body;
  ASSERT_EQ(listed.value.size(), applied.value["applied"].size()) << listed.body;
  EXPECT_EQ(listed.value[0]["proc_pid"], game->pid());
  EXPECT_EQ(listed.value[0]["apply_id"], applied.value["apply_id"]);
  const fs::path backup = applied.value["backup_path"].get<std::string>();
  const fs::path newest = profile_ / "Documents" / "Sports Interactive" / "Football Manager 27" / "games" / "Career.fm";
  ASSERT_TRUE(fs::exists(backup)) << backup;
  std::ifstream a(backup, std::ios::binary), b(newest, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));

  // refresh_players gives the edited row with the new value.
  auto refreshed = host.invoke("refresh_players", {{"identities", {id}}});
  ASSERT_TRUE(refreshed.ok()) << refreshed.body;
  ASSERT_EQ(refreshed.value["players"].size(), 1u) << refreshed.body;
  EXPECT_EQ(refreshed.value["players"][0]["addr"], addr);
  json expected_attrs = (*target)["attrs"];
  auto names = host.invoke("attributes").value;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "finishing") expected_attrs[i] = new_display;
  }
  EXPECT_EQ(refreshed.value["players"][0]["attrs"], expected_attrs);
}

const Condition kConditions[] = {
    {"plain", Start::kUnixPath, Shape::kOrdinary, {}},
    {"windows_path", Start::kWindowsPath, Shape::kOrdinary, {}},
    {"launcher_with_a_quoted_path", Start::kLauncher, Shape::kOrdinary, {}},
    {"renamed_thread", Start::kUnixPath, Shape::kRenamedThread, {"--thread-name", kRenamedThread}},
    {"relocated_module", Start::kUnixPath, Shape::kRelocated, {"--take-base"}},
    {"data_view_of_the_dll", Start::kUnixPath, Shape::kDataView, {"--data-view"}},
    {"main_thread_ended", Start::kUnixPath, Shape::kMainThreadEnded, {"--end-main-thread"}},
};

INSTANTIATE_TEST_SUITE_P(Conditions, WineSuite, ::testing::ValuesIn(kConditions),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
