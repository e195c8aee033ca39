// host_backend.cpp — the loops of the headless host: the network loop (accepting and serving
// connections on a few threads), the UI thread (set-up step, command calls, "ruzod" requests),
// the open file limit a full connection cap needs (or the refusal to start when the limit is too
// small for a useful cap), the signal handling, and an orderly end: stop
// the network, close the answer gate so late answers from worker threads are dropped, close the
// connections, then stop and join the UI thread. The App outlives all of this (the caller owns
// it).
#include "host/host_backend.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "host/http_session.hpp"
#include "host/run_token.hpp"

namespace app_lib::host {

namespace {

namespace net = boost::asio;
using net::ip::tcp;

// How often a new connection that found no room asks again.
constexpr auto kAdmitRetry = std::chrono::milliseconds(25);

// Descriptors the program may open after its start besides its connections' own: the
// databases, the game's handle, the graphics index walk, an update download, and connections
// closed to make room that are still ending.
constexpr rlim_t kLaterDescriptors = 32;

// Fewer connections than this cannot serve a browser's page, which opens several at once, beside
// a few clients that hold image answers: a host whose open file limit leaves room for fewer does
// not start.
constexpr std::size_t kMinConnections = 16;

// The descriptors this process has open now (its listing's own not counted). When /proc cannot
// be read, as many as a host holds with a few answers open, and some.
rlim_t open_descriptors() {
  std::error_code ec;
  rlim_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++count;
  return ec || count == 0 ? 64 : count - 1;
}

// Each open connection holds its socket and, while it sends an image, that image's file; the
// rest of the program holds what it has open now and at most kLaterDescriptors more. Raises the
// soft limit of open descriptors towards what a full cap needs (as far as the hard limit allows;
// never lowers it), so that neither an accept nor an image's open fails for want of
// descriptors. When even the hard limit is short, the cap is lowered to fit, and said so; when
// it fits fewer than kMinConnections, an error that says why and what limit would do. Gives the
// cap to serve with.
fm_core::Result<std::size_t> fit_descriptor_limit(std::size_t max_connections) {
  const rlim_t reserve = open_descriptors() + kLaterDescriptors;
  const rlim_t needed = 2 * static_cast<rlim_t>(max_connections) + reserve;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return max_connections;
  }
  if (limit.rlim_cur < needed) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed) return max_connections;
  const auto soft = static_cast<unsigned long long>(limit.rlim_cur);
  const std::size_t fits =
      limit.rlim_cur > reserve ? static_cast<std::size_t>((limit.rlim_cur - reserve) / 2) : 0;
  if (fits < kMinConnections) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "the open file limit of %llu leaves room for %zu connections, fewer than the "
                  "%zu needed: raise it to at least %llu (ulimit -n)",
                  soft, fits, kMinConnections,
                  static_cast<unsigned long long>(2 * kMinConnections + reserve));
    return fm_core::fail("open_file_limit", text);
  }
  std::fprintf(stderr, "open file limit %llu: serving at most %zu connections at once\n", soft,
               fits);
  return fits;
}

// Accepts connections until the acceptor is closed. A failed accept (out of descriptors, say)
// is retried after a short pause instead of spinning. At the cap, when no open connection may
// make room, the new one waits, unstarted, and the system's queue of connections behind it,
// until one may: it is never closed unserved.
class Acceptor {
 public:
  Acceptor(net::io_context& network, tcp::acceptor& acceptor, ServerContext& server)
      : network_(network), acceptor_(acceptor), server_(server), retry_(network) {}

  void accept() {
    acceptor_.async_accept(net::make_strand(network_.get_executor()),
                           [this](boost::system::error_code ec, Session::Socket socket) {
      if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
      if (ec) {
        retry_.expires_after(std::chrono::milliseconds(50));
        retry_.async_wait([this](boost::system::error_code wait_ec) {
          if (!wait_ec) accept();
        });
        return;
      }
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      admit(std::make_shared<Session>(std::move(socket), server_));
    });
  }

 private:
  void admit(std::shared_ptr<Session> session) {
    if (!server_.add(session)) {
      retry_.expires_after(kAdmitRetry);
      retry_.async_wait([this, session = std::move(session)](boost::system::error_code ec) {
        if (!ec) admit(session);
      });
      return;
    }
    session->start();
    accept();
  }

  net::io_context& network_;
  tcp::acceptor& acceptor_;
  ServerContext& server_;
  net::steady_timer retry_;
};

}  // namespace

HostBackend::HostBackend(std::uint16_t port) : HostBackend(HostOptions{port}) {}

HostBackend::HostBackend(HostOptions options) : options_(options) {
  if (options_.network_threads == 0) options_.network_threads = 1;
  auto token = make_run_token();
  if (token)
    token_ = std::move(*token);
  else
    token_error_ = token.error().text();
}

void HostBackend::set_phase(bool listening, std::uint16_t port) {
  std::lock_guard lock(mutex_);
  settled_ = true;
  port_ = listening ? port : 0;
  changed_.notify_all();
}

std::uint16_t HostBackend::wait_listening() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return settled_; });
  return port_;
}

void HostBackend::stop() {
  std::lock_guard lock(mutex_);
  stop_requested_ = true;
  if (network_ != nullptr) network_->stop();
}

int HostBackend::run(shell::App& app) {
  if (token_.empty()) {
    std::fprintf(stderr, "cannot serve without an access token: %s\n", token_error_.c_str());
    set_phase(false, 0);
    return 1;
  }
  // Declared in this order so that the UI loop, whose queued calls hold sessions, is destroyed
  // before the network loop that owns their sockets.
  net::io_context network;
  net::io_context ui;
  auto ui_work = net::make_work_guard(ui);

  tcp::acceptor acceptor(network);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), options_.port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%u: %s\n",
                 static_cast<unsigned>(options_.port), ec.message().c_str());
    set_phase(false, 0);
    return 1;
  }
  const std::uint16_t port = acceptor.local_endpoint().port();
  // What the loops and the listening socket hold counts as open at start.
  const auto max_connections =
      fit_descriptor_limit(std::max<std::size_t>(options_.max_connections, 1));
  if (!max_connections) {
    std::fprintf(stderr, "cannot serve: %s\n", max_connections.error().detail.c_str());
    set_phase(false, 0);
    return 1;
  }

  // The set-up step is the UI thread's first job: every call queued behind it is served after.
  net::post(ui, [&app] { app.run_setup(); });
  std::thread ui_thread([&ui] { ui.run(); });

  const Timeouts timeouts{options_.head_timeout, options_.body_timeout, options_.idle_timeout,
                          options_.write_stall};
  ServerContext server{app, ui, options_.max_body, *max_connections, timeouts, port, token_};
  Acceptor accept_loop(network, acceptor, server);
  accept_loop.accept();
  server.start_sweep(network);

  net::signal_set signals(network);
  if (options_.handle_signals) {
    signals.add(SIGINT);
    signals.add(SIGTERM);
    signals.async_wait([&network](boost::system::error_code wait_ec, int) {
      if (!wait_ec) network.stop();
    });
  }

  {
    std::lock_guard lock(mutex_);
    network_ = &network;
    if (stop_requested_) network.stop();
  }
  std::printf("listening on http://127.0.0.1:%u/?token=%s\n", static_cast<unsigned>(port),
              token_.c_str());
  std::fflush(stdout);
  set_phase(true, port);

  std::vector<std::thread> extra;
  for (unsigned i = 1; i < options_.network_threads; ++i) extra.emplace_back([&network] {
    network.run();
  });
  network.run();
  for (auto& t : extra) t.join();

  {
    std::lock_guard lock(mutex_);
    network_ = nullptr;
    settled_ = true;
    port_ = 0;
  }
  server.gate->close();
  acceptor.close(ec);
  server.close_all();
  ui_work.reset();
  ui.stop();
  ui_thread.join();
  return 0;
}

}  // namespace app_lib::host
