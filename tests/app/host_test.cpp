// host_test.cpp — the headless host, run in-process on a free port with a fake App: command
// round trips (answer, rejection, unknown name, task answered from a worker), the set-up step
// before the first call, the "ruzod" route, keep-alive, concurrent calls, and the refusals
// (body too large, other origins and host names, malformed requests). The request-head parser
// is checked on its own with a table of cases.
#include "host/host_backend.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "host/http_message.hpp"
#include "support/http_client.hpp"

namespace app_lib::host {
namespace {

using shell::App;
using shell::Json;
using shell::Responder;
using test_support::HttpConnection;
using test_support::http_request;

constexpr std::size_t kMaxBody = 4096;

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
  auto reply = http_request(port_, "POST", "/__invoke/probe");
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
      {"/__invoke/kind", "[1,2]", 200, R"("array")"},      // passed on; the dispatcher decides
      {"/__invoke/kind", "{not json", 200, R"("binary")"}, // raw bytes, not an object
      // Nested past the depth limit: raw bytes too, never a value that recurses per level.
      {"/__invoke/kind", std::string(1500, '[') + std::string(1500, ']'), 200, R"("binary")"},
      {"/__invoke/fail", "{}", 400, R"("not_connected")"},
      {"/__invoke/Echo", "{}", 400, R"("Command Echo not found")"},
      {"/__invoke/echo%20", "{}", 400, R"("Command echo  not found")"},
      {"/__invoke/", "{}", 400, R"("Command  not found")"},
  };
  for (const auto& c : cases) {
    auto reply = http_request(port_, "POST", c.target, c.body);
    ASSERT_TRUE(reply.has_value()) << c.target << ": " << reply.error().text();
    EXPECT_EQ(reply->status, c.status) << c.target << " " << c.body;
    EXPECT_EQ(reply->body, c.answer) << c.target << " " << c.body;
    EXPECT_EQ(reply->header("Content-Type"), "application/json");
  }
}

TEST_F(HostTest, ConcurrentTasksAreAnsweredFromWorkersOnTheirOwnConnections) {
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 24; ++i) {
    answers.push_back(std::async(std::launch::async, [this, i] {
      auto reply = http_request(port_, "POST", "/__invoke/task", Json{{"n", i}}.dump());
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
    auto reply = connection.request("POST", "/__invoke/task", Json{{"n", i}}.dump());
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(reply->body, Json({{"n", i}, {"worker", true}}).dump());
  }
  auto image = connection.request("GET", "/ruzod/face/7");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->status, 200);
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

TEST_F(HostTest, OtherPathsServeTheEmbeddedStartPage) {
  for (const char* path : {"/", "/players"}) {
    auto page = http_request(port_, "GET", path);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->status, 200) << path;
    EXPECT_EQ(page->header("Content-Type").rfind("text/html", 0), 0u) << path;
    EXPECT_NE(page->body.find("<html"), std::string::npos) << path;
  }
}

TEST_F(HostTest, BodiesUpToTheLimitPassAndLargerOnesAre413) {
  const std::string at_limit = "\"" + std::string(kMaxBody - 2, 'a') + "\"";
  auto ok = http_request(port_, "POST", "/__invoke/kind", at_limit);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->body, R"("string")");

  // A client that waits for "100 Continue" before its body gets it, then the answer.
  HttpConnection waiting(port_);
  auto head_only = waiting.raw("POST /__invoke/kind HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(port_) +
                               "\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  ASSERT_TRUE(head_only.has_value()) << head_only.error().text();
  EXPECT_EQ(head_only->status, 100);
  auto after_continue = waiting.raw("true");
  ASSERT_TRUE(after_continue.has_value()) << after_continue.error().text();
  EXPECT_EQ(after_continue->body, R"("boolean")");

  // The head alone announces too much: refused before any of the body is sent.
  HttpConnection connection(port_);
  auto refused = connection.raw("POST /__invoke/kind HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port_) + "\r\nContent-Length: " +
                                std::to_string(kMaxBody + 1) + "\r\n\r\n");
  ASSERT_TRUE(refused.has_value()) << refused.error().text();
  EXPECT_EQ(refused->status, 413);
}

TEST_F(HostTest, CallsFromOtherOriginsAndHostNamesAreRefused) {
  const std::string own = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    test_support::HttpHeaders headers;
    int status;
  };
  const Case cases[] = {
      {{{"Origin", "http://" + own}}, 200},
      {{{"Origin", "http://localhost:" + std::to_string(port_)}}, 200},
      {{{"Origin", "https://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Host", "evil.example:" + std::to_string(port_)}}, 403},  // DNS rebinding
  };
  for (const auto& c : cases) {
    auto reply = http_request(port_, "POST", "/__invoke/echo", "{}", c.headers);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status) << c.headers.front().second;
  }
}

TEST_F(HostTest, MalformedRequestsGetAClearStatus) {
  struct Case {
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"POST /__invoke/echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
      {"GET /__invoke/echo HTTP/1.1\r\n\r\n", 405},
      {"DELETE / HTTP/1.1\r\n\r\n", 405},
      {"GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    HttpConnection connection(port_);
    auto reply = connection.raw(c.bytes);
    ASSERT_TRUE(reply.has_value()) << c.bytes.substr(0, 40) << ": " << reply.error().text();
    EXPECT_EQ(reply->status, c.status) << c.bytes.substr(0, 40);
  }
  // The server is still serving.
  auto after = http_request(port_, "POST", "/__invoke/echo", "{}");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->status, 200);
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
  auto pending = std::async(std::launch::async,
                            [port] { return http_request(port, "POST", "/__invoke/slow"); });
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
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, lines), nullptr);
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(line, "listening on http://127.0.0.1:%u\n", &port), 1) << line;

  auto reply = http_request(static_cast<std::uint16_t>(port), "POST", "/__invoke/no_such", "{}");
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

TEST(RequestHead, ParsesAndRefuses) {
  struct Case {
    std::string head;
    int status;  // 0: parsed
    std::string path = {};
    std::size_t length = 0;
    bool keep_alive = true;
  };
  const Case cases[] = {
      {"GET /a%20b?x=1 HTTP/1.1\r\nHost: h\r\n", 0, "/a b"},
      {"POST /__invoke/x HTTP/1.1\r\ncontent-length: 12\r\n", 0, "/__invoke/x", 12},
      {"GET / HTTP/1.1\r\nConnection: Close\r\n", 0, "/", 0, false},
      {"GET / HTTP/1.0\r\n", 0, "/", 0, false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n", 0, "/", 0, true},
      {"POST / HTTP/1.1\r\nContent-Length: 100\r\n", 0, "/", 100},
      {"POST / HTTP/1.1\r\nContent-Length: 101\r\n", 413},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n", 413},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 5x\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Header: x\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\x01" "b\r\n", 400},
      {"GET relative HTTP/1.1\r\n", 400},
      {"GET /%00 HTTP/1.1\r\n", 400},
      {"GET /%4 HTTP/1.1\r\n", 400},
      {"GET / HTTP/1.1 extra\r\n", 505},
      {"", 400},
  };
  for (const auto& c : cases) {
    auto parsed = parse_request_head(c.head, 100);
    if (c.status != 0) {
      ASSERT_TRUE(std::holds_alternative<HeadError>(parsed)) << c.head;
      EXPECT_EQ(std::get<HeadError>(parsed).status, c.status) << c.head;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<RequestHead>(parsed)) << c.head;
    const auto& head = std::get<RequestHead>(parsed);
    EXPECT_EQ(head.path, c.path) << c.head;
    EXPECT_EQ(head.content_length, c.length) << c.head;
    EXPECT_EQ(head.keep_alive, c.keep_alive) << c.head;
  }
}

TEST(ResponseFormat, HandlerHeadersCannotBreakTheFraming) {
  const std::string out = format_response(
      200, "image/png",
      {{"X-Ok", "1"}, {"Content-Length", "0"}, {"X-Evil", "a\r\nSet-Cookie: s"}, {"Content-Type", "x"}},
      "abc", true);
  EXPECT_EQ(out,
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nX-Ok: 1\r\nContent-Length: 3\r\n"
            "Connection: keep-alive\r\n\r\nabc");
}

}  // namespace
}  // namespace app_lib::host
