// host_backend.hpp — the headless backend of the shell (`tallowick-host`): the same program as
// the window, served over HTTP/1.1 on 127.0.0.1 to a browser or a test. A dedicated thread plays
// the UI thread: it runs the set-up step first and then every command call and "ruzod" request,
// in arrival order. Routes:
//   GET  /<any path>            the embedded front-end files (the start page for unknown paths),
//                               with the page's Content-Security-Policy
//   POST /__invoke/<command>    body = JSON object of arguments (empty = {}); 200 with the JSON
//                               answer or 400 with the rejection's JSON string
//                               (application/json); a body that is not a JSON object is refused
//                               with 400 and a text that says so. A call must carry the run's
//                               access token in the header "X-Tallowick-Token", else 403 (no
//                               cookie is ever set or accepted); so do calls from another web
//                               origin. Only such a call may carry a body: any other request
//                               that declares one is refused with 413 before it is read.
//   GET  /ruzod/<kind>/<id>     the "ruzod" scheme with the path "/<kind>/<id>"
// Every request names 127.0.0.1 or localhost in exactly one Host header (403 for another name,
// 400 for none or several); every answer forbids framing. Used by main_host.cpp and by the
// tests, which run it in-process on port 0.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "fm_core/common/lib.hpp"
#include "shell/shell.hpp"

namespace boost::asio {
class io_context;
}

namespace app_lib::host {

struct HostOptions {
  std::uint16_t port = 0;                    // 0: the system picks a free port
  std::size_t max_body = 64 * 1024 * 1024;   // bytes; larger request bodies get 413
  bool handle_signals = true;                // SIGINT/SIGTERM end `run` with code 0
  unsigned network_threads = 2;              // threads reading and writing connections
  // Deadlines of a connection; passing one closes it.
  std::chrono::milliseconds head_timeout{10'000};  // a request head, from its first byte
  std::chrono::milliseconds body_timeout{60'000};  // a whole body read, or an answer written
  std::chrono::milliseconds idle_timeout{30'000};  // waiting for a request on an open connection
  // An answer whose client has taken none of its bytes for this long counts as stalled.
  std::chrono::milliseconds write_stall{1'000};
  // Open connections at most. At the cap, a new connection first closes the one that has waited
  // longest on its client: for a complete head, or with a stalled answer (so neither half-sent
  // heads nor clients that never read keep a caller out). A connection reading a request or
  // running its command is never closed for it: while every one is, the new one waits. `run`
  // raises the process's soft limit of open files to fit the cap (a socket and an image file
  // per connection, beside the descriptors open at start and 32 for those opened later), serves
  // fewer when the hard limit does not allow that many, and does not start when it allows
  // fewer than 16.
  std::size_t max_connections = 512;
};

class HostBackend final : public shell::Backend {
 public:
  explicit HostBackend(std::uint16_t port);
  explicit HostBackend(HostOptions options);

  // Binds 127.0.0.1, prints "listening on http://127.0.0.1:PORT/?token=TOKEN" on stdout
  // (flushed), serves until a signal or `stop`, and returns 0; returns 1 when the port cannot
  // be bound, no access token could be made or the open file limit leaves room for too few
  // connections (each said on standard error).
  int run(shell::App& app) override;

  // Ends `run` from any thread. Calls in flight are abandoned without an answer.
  void stop();
  // Blocks until `run` listens (returns the bound port) or has failed or ended (returns 0).
  std::uint16_t wait_listening();
  // This run's access token (32 hex digits), or "" when none could be made.
  const std::string& token() const { return token_; }

 private:
  void set_phase(bool listening, std::uint16_t port);

  HostOptions options_;
  std::string token_;
  std::string token_error_;
  std::mutex mutex_;
  std::condition_variable changed_;
  boost::asio::io_context* network_ = nullptr;  // set while `run` serves
  bool stop_requested_ = false;
  bool settled_ = false;                        // listening, failed or ended
  std::uint16_t port_ = 0;
};

}  // namespace app_lib::host
