// host_backend.hpp — the headless backend of the shell (`tallowick-host`): the same program as
// the window, served over HTTP/1.1 on 127.0.0.1 to a browser or a test. A dedicated thread plays
// the UI thread: it runs the set-up step first and then every command call and "ruzod" request,
// in arrival order. Routes:
//   GET  /<any path>            the embedded front-end files (the start page for unknown paths)
//   POST /__invoke/<command>    body = JSON arguments (empty = {}; a body that is not JSON is
//                               handed on as a binary value, raw bytes); 200 with the JSON
//                               answer or 400 with the rejection's JSON string
//                               (application/json). Calls from another web origin, and requests
//                               naming another host than 127.0.0.1 or localhost, get 403.
//   GET  /ruzod/<kind>/<id>     the "ruzod" scheme with the path "/<kind>/<id>"
// Used by main_host.cpp and by the tests, which run it in-process on port 0.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "shell/shell.hpp"

namespace asio {
class io_context;
}

namespace app_lib::host {

struct HostOptions {
  std::uint16_t port = 0;                    // 0: the system picks a free port
  std::size_t max_body = 64 * 1024 * 1024;   // bytes; larger request bodies get 413
  bool handle_signals = true;                // SIGINT/SIGTERM end `run` with code 0
  unsigned network_threads = 2;              // threads reading and writing connections
};

class HostBackend final : public shell::Backend {
 public:
  explicit HostBackend(std::uint16_t port);
  explicit HostBackend(HostOptions options);

  // Binds 127.0.0.1, prints "listening on http://127.0.0.1:PORT" on stdout (flushed), serves
  // until a signal or `stop`, and returns 0; returns 1 when the port cannot be bound.
  int run(shell::App& app) override;

  // Ends `run` from any thread. Calls in flight are abandoned without an answer.
  void stop();
  // Blocks until `run` listens (returns the bound port) or has failed or ended (returns 0).
  std::uint16_t wait_listening();

 private:
  void set_phase(bool listening, std::uint16_t port);

  HostOptions options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  asio::io_context* network_ = nullptr;  // set while `run` serves
  bool stop_requested_ = false;
  bool settled_ = false;                 // listening, failed or ended
  std::uint16_t port_ = 0;
};

}  // namespace app_lib::host
