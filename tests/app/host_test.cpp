// host_test.cpp — the headless host, run in-process on a free port with a fake App: command
// round trips (answer, rejection, unknown name, task answered from a worker), the set-up step
// before the first call, the "ruzod" route, keep-alive, concurrent calls, and the refusals
// (bodies that are too large or not JSON objects, a body on anything but a call with the token,
// a missing or wrong access token, a token offered as a cookie, other origins and host names,
// repeated Host or Origin headers, malformed requests), each through a socket as a client sends
// it; the connection deadlines with short timeouts; the connection cap, clients that never read
// and pipelined runs; the shipped program.
#include "host/host_backend.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "host/http_session.hpp"
#include "host/request_rules.hpp"
#include "host/run_token.hpp"
#include "shell/assets.hpp"
#include "shell/embedded_files.hpp"
#include "shell/file_body.hpp"
#include "support/e2e_process.hpp"
#include "support/file_changes.hpp"
#include "support/http_client.hpp"

namespace app_lib::host {
namespace {

using shell::App;
using shell::Json;
using shell::Responder;
using test_support::HttpConnection;
using test_support::HttpHeaders;
using test_support::HttpReply;
using test_support::http_request;
using namespace std::chrono_literals;

constexpr std::size_t kMaxBody = 4096;
const std::string kTokenName(kTokenHeader);

struct Probe {
  std::atomic<bool> setup_done{false};
  std::thread::id setup_thread;
};

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::Builder builder;
    builder.manage(std::make_shared<Probe>())
        .setup([](App& app) {
          auto& probe = app.state<Probe>();
          std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a slow set-up
          probe.setup_thread = std::this_thread::get_id();
          probe.setup_done = true;
        })
        .register_uri_scheme("ruzod",
                             [](App&, const shell::Request& r) {
                               if (r.path == "/evil/1") return evil_response();
                               if (r.path != "/face/7") return shell::Response{404, {}, {}};
                               return shell::Response{200,
                                                      {{"Content-Type", "image/png"},
                                                       {"Access-Control-Allow-Origin", "*"}},
                                                      "\x89PNG"};
                             })

        .invoke_handler(&HostTest::handle);
    app_ = builder.build(shell::AppConfig{});
    backend_ = std::make_unique<HostBackend>(HostOptions{0, kMaxBody, false, 2});
    loop_ = std::thread([this] { exit_code_ = backend_->run(*app_); });
    port_ = backend_->wait_listening();
    ASSERT_NE(port_, 0);
  }

  // An image answer whose headers try to break the framing of the answer.
  static shell::Response evil_response() {
    return shell::Response{200,
                           {{"X-Ok", "1"},
                            {"Content-Length", "0"},
                            {"X-Evil", "a\r\nSet-Cookie: s"},
                            {"X-Frame-Options", "ALLOW"}},
                           "abc"};
  }

  // A command call on a fresh connection, with this run's access token.
  fm_core::Result<HttpReply> call(const std::string& target, const std::string& body = {},
                                  HttpHeaders headers = {}) {
    headers.emplace_back(kTokenName, backend_->token());
    return http_request(port_, "POST", target, body, headers);
  }
  std::string own_host() const { return "127.0.0.1:" + std::to_string(port_); }

  void TearDown() override {
    backend_->stop();
    loop_.join();
    EXPECT_EQ(exit_code_, 0);
  }

  // The fake dispatcher: "echo" answers its arguments, "kind" the JSON type of its arguments,
  // "fail" rejects, "probe" tells whether set-up ran first on this same thread, "task" answers
  // from a worker thread after a pause; anything else is not handled.
  static bool handle(App& app, const std::string& name, Json args,
                     std::shared_ptr<Responder> responder) {
    if (name == "echo") {
      responder->resolve(args);
    } else if (name == "kind") {
      responder->resolve(args.type_name());
    } else if (name == "fail") {
      responder->reject("not_connected");
    } else if (name == "probe") {
      const auto& probe = app.state<Probe>();
      responder->resolve(probe.setup_done && probe.setup_thread == std::this_thread::get_id());
    } else if (name == "task") {
      const auto ui_thread = std::this_thread::get_id();
      app.runtime().spawn([responder, ui_thread, args] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        responder->resolve(Json{{"n", args.value("n", 0)},
                                {"worker", std::this_thread::get_id() != ui_thread}});
      });
    } else {
      return false;
    }
    return true;
  }

  std::unique_ptr<App> app_;
  std::unique_ptr<HostBackend> backend_;
  std::thread loop_;
  int exit_code_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(HostTest, SetupRunsOnTheUiThreadBeforeTheFirstCall) {
  auto reply = call("/__invoke/probe");
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "true");
}

TEST_F(HostTest, CallsAnswerWithStatusAndJson) {
  struct Case {
    std::string target, body;
    int status;
    std::string answer;
  };
  const Case cases[] = {
      {"/__invoke/echo", R"({"q":{"min_age":18}})", 200, R"({"q":{"min_age":18}})"},
      {"/__invoke/kind", "", 200, R"("object")"},          // empty body: {}
      {"/__invoke/fail", "{}", 400, R"("not_connected")"},
      {"/__invoke/Echo", "{}", 400, R"("Command Echo not found")"},
      {"/__invoke/echo%20", "{}", 400, R"("Command echo  not found")"},
      {"/__invoke/", "{}", 400, R"("Command  not found")"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.target, c.body);
    ASSERT_TRUE(reply.has_value()) << c.target << ": " << reply.error().text();
    EXPECT_EQ(reply->status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(reply->body, c.answer) << c.target << " " << c.body;
    EXPECT_EQ(reply->header("Content-Type"), "application/json");
  }
}

// The command never sees such a body ("kind" would answer its type): the refusal says what the
// arguments must be and what the body was, not that a key is missing.
TEST_F(HostTest, BodiesThatAreNotJsonObjectsAreRefusedWithAText) {
  const std::string lead = "the arguments of command `kind` must be a JSON object; the body is ";
  struct Case {
    std::string body, detail;
  };
  const Case cases[] = {
      {"[1,2]", "an array"},
      {"\"text\"", "a string"},
      {"17", "a number"},
      {"null", "null"},
      {"{not json", "not valid JSON"},
      // A NUL byte ends no text: what follows a whole object still makes the body not JSON.
      {std::string(R"({"q":{}})") + '\0' + R"(,"more":[[[)", "not valid JSON: a NUL byte"},
      // Nested past the depth limit: refused while reading, never a value that recurses per level.
      {std::string(1500, '[') + std::string(1500, ']'), "not valid JSON: recursion limit"},
  };
  for (const auto& c : cases) {
    auto reply = call("/__invoke/kind", c.body);
    ASSERT_TRUE(reply.has_value()) << c.body << ": " << reply.error().text();
    EXPECT_EQ(reply->status, 400) << c.body;
    EXPECT_EQ(reply->header("Content-Type"), "application/json");
    const auto text = Json::parse(reply->body).get<std::string>();
    EXPECT_EQ(text.rfind(lead + c.detail, 0), 0u) << text;
  }
}

TEST_F(HostTest, ConcurrentTasksAreAnsweredFromWorkersOnTheirOwnConnections) {
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 24; ++i) {
    answers.push_back(std::async(std::launch::async, [this, i] {
      auto reply = call("/__invoke/task", Json{{"n", i}}.dump());
      return reply ? std::to_string(reply->status) + " " + reply->body : reply.error().text();
    }));
  }
  for (int i = 0; i < 24; ++i) {
    const std::string expected = "200 " + Json({{"n", i}, {"worker", true}}).dump();
    EXPECT_EQ(answers[i].get(), expected);
  }
}

TEST_F(HostTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  HttpConnection connection(port_);
  for (int i = 0; i < 3; ++i) {
    auto reply = connection.request("POST", "/__invoke/task", Json{{"n", i}}.dump(),
                                    {{kTokenName, backend_->token()}});
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->body, Json({{"n", i}, {"worker", true}}).dump());
  }
  auto image = connection.request("GET", "/ruzod/face/7");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->status, 200);
}

// Requests sent ahead of their answers are served in a bounded run: the last answer of the run
// says the connection closes, and the rest is dropped, so one connection cannot queue many
// answers' work. Requests that each wait for the previous answer are never bounded.
TEST_F(HostTest, PipelinedRequestsAreServedInABoundedRun) {
  const std::string get = "GET / HTTP/1.1\r\nHost: " + own_host() + "\r\n\r\n";
  std::string burst;
  for (std::size_t i = 0; i < kMaxPipelinedRun + 6; ++i) burst += get;
  HttpConnection pipelined(port_);
  pipelined.set_patience(10s);
  ASSERT_TRUE(pipelined.send(burst));
  std::vector<HttpReply> answers;
  for (auto reply = pipelined.read(); reply.has_value(); reply = pipelined.read())
    answers.push_back(std::move(*reply));
  ASSERT_EQ(answers.size(), kMaxPipelinedRun);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].status, 200);
    EXPECT_EQ(answers[i].header("Connection"), i + 1 < answers.size() ? "keep-alive" : "close");
  }
  EXPECT_TRUE(pipelined.closed_by_server(5s));

  HttpConnection one_by_one(port_);
  for (std::size_t i = 0; i < kMaxPipelinedRun + 2; ++i) {
    auto reply = one_by_one.request("GET", "/");
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->header("Connection"), "keep-alive");
  }
}

TEST_F(HostTest, RuzodRequestsReachTheSchemeHandler) {
  auto image = http_request(port_, "GET", "/ruzod/face/7");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->status, 200);
  EXPECT_EQ(image->header("Content-Type"), "image/png");
  EXPECT_EQ(image->header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(image->body, "\x89PNG");

  auto missing = http_request(port_, "GET", "/ruzod/logo/123?x=1");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
  EXPECT_TRUE(missing->body.empty());
}

// A handler's headers may not smuggle lines, change the framing or lift the framing ban.
TEST_F(HostTest, HandlerHeadersCannotBreakTheAnswer) {
  HttpConnection connection(port_);
  auto reply = connection.request("GET", "/ruzod/evil/1");
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->body, "abc");
  EXPECT_EQ(reply->header("Content-Length"), "3");
  EXPECT_EQ(reply->header("X-Ok"), "1");
  EXPECT_EQ(reply->header("X-Evil"), "");
  EXPECT_EQ(reply->header("Set-Cookie"), "");
  EXPECT_EQ(reply->header("X-Frame-Options"), "DENY");
  // The connection still frames the next answer right.
  auto next = connection.request("GET", "/ruzod/face/7");
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_EQ(next->body, "\x89PNG");
}

TEST_F(HostTest, OtherPathsServeTheEmbeddedStartPage) {
  for (const char* path : {"/", "/players"}) {
    auto page = http_request(port_, "GET", path);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->status, 200) << path;
    EXPECT_EQ(page->header("Content-Type").rfind("text/html", 0), 0u) << path;
    EXPECT_NE(page->body.find("<html"), std::string::npos) << path;
    EXPECT_EQ(page->header("Content-Security-Policy"), shell::content_security_policy());
    EXPECT_EQ(page->header("X-Frame-Options"), "DENY");
  }
  const std::string policy(shell::content_security_policy());
  for (const char* directive : {"frame-ancestors 'none'", "object-src 'none'", "base-uri 'none'",
                                "form-action 'none'", "img-src 'self'"})
    EXPECT_NE(policy.find(directive), std::string::npos) << directive;
}

// The token travels only in the call's header: a cookie would go to every server on 127.0.0.1,
// whatever its port, so no page ever gets one, and a cookie alone lets no call in.
TEST_F(HostTest, TheTokenIsNeverACookie) {
  for (const std::string& target : {"/?token=" + backend_->token(), std::string("/")}) {
    auto page = http_request(port_, "GET", target);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->status, 200) << target;
    EXPECT_EQ(page->header("Set-Cookie"), "") << target;
  }
  for (const std::string& name :
       {"tallowick_token_" + std::to_string(port_), std::string("token")}) {
    auto reply = http_request(port_, "POST", "/__invoke/echo", "{}",
                              {{"Cookie", name + "=" + backend_->token()}});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 403) << name;
  }
}

TEST_F(HostTest, CallsNeedTheRunsAccessToken) {
  const std::string token = backend_->token();
  ASSERT_EQ(token.size(), 32u);
  const std::string& header = kTokenName;
  struct Case {
    HttpHeaders headers;
    int status;
  };
  const Case cases[] = {
      {{}, 403},
      {{{header, ""}}, 403},
      {{{header, token.substr(0, 31)}}, 403},
      {{{header, token + "0"}}, 403},
      {{{header, std::string(32, token[0] == 'a' ? 'b' : 'a')}}, 403},
      {{{header, token}, {header, token}}, 403},  // sent twice: ambiguous, refused
      {{{header, token}}, 200},
  };
  for (const auto& c : cases) {
    auto reply = http_request(port_, "POST", "/__invoke/echo", "{}", c.headers);
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->status, c.status) << (c.headers.empty() ? "no token" : c.headers[0].second);
    if (c.status == 403) {
      EXPECT_EQ(reply->header("Connection"), "close");
    }
  }
  // The files and images stay open: they are what the page loads before it can send a token.
  auto page = http_request(port_, "GET", "/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
}

// Raw bytes as a client sends them, and the status the host must answer.
struct RawCase {
  std::string bytes;
  int status;
};

// Sends each case on a fresh connection; every answer, refusals too, forbids framing.
void expect_statuses(std::uint16_t port, const std::vector<RawCase>& cases) {
  for (const auto& c : cases) {
    HttpConnection connection(port);
    auto reply = connection.raw(c.bytes);
    ASSERT_TRUE(reply.has_value()) << c.bytes.substr(0, 60) << ": " << reply.error().text();
    EXPECT_EQ(reply->status, c.status) << c.bytes.substr(0, 60);
    EXPECT_EQ(reply->header("X-Frame-Options"), "DENY") << c.bytes.substr(0, 60);
  }
}

TEST_F(HostTest, BodiesUpToTheLimitPassAndLargerOnesAre413) {
  const std::string at_limit = "{\"s\":\"" + std::string(kMaxBody - 8, 'a') + "\"}";
  ASSERT_EQ(at_limit.size(), kMaxBody);
  auto ok = call("/__invoke/kind", at_limit);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->body, R"("object")");

  // A client that waits for "100 Continue" before its body gets it, then the answer.
  HttpConnection waiting(port_);
  auto head_only = waiting.raw("POST /__invoke/kind HTTP/1.1\r\nHost: " + own_host() +
                               "\r\nX-Tallowick-Token: " + backend_->token() +
                               "\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  ASSERT_TRUE(head_only.has_value()) << head_only.error().text();
  EXPECT_EQ(head_only->status, 100);
  auto after_continue = waiting.raw("{}");
  ASSERT_TRUE(after_continue.has_value()) << after_continue.error().text();
  EXPECT_EQ(after_continue->body, R"("object")");

  // The head alone announces too much: refused before any of the body is sent.
  HttpConnection connection(port_);
  auto refused = connection.raw("POST /__invoke/kind HTTP/1.1\r\nHost: " + own_host() +
                                "\r\nContent-Length: " +
                                std::to_string(kMaxBody + 1) + "\r\n\r\n");
  ASSERT_TRUE(refused.has_value()) << refused.error().text();
  EXPECT_EQ(refused->status, 413);
}

// Only a call that shows the token may carry a body. Any other request that declares one is
// refused from its head alone: the bodies below are never sent, so a host that waited for them
// would not answer at all.
TEST_F(HostTest, OnlyACallWithTheTokenMayCarryABody) {
  const std::string host = "Host: " + own_host() + "\r\n";
  const std::string token = "X-Tallowick-Token: " + backend_->token() + "\r\n";
  const std::string announced = "Content-Length: 1000\r\n\r\n";
  expect_statuses(port_, {
      {"GET / HTTP/1.1\r\n" + host + announced, 413},
      {"GET /players HTTP/1.1\r\n" + host + token + announced, 413},
      {"GET /ruzod/face/7 HTTP/1.1\r\n" + host + announced, 413},
      {"GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 413},
      {"POST /__invoke/echo HTTP/1.1\r\n" + host + announced, 403},
      {"POST /__invoke/echo HTTP/1.1\r\n" + host + "X-Tallowick-Token: " + std::string(32, '0') +
           "\r\n" + announced, 403},
      {"GET / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 200},
      {"GET /ruzod/face/7 HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 200},
  });
}

// Host and Origin through a raw socket, as a client may send them: exactly one Host naming this
// host (another name is a page whose site name was rebound to 127.0.0.1), at most one Origin,
// and for calls only this host's own origin.
TEST_F(HostTest, HostAndOriginHeadersFollowTheRules) {
  const std::string port = std::to_string(port_);
  const std::string token = "X-Tallowick-Token: " + backend_->token() + "\r\n";
  const auto call_with = [&](const std::string& fields) {
    return "POST /__invoke/echo HTTP/1.1\r\n" + token + fields + "Content-Length: 2\r\n\r\n{}";
  };
  expect_statuses(port_, {
      {call_with("Host: 127.0.0.1:" + port + "\r\n"), 200},
      {call_with("Host: localhost:" + port + "\r\n"), 200},
      {call_with("Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n"), 200},
      {call_with("Host: 127.0.0.1:" + port + "\r\nOrigin: http://localhost:" + port + "\r\n"), 200},
      {call_with(""), 400},  // no Host
      {call_with("Host: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port + "\r\n"), 400},
      {call_with("Host: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n"), 400},
      {call_with("Host: evil.example:" + port + "\r\n"), 403},
      {call_with("Host: 127.0.0.1\r\n"), 403},
      {call_with("Host: 127.0.0.1:" + port + "\r\nOrigin: https://evil.example\r\n"), 403},
      {call_with("Host: 127.0.0.1:" + port + "\r\nOrigin: null\r\n"), 403},
      {call_with("Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port +
                 "\r\nOrigin: https://evil.example\r\n"), 400},
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.0\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", 403},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nOrigin: a\r\nOrigin: b\r\n\r\n", 400},
  });
}

TEST_F(HostTest, MalformedRequestsGetAClearStatus) {
  const std::string host = "Host: " + own_host() + "\r\n";
  expect_statuses(port_, {
      {"GARBAGE\r\n\r\n", 400},
      {"GET relative HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET /%zz HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET /%4 HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET /%00 HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GET / HTTP/1.1 extra\r\n" + host + "\r\n", 505},
      {"GET / HTTP/1.1\r\nBad Header: x\r\n" + host + "\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\x01" "b\r\n" + host + "\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 5x\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999999\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 99999999\r\n\r\n", 413},
      {"GET / HTTP/2.0\r\n" + host + "\r\n", 505},
      {"POST /__invoke/echo HTTP/1.1\r\n" + host + "X-Tallowick-Token: " + backend_->token() +
           "\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
      {"GET /__invoke/echo HTTP/1.1\r\n" + host + "\r\n", 405},
      {"DELETE / HTTP/1.1\r\n" + host + "\r\n", 405},
      {"GET / HTTP/1.1\r\n" + host + "X: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
  });
  // The server is still serving.
  auto after = call("/__invoke/echo", "{}");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->status, 200);
}

// A host serving `app` on its own thread, stopped and joined when the test ends.
struct RunningHost {
  RunningHost(App& app, HostOptions options)
      : backend(options), loop([this, &app] { EXPECT_EQ(backend.run(app), 0); }),
        port(backend.wait_listening()) {}
  ~RunningHost() {
    backend.stop();
    loop.join();
  }
  HostBackend backend;
  std::thread loop;
  std::uint16_t port;
};

// Every wait on a client has a deadline: a head or a body that never ends, even one trickled a
// byte at a time, and a kept-alive connection left idle are closed, while a client that keeps
// to the deadlines is served.
TEST(HostTimeouts, UnfinishedHeadsAndBodiesAndIdleConnectionsAreClosed) {
  shell::Builder builder;
  builder.invoke_handler([](App&, const std::string&, Json args, std::shared_ptr<Responder> r) {
    r->resolve(args);
    return true;
  });
  auto app = builder.build(shell::AppConfig{});
  RunningHost host(*app, HostOptions{0, kMaxBody, false, 1, 300ms, 300ms, 300ms});
  const auto port = host.port;
  ASSERT_NE(port, 0);
  const HostBackend& backend = host.backend;
  const auto request = [&](const std::string& body, std::size_t length) {
    return "POST /__invoke/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nX-Tallowick-Token: " + backend.token() +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + body;
  };
  const auto whole = [&](const std::string& body) { return request(body, body.size()); };
  const std::string head = request("", 2);
  // Far above the deadlines: only a server without them would let these run out.
  constexpr auto kPatience = 10s;

  HttpConnection silent(port);           // connects and never sends
  HttpConnection half_head(port);        // a head without its blank line
  ASSERT_TRUE(half_head.send(head.substr(0, 20)));
  HttpConnection half_body(port);        // 4 of 8 bytes of body
  ASSERT_TRUE(half_body.send(request("{\"a\"", 8)));
  HttpConnection idle(port);             // one request answered, then nothing
  auto first = idle.raw(whole("{\"a\":1}"));
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(first->status, 200);

  EXPECT_TRUE(silent.closed_by_server(kPatience));
  EXPECT_TRUE(half_head.closed_by_server(kPatience));
  EXPECT_TRUE(half_body.closed_by_server(kPatience));
  EXPECT_TRUE(idle.closed_by_server(kPatience));

  // A head trickled one byte every 50 ms keeps the connection busy but not past the deadline.
  HttpConnection trickle(port);
  bool closed = false;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < head.size() && !closed; ++i) {
    closed = !trickle.send(head.substr(i, 1)) || trickle.closed_by_server(50ms);
    if (std::chrono::steady_clock::now() - start > kPatience) break;
  }
  EXPECT_TRUE(closed || trickle.closed_by_server(kPatience));

  // Between requests of a kept-alive connection, a client inside the deadlines is served.
  HttpConnection steady(port);
  for (int i = 0; i < 3; ++i) {
    const std::string body = "{\"a\":" + std::to_string(i) + "}";
    auto reply = steady.raw(whole(body));
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->body, body);
    std::this_thread::sleep_for(100ms);
  }
}

// An app whose dispatcher answers "slow" from a worker after `pause` and echoes every other
// call's arguments.
std::unique_ptr<App> echo_app(std::chrono::milliseconds pause = 0ms) {
  shell::Builder builder;
  builder.invoke_handler([pause](App& app, const std::string& name, Json args,
                                 std::shared_ptr<Responder> responder) {
    if (name != "slow") {
      responder->resolve(args);
      return true;
    }
    app.runtime().spawn([responder, pause] {
      std::this_thread::sleep_for(pause);
      responder->resolve("slow");
    });
    return true;
  });
  return builder.build(shell::AppConfig{});
}

// Host options with a small connection cap.
HostOptions capped_at(std::size_t max_connections, unsigned network_threads = 1) {
  HostOptions options{0, kMaxBody, false, network_threads};
  options.max_connections = max_connections;
  return options;
}

// Open connections are capped. At the cap the connection that has waited longest without a
// complete head is closed to make room, so a flood of half-sent heads never keeps a call out,
// and a request already being served is never the one closed.
TEST(HostConnectionCap, AtTheCapTheOldestUnfinishedHeadMakesRoom) {
  auto app = echo_app(400ms);
  RunningHost host(*app, capped_at(8));
  const auto port = host.port;
  ASSERT_NE(port, 0);
  const HttpHeaders token{{kTokenName, host.backend.token()}};

  auto served = std::async(std::launch::async, [&] {
    return http_request(port, "POST", "/__invoke/slow", {}, token);
  });
  std::this_thread::sleep_for(100ms);  // its head is in: the command runs
  constexpr int kHeads = 12;           // with the call above, 5 past the cap of 8
  std::vector<std::unique_ptr<HttpConnection>> heads;
  for (int i = 0; i < kHeads; ++i) {
    heads.push_back(std::make_unique<HttpConnection>(port));
    ASSERT_TRUE(heads.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1"));
    std::this_thread::sleep_for(5ms);
  }
  auto call = http_request(port, "POST", "/__invoke/echo", R"({"a":1})", token);
  ASSERT_TRUE(call.has_value()) << call.error().text();
  EXPECT_EQ(call->body, R"({"a":1})");
  // Five heads made room for the last heads, one for the call: the six oldest are gone.
  for (int i = 0; i < kHeads; ++i) {
    if (i < 6)
      EXPECT_TRUE(heads[i]->closed_by_server(5s)) << "head " << i;
    else
      EXPECT_FALSE(heads[i]->closed_by_server(50ms)) << "head " << i;
  }
  auto slow = served.get();
  ASSERT_TRUE(slow.has_value()) << slow.error().text();
  EXPECT_EQ(slow->body, R"("slow")");
}

// A client that sends its requests at once and never reads an answer. Its receive buffer is
// small, so the host's writes to it stall after a few answers.
class NeverReads {
 public:
  NeverReads(std::uint16_t port, const std::string& requests)
      : fd_(test_support::connect_small_receiver(port, 4096)) {
    sent_ = fd_.valid() && ::send(fd_.get(), requests.data(), requests.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(requests.size());
  }
  bool sent() const { return sent_; }

 private:
  fm_core::UniqueFd fd_;
  bool sent_ = false;
};

// The page file that costs the host the most to decode and send.
std::string largest_page_file() {
  const shell::EmbeddedFile* largest = nullptr;
  for (const auto& file : shell::embedded_files())
    if (largest == nullptr || file.size > largest->size) largest = &file;
  return largest == nullptr ? "/" : std::string(largest->path);
}

// Far above the time the host needs to make room: only a lock-out runs these out.
constexpr auto kLockOutPatience = 30s;

// Clients that pipeline GETs of the largest page file and never read fill the cap with answers
// the host cannot write. Their runs are bounded and their stalled writes make room, so a new
// connection still gets the page, and a call still gets its answer.
TEST(HostConnectionCap, ClientsThatNeverReadCannotLockThePageOut) {
  auto app = echo_app();
  RunningHost host(*app, capped_at(8, 2));
  const auto port = host.port;
  ASSERT_NE(port, 0);

  const std::string get = "GET " + largest_page_file() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(port) + "\r\n\r\n";
  std::string burst;
  for (int i = 0; i < 16; ++i) burst += get;
  std::vector<std::unique_ptr<NeverReads>> wave;
  for (int i = 0; i < 12; ++i) {  // four past the cap
    wave.push_back(std::make_unique<NeverReads>(port, burst));
    ASSERT_TRUE(wave.back()->sent()) << "client " << i;
  }
  std::this_thread::sleep_for(500ms);  // the host has taken in the wave and written what it could

  HttpConnection page(port);
  page.set_patience(kLockOutPatience);
  auto start_page = page.request("GET", "/");
  ASSERT_TRUE(start_page.has_value()) << start_page.error().text();
  EXPECT_EQ(start_page->status, 200);
  EXPECT_EQ(start_page->body, shell::lookup_asset("/").body);

  HttpConnection caller(port);
  caller.set_patience(kLockOutPatience);
  auto call = caller.request("POST", "/__invoke/echo", R"({"a":1})",
                             {{kTokenName, host.backend.token()}});
  ASSERT_TRUE(call.has_value()) << call.error().text();
  EXPECT_EQ(call->body, R"({"a":1})");
}

// A client that stopped taking its answer holds its connection only until the write has made
// no progress for a while: then it makes room for a newcomer at the cap.
TEST(HostConnectionCap, AnAnswerTheClientStoppedTakingMakesRoom) {
  shell::Builder builder;
  builder.register_uri_scheme("ruzod", [](App&, const shell::Request&) {
    return shell::Response{200, {{"Content-Type", "image/png"}}, std::string(16 << 20, 'x')};
  });
  auto app = builder.build(shell::AppConfig{});
  RunningHost host(*app, capped_at(4));
  const auto port = host.port;
  ASSERT_NE(port, 0);

  // One request each, so that only the stalled writes hold the connections.
  const std::string get =
      "GET /ruzod/face/1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<std::unique_ptr<NeverReads>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(std::make_unique<NeverReads>(port, get));
    ASSERT_TRUE(stalled.back()->sent()) << "client " << i;
  }
  std::this_thread::sleep_for(200ms);  // their answers are being written

  HttpConnection page(port);
  page.set_patience(kLockOutPatience);
  auto start_page = page.request("GET", "/");
  ASSERT_TRUE(start_page.has_value()) << start_page.error().text();
  EXPECT_EQ(start_page->status, 200);
}

// A connection whose command is still running is never closed to make room (its answer may
// report a write into the game). At the cap a newcomer waits until a connection is free.
TEST(HostConnectionCap, ANewcomerWaitsWhileEveryConnectionRunsACommand) {
  auto app = echo_app(600ms);
  RunningHost host(*app, capped_at(4));
  const auto port = host.port;
  ASSERT_NE(port, 0);
  const HttpHeaders token{{kTokenName, host.backend.token()}};

  std::vector<std::future<fm_core::Result<HttpReply>>> running;
  for (int i = 0; i < 4; ++i) {
    running.push_back(std::async(std::launch::async, [&] {
      return http_request(port, "POST", "/__invoke/slow", {}, token);
    }));
  }
  std::this_thread::sleep_for(200ms);  // their heads are in: the commands run

  HttpConnection newcomer(port);
  newcomer.set_patience(kLockOutPatience);
  auto call = newcomer.request("POST", "/__invoke/echo", R"({"a":1})", token);
  ASSERT_TRUE(call.has_value()) << call.error().text();
  EXPECT_EQ(call->body, R"({"a":1})");
  for (auto& slow : running) {
    auto reply = slow.get();
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->body, R"("slow")");
  }
}

// An image whose file changes between its open and its first piece has sent nothing yet: it is
// answered 404 with an empty body, as a missing file is, and the connection serves on. The
// handler opens the file, takes its stamp and then changes it, each way a file is changed.
TEST(HostFileAnswers, AFileThatChangesBeforeItsFirstPieceIsAnswered404) {
  const test_support::TempFolder folder("host_file_answers");
  const std::string bytes = "\x89PNG\r\n\x1a\n" + std::string(4096, 'p');
  const std::string other(bytes.size(), 'o');
  shell::Builder builder;
  builder.register_uri_scheme("ruzod", [&](App&, const shell::Request& r) {
    // "/face/N": the file changed in the N-th way of kFileChanges, or not at all past them.
    const std::size_t n = std::stoul(r.path.substr(r.path.rfind('/') + 1));
    const std::filesystem::path path = folder.path() / (std::to_string(n) + ".png");
    test_support::write_dated_back(path, bytes);
    fm_core::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto stamp = fm_core::stamp_open_file(file.get());
    if (!stamp) return shell::Response{500, {}, {}};
    if (n < std::size(test_support::kFileChanges))
      test_support::change_file(path, test_support::kFileChanges[n], other);
    return shell::Response{200, {{"Content-Type", "image/png"}}, {},
                           std::make_shared<const shell::FileBody>(std::move(file), *stamp)};
  });
  auto app = builder.build(shell::AppConfig{});
  RunningHost host(*app, capped_at(4));
  ASSERT_NE(host.port, 0);

  HttpConnection connection(host.port);
  connection.set_patience(10s);
  const std::size_t changes = std::size(test_support::kFileChanges);
  for (std::size_t n = 0; n < changes; ++n) {
    SCOPED_TRACE(test_support::change_name(test_support::kFileChanges[n]));
    auto reply = connection.request("GET", "/ruzod/face/" + std::to_string(n));
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body, "");
    EXPECT_EQ(reply->header("Content-Type"), "");
  }
  auto unchanged = connection.request("GET", "/ruzod/face/" + std::to_string(changes));
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error().text();
  EXPECT_EQ(unchanged->status, 200);
  EXPECT_TRUE(unchanged->body == bytes);
}

TEST(HostBackendStop, ACallStillRunningAtTheEndIsAbandonedSafely) {
  shell::Builder builder;
  builder.invoke_handler([](App& app, const std::string&, Json,
                            std::shared_ptr<Responder> responder) {
    app.runtime().spawn([responder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      responder->resolve(1);  // after the server is gone: must be dropped, not crash
    });
    return true;
  });
  auto app = builder.build(shell::AppConfig{});
  HostBackend backend(HostOptions{0, kMaxBody, false, 1});
  std::thread loop([&] { EXPECT_EQ(backend.run(*app), 0); });
  const auto port = backend.wait_listening();
  ASSERT_NE(port, 0);
  auto pending = std::async(std::launch::async, [port, token = backend.token()] {
    return http_request(port, "POST", "/__invoke/slow", {}, {{kTokenName, token}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  backend.stop();
  loop.join();
  EXPECT_FALSE(pending.get().has_value());  // the connection was closed without an answer
  app.reset();  // waits for the task, whose answer goes nowhere
}

// The program as shipped: prints where it listens, serves the real dispatcher, and ends with
// code 0 on SIGTERM.
TEST(HostProgram, ListensServesAndEndsCleanlyOnSigterm) {
  const auto data = std::filesystem::temp_directory_path() /
                    ("host-program-" + std::to_string(::getpid()));
  std::filesystem::create_directories(data);
  const std::string program = std::string(TALLOWICK_BUILD_DIR) + "/tallowick-host";
  const std::string home = "HOME=" + data.string();
  const std::string xdg = "XDG_DATA_HOME=" + data.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--port"),
                  const_cast<char*>("0"), nullptr};
  char* envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>(xdg.c_str()), nullptr};

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp), 0) << program;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  std::FILE* lines = ::fdopen(out[0], "r");
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, lines), nullptr);
  std::string text = line;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  auto address = test_support::parse_listen_line(text);
  ASSERT_TRUE(address.has_value()) << text;
  EXPECT_EQ(address->token.size(), 32u);
  EXPECT_EQ(address->token.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto refused = http_request(address->port, "POST", "/__invoke/no_such", "{}");
  ASSERT_TRUE(refused.has_value()) << refused.error().text();
  EXPECT_EQ(refused->status, 403);
  auto reply = http_request(address->port, "POST", "/__invoke/no_such", "{}",
                            {{kTokenName, address->token}});
  ASSERT_TRUE(reply.has_value()) << reply.error().text();
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, R"("Command no_such not found")");

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::fclose(lines);
  std::filesystem::remove_all(data);
}

TEST(RunToken, IsFreshRandomHexEachTime) {
  auto a = make_run_token();
  auto b = make_run_token();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(token_matches(*a, *a));
  EXPECT_FALSE(token_matches("", ""));  // no token never matches
}

TEST(RequestTarget, SplitsAndDecodes) {
  struct Case {
    std::string target;
    std::string path, query;  // path "" with status: refused
    int status = 0;
  };
  const Case cases[] = {
      {"/a%20b?x=1&token=2", "/a b", "x=1&token=2"},
      {"/__invoke/x", "/__invoke/x", ""},
      {"/%2F?", "//", ""},
      {"relative", "", "", 400},
      {"*", "", "", 400},
      {"http://127.0.0.1/", "", "", 400},
      {"/%00", "", "", 400},
      {"/%4", "", "", 400},
      {"/%g0", "", "", 400},
  };
  for (const auto& c : cases) {
    auto split = split_target(c.target);
    if (c.status != 0) {
      ASSERT_TRUE(std::holds_alternative<Refusal>(split)) << c.target;
      EXPECT_EQ(std::get<Refusal>(split).status, c.status) << c.target;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Target>(split)) << c.target;
    EXPECT_EQ(std::get<Target>(split).path, c.path) << c.target;
    EXPECT_EQ(std::get<Target>(split).query, c.query) << c.target;
  }
}

}  // namespace
}  // namespace app_lib::host
