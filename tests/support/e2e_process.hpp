// e2e_process.hpp — the processes end-to-end tests drive: the game simulator build/fm.exe
// (started with its arguments, "ready" awaited, line commands on stdin) and the headless host
// build/tallowick-host (port 0, its app-data folder and USERPROFILE in a temporary folder,
// commands as POST /__invoke/<name> with the access token it printed). Children are stopped
// and reaped by their destructors; their standard error goes to a file so a chatty child can
// never block on a full pipe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fm_core/common/lib.hpp"

namespace test_support {

// A fresh folder under the test temp folder, removed with the object.
class TempFolder {
 public:
  explicit TempFolder(const std::string& label);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

// One child process: stdin and stdout are pipes, stderr goes to `stderr_file`.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const EnvOverrides& env, const std::filesystem::path& stderr_file);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // The next stdout line; none on timeout or end of output.
  std::optional<std::string> line(int timeout_ms = 60000);
  // Writes one line to stdin; false when it cannot.
  bool send(const std::string& line);
  // Sends SIGTERM, waits up to 10 s (then SIGKILL) and reaps; gives the exit status, or -1 when
  // the child was killed by a signal. Idempotent.
  int stop();
  std::string stderr_text() const;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string buffer_;
  std::filesystem::path stderr_file_;
};

std::string fm_exe_path();
std::string host_path();
// build/tallowick-host-kill-test: the host with the writing jobs' test points armed from
// TALLOWICK_TEST_KILL / TALLOWICK_TEST_STALL (tests/kill_host/main.cpp).
std::string kill_host_path();
// build/tests/reads-only-from: runs a program that may read the memory of one process only.
std::string reads_only_from_path();

// build/fm.exe, running and ready.
class Simulator {
 public:
  // Starts fm.exe with `args` (the DLL goes into a folder of its own under `work`) and waits
  // for "ready". Error: the child's standard error.
  static fm_core::Result<std::unique_ptr<Simulator>> start(const std::filesystem::path& work,
                                                           std::vector<std::string> args);
  // One command line and its answer line ("ok ..." or "error ...").
  std::string ask(const std::string& command);
  pid_t pid() const { return child_->pid(); }
  int stop() { return child_->stop(); }

 private:
  explicit Simulator(std::unique_ptr<ChildProcess> child) : child_(std::move(child)) {}
  std::unique_ptr<ChildProcess> child_;
};

// One answer of the host: status 200 with the value, or 400 with the rejection string.
struct InvokeReply {
  int status = 0;
  nlohmann::json value;
  std::string body;  // the answer as sent (for key order)
  bool ok() const { return status == 200; }
};

// The keys of the JSON object in `body`, in the order they were written.
std::vector<std::string> key_order(const std::string& body);

// Where the host said it listens: the port and the access token of the line
// "listening on http://127.0.0.1:PORT/?token=TOKEN"; nullopt for any other line.
struct ListenAddress {
  std::uint16_t port = 0;
  std::string token;
};
std::optional<ListenAddress> parse_listen_line(const std::string& line);

// build/tallowick-host on a free port, with XDG_DATA_HOME, HOME and USERPROFILE under `home`.
class Host {
 public:
  // `launcher`: a program (and its arguments) that starts the host, given as its last arguments.
  // `program` (default: build/tallowick-host) gets `env` beside the folders above.
  static fm_core::Result<std::unique_ptr<Host>> start(const std::filesystem::path& home,
                                                      std::vector<std::string> launcher = {},
                                                      const std::string& program = host_path(),
                                                      const EnvOverrides& env = {});
  // POST /__invoke/<command> with `args` as the body and the access token.
  InvokeReply invoke(const std::string& command,
                     const nlohmann::json& args = nlohmann::json::object());
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // The application-data folder the host uses.
  std::filesystem::path data_dir() const;
  int stop() { return child_->stop(); }
  pid_t pid() const { return child_->pid(); }
  std::string stderr_text() const { return child_->stderr_text(); }

 private:
  Host(std::unique_ptr<ChildProcess> child, std::filesystem::path home, std::uint16_t port,
       std::string token)
      : child_(std::move(child)), home_(std::move(home)), port_(port), token_(std::move(token)) {}
  std::unique_ptr<ChildProcess> child_;
  std::filesystem::path home_;
  std::uint16_t port_;
  std::string token_;
};

}  // namespace test_support
