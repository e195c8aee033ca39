// e2e_process.cpp — child processes for the end-to-end tests (see e2e_process.hpp).
#include "support/e2e_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "support/http_client.hpp"

// Runs the simulator and the headless host as child processes and turns what they print or answer
// into values for tests. Simulator::start and Host::start each spawn a ChildProcess and hand out
// an object only once its first stdout line shows that the program is up. From there the simulator
// is driven by line pairs over its pipes, while the host is driven over HTTP with the port and
// token taken from that first line. Failures come back as results, marker strings or status 0, and
// destroying the object ends the child.
extern char** environ;

namespace test_support {
namespace fs = std::filesystem;

namespace {

// Keeps folder names apart within one test process; the pid in the name keeps processes that run
// at the same time apart.
std::atomic<unsigned> g_folder_counter{0};

// The map leaves one entry per name, so an override replaces the inherited value instead of
// standing beside it: HOME=/a inherited and HOME=/b given yields HOME=/b alone. If a name is
// repeated in `overrides`, the last one wins.
std::vector<std::string> merged_environment(const EnvOverrides& overrides) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Only the first '=' separates, so "A=b=c" becomes the name A with the value "b=c".
    const auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [key, value] : overrides) env[key] = value;
  std::vector<std::string> out;
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

}  // namespace

TempFolder::TempFolder(const std::string& label) {
  path_ = fs::path(::testing::TempDir()) /
          ("tallowick_" + label + "_" + std::to_string(getpid()) + "_" +
           std::to_string(g_folder_counter.fetch_add(1)));
  // A reused pid can lead to a name that an earlier run left behind, so old contents are cleared
  // first.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Does not throw when a pipe or the spawn fails: pid_ then stays -1, and callers must check
// started() before relying on the child.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const EnvOverrides& env, const fs::path& stderr_file)
    : stderr_file_(stderr_file) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of children spawned later. A child that inherited
  // the write end of its own stdin would never see end of input.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry close-on-exec, so descriptors 0 and 1 survive into the
  // new program.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of argv_text, which must stay unchanged until the spawn
  // has returned. The same holds for envp and env_text.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = merged_environment(env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn does not search PATH, so `program` has to be a usable path.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0)
    pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends. If it kept out[1] open, reading out_ would never report
  // end of output after the child exits.
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

ChildProcess::~ChildProcess() {
  stop();
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

// Serves buffered text before reading more, since one read can bring several lines: after
// "ready\nok\n" the first call returns "ready" and the second returns "ok" without touching the
// pipe.
std::optional<std::string> ChildProcess::line(int timeout_ms) {
  while (true) {
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string out = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return out;
    }
    if (out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // The limit applies to each wait for bytes, not to the whole line.
    if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    // Text without a final newline stays in buffer_ and is not returned as a line.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool ChildProcess::send(const std::string& line) {
  if (in_ < 0) return false;
  const std::string text = line + "\n";
  return write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Once the child is reaped its pid may belong to another process, so later calls return the stored
// status and send no signal. A child that never started gives -1.
int ChildProcess::stop() {
  if (pid_ <= 0 || reaped_) return status_;
  kill(pid_, SIGTERM);
  int raw = 0;
  bool done = false;
  for (int i = 0; i < 1000 && !done; ++i) {
    // With WNOHANG, waitpid returns 0 while the child still runs; 1000 rounds of 10 ms make up the
    // grace period.
    if (waitpid(pid_, &raw, WNOHANG) == pid_) done = true;
    else usleep(10000);
  }
  if (!done) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &raw, 0);
  }
  reaped_ = true;
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return status_;
}

std::string ChildProcess::stderr_text() const {
  std::ifstream in(stderr_file_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string fm_exe_path() { return std::string(TALLOWICK_BUILD_DIR) + "/fm.exe"; }
std::string host_path() { return std::string(TALLOWICK_BUILD_DIR) + "/tallowick-host"; }
std::string kill_host_path() {
  return std::string(TALLOWICK_BUILD_DIR) + "/tallowick-host-kill-test";
}
std::string reads_only_from_path() {
  return (fs::path(TALLOWICK_BUILD_DIR) / "tests" / "reads-only-from").string();
}

fm_core::Result<std::unique_ptr<Simulator>> Simulator::start(const fs::path& work,
                                                             std::vector<std::string> args) {
  static std::atomic<unsigned> counter{0};
  const fs::path dir = work / ("sim-" + std::to_string(counter.fetch_add(1)));
  fs::create_directories(dir);
  args.push_back("--dir");
  args.push_back(dir.string());
  auto child = std::make_unique<ChildProcess>(fm_exe_path(), args, EnvOverrides{},
                                              dir / "stderr.txt");
  if (!child->started()) return fm_core::fail("cannot start " + fm_exe_path());
  auto first = child->line();
  // An empty optional also differs from "ready", so silence and early exit fail here just as a
  // wrong first line does.
  if (first != std::optional<std::string>("ready"))
    return fm_core::fail("fm.exe did not get ready: " + child->stderr_text());
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<Simulator>(new Simulator(std::move(child)));
}

// Commands and answers are matched by order alone, so each command must produce exactly one line.
std::string Simulator::ask(const std::string& command) {
  if (!child_->send(command)) return "<write failed>";
  return child_->line().value_or("<no answer>");
}

fm_core::Result<std::unique_ptr<Host>> Host::start(const fs::path& home,
                                                   std::vector<std::string> launcher,
                                                   const std::string& host_program,
                                                   const EnvOverrides& extra_env) {
  fs::create_directories(home);
  EnvOverrides env{{"XDG_DATA_HOME", (home / "data").string()},
                   {"HOME", home.string()},
                   {"USERPROFILE", (home / "profile").string()}};
  // Appended last, so a caller's value for HOME or another folder variable wins in
  // merged_environment.
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // Port 0 lets the system pick a free port, which is why the real one must be read from the first
  // line.
  std::vector<std::string> args{"--port", "0"};
  std::string program = host_program;
  if (!launcher.empty()) {
    // Prepending twice builds the launcher's command line: launcher {L, 42} with host H gives
    // program L and arguments 42 H --port 0.
    args.insert(args.begin(), program);
    args.insert(args.begin(), launcher.begin() + 1, launcher.end());
    program = launcher.front();
  }
  auto child = std::make_unique<ChildProcess>(program, args, env, home / "host-stderr.txt");
  if (!child->started()) return fm_core::fail("cannot start " + host_program);
  auto first = child->line();
  auto address = first ? parse_listen_line(*first) : std::nullopt;
  if (!address)
    return fm_core::fail("the host did not start listening: " + first.value_or("") + " " +
                         child->stderr_text());
  return std::unique_ptr<Host>(
      new Host(std::move(child), home, address->port, std::move(address->token)));
}

std::optional<ListenAddress> parse_listen_line(const std::string& line) {
  const std::string prefix = "listening on http://127.0.0.1:";
  const std::string token_key = "/?token=";
  if (line.rfind(prefix, 0) != 0) return std::nullopt;
  unsigned port = 0;
  const char* first = line.data() + prefix.size();
  // from_chars stops at the first character that is no digit and flags overflow, so
  // "8123/?token=abc" gives port 8123 and leaves `end` at the slash, where the token key must
  // follow.
  const auto [end, ec] = std::from_chars(first, line.data() + line.size(), port);
  const std::size_t at = static_cast<std::size_t>(end - line.data());
  if (ec != std::errc() || port == 0 || port > 65535 ||
      line.compare(at, token_key.size(), token_key) != 0)
    return std::nullopt;
  std::string token = line.substr(at + token_key.size());
  if (token.empty()) return std::nullopt;
  return ListenAddress{static_cast<std::uint16_t>(port), std::move(token)};
}

// ordered_json keeps keys as written, whereas plain json would sort them. Text that is no JSON
// object gives an empty list.
std::vector<std::string> key_order(const std::string& body) {
  const auto parsed = nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
  std::vector<std::string> keys;
  if (!parsed.is_object()) return keys;
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  return keys;
}

// Must agree with the XDG_DATA_HOME that start() sets.
std::filesystem::path Host::data_dir() const { return home_ / "data" / "com.tallowick.app"; }

InvokeReply Host::invoke(const std::string& command, const nlohmann::json& args) {
  auto reply = http_request(port_, "POST", "/__invoke/" + command, args.dump(),
                            {{"Content-Type", "application/json"}, {"X-Tallowick-Token", token_}});
  // Status 0 marks a request that got no HTTP answer; the error text takes the place of the body.
  if (!reply) return InvokeReply{0, reply.error().text(), {}};
  InvokeReply out;
  out.status = reply->status;
  out.body = reply->body;
  out.value = nlohmann::json::parse(reply->body, nullptr, /*allow_exceptions=*/false);
  // An answer that is not JSON is kept as a JSON string, so `value` still holds its text.
  if (out.value.is_discarded()) out.value = reply->body;
  return out;
}

}  // namespace test_support
