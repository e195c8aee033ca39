// host_roundtrip.cpp — figures for the headless host: command round trips per second on one
// kept-alive connection (a UI-thread command and a task answered from a worker), the same with
// 16 connections at once, and the time to take in one large edit-pack-sized body. The App has
// trivial handlers, so the figures are the shell's own cost. Prints one line per figure.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_http.hpp"
#include "host/host_backend.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using app_lib::shell::Json;

// One kept-alive client connection; `call` returns the status (0 on a transport failure).
class Client {
 public:
  Client(std::uint16_t port, std::string token) : http_(port, std::move(token)) {}
  // Each call waits for its answer before returning, so one Client has at most one request in
  // flight.
  int call(const std::string& command, const std::string& body) {
    return http_.request("POST", "/__invoke/" + command, body);
  }

 private:
  bench::HttpClient http_;
};

// The time per call is the elapsed time divided by all calls, not the wait of a single caller.
// With 16 connections, 80000 calls in 4 s print 20000 calls/s and 50.0 us/call, although each
// connection made 5000 calls in those 4 s and so waited about 800 us for each.
void report_rate(const char* what, int calls, Clock::duration elapsed, int failures) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::printf("%-44s %8.0f calls/s  %7.1f us/call  failures %d\n", what, calls / seconds,
              seconds * 1e6 / calls, failures);
}

int sequential(std::uint16_t port, const std::string& token, const char* command, int calls) {
  Client client(port, token);
  int failures = 0;
  // The comparison adds 1 for each status other than 200, so a transport failure (0) counts like
  // an error answer and the loop goes on.
  for (int i = 0; i < calls; ++i) failures += client.call(command, "{\"n\":1}") != 200;
  return failures;
}

}  // namespace

int main() {
  app_lib::shell::Builder builder;
  builder.invoke_handler([](app_lib::shell::App& app, const std::string& name, Json args,
                            std::shared_ptr<app_lib::shell::Responder> responder) {
    if (name == "ui") {
      responder->resolve(args);
    } else if (name == "task") {
      // The handler returns without waiting for the task, so the lambda holds its own copies: the
      // shared pointer keeps the responder alive until it has resolved, and args is a parameter
      // that ends with this call.
      app.runtime().spawn([responder, args] { responder->resolve(args); });
    } else if (name == "size") {
      // get_ref reads the length in place; taking the string by value would add a copy of 60 MiB
      // to the figure. A missing or non-string "text" answers 0.
      const auto text = args.find("text");
      responder->resolve(text != args.end() && text->is_string()
                             ? text->get_ref<const std::string&>().size()
                             : 0);
    } else {
      return false;
    }
    return true;
  });
  auto app = builder.build(app_lib::shell::AppConfig{});
  app_lib::host::HostBackend backend(app_lib::host::HostOptions{0, 64 * 1024 * 1024, false, 2});
  // run() occupies its own thread, which leaves the main thread free to act as the client.
  std::thread loop([&] { backend.run(*app); });
  const std::uint16_t port = backend.wait_listening();
  if (port == 0) return 1;

  constexpr int kCalls = 20000;
  for (const char* command : {"ui", "task"}) {
    // The clock starts before sequential() builds its Client, so the connection's setup is in the
    // figure, spread over 20000 calls.
    const auto start = Clock::now();
    const int failures = sequential(port, backend.token(), command, kCalls);
    const std::string what = std::string("one connection, command on ") +
                             (std::string(command) == "ui" ? "UI thread" : "worker");
    report_rate(what.c_str(), kCalls, Clock::now() - start, failures);
  }

  constexpr int kConnections = 16;
  constexpr int kPerConnection = 5000;
  for (const char* command : {"ui", "task"}) {
    std::vector<std::thread> clients;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed; the sum is taken after the joins.
    std::vector<int> failures(kConnections, 0);
    const auto start = Clock::now();
    for (int c = 0; c < kConnections; ++c)
      clients.emplace_back([&, c] {
        failures[c] = sequential(port, backend.token(), command, kPerConnection);
      });
    for (auto& t : clients) t.join();
    int failed = 0;
    for (int f : failures) failed += f;
    const std::string what = std::string("16 connections, command on ") +
                             (std::string(command) == "ui" ? "UI thread" : "worker");
    report_rate(what.c_str(), kConnections * kPerConnection, Clock::now() - start, failed);
  }

  // The JSON around the text adds 11 bytes, so the body is 62914571 bytes and prints as 60 MiB. It
  // is built before the clock starts.
  const std::string big = Json{{"text", std::string(60 * 1024 * 1024, 'x')}}.dump();
  Client client(port, backend.token());
  const auto start = Clock::now();
  // "size" answers with a number instead of echoing the text, so the large body travels one way
  // only.
  const int status = client.call("size", big);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("%-44s %8.1f ms  (%.0f MiB, status %d)\n", "one large body, read and parsed", ms,
              big.size() / 1048576.0, status);

  // stop() has to come before join(), which waits for run() to return.
  backend.stop();
  loop.join();
  return 0;
}
