// shell_test.cpp — the backend-independent shell: the state registry, the responder's
// exactly-once answer, the App's call routing and set-up step, the application-data folder
// rules, and an orderly end while a task still waits on a blocking job.
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace app_lib::shell {
namespace {

// Exercises the shell without a window: state lookup, answers, call routing, schemes, the data
// folder and shutdown. Calls go in through App::invoke and come back through a Responder, which
// recording ties to an Answer so that a test can see both the text and how often it was delivered.
// The AppTest fixture builds an App with a tiny handler, one scheme and a set-up step, while the
// remaining tests use the single parts directly.
struct Answer {
  bool ok = false;
  std::string text;
  int count = 0;
};

// The responder keeps a reference to the Answer, which therefore has to outlive every use of the
// responder.
std::shared_ptr<Responder> recording(Answer& answer) {
  return std::make_shared<CallbackResponder>([&answer](bool ok, std::string text) {
    answer.ok = ok;
    answer.text = std::move(text);
    ++answer.count;
  });
}

struct Counter {
  int value = 0;
};
struct Label {
  std::string text;
};

TEST(StateRegistry, LooksUpByTypeAndRefusesASecondStateOfOneType) {
  StateRegistry states;
  EXPECT_TRUE(states.manage(std::make_shared<Counter>(Counter{7})));
  EXPECT_TRUE(states.manage(std::make_shared<Label>(Label{"x"})));
  EXPECT_FALSE(states.manage(std::make_shared<Counter>(Counter{9})));
  // The refused call must leave the registry unchanged: 7 stays and 9 is dropped.
  EXPECT_EQ(states.get<Counter>().value, 7);  // the first one stays
  EXPECT_EQ(states.get<Label>().text, "x");
  // try_get answers null for a type that was not registered, so a caller can ask without knowing.
  EXPECT_EQ(states.try_get<double>(), nullptr);
}

TEST(StateRegistryDeathTest, DuplicateStateInTheBuilderIsFatal) {
  EXPECT_DEATH(
      {
        Builder builder;
        builder.manage(std::make_shared<Counter>()).manage(std::make_shared<Counter>());
      },
      "already registered");
}

TEST(Responder, AnswersOnceEvenWhenThreadsRace) {
  std::atomic<int> deliveries{0};
  // The counter is atomic because, if the rule were broken, several threads could deliver at once
  // and a plain int might hide it.
  auto responder = std::make_shared<CallbackResponder>([&](bool, std::string) { ++deliveries; });
  std::vector<std::thread> threads;
  // Odd numbers resolve and even ones reject, four threads each, so both kinds of answer compete
  // for the one delivery.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { i % 2 ? responder->resolve(i) : responder->reject("e"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(deliveries.load(), 1);
  EXPECT_TRUE(responder->answered());
}

TEST(Responder, RejectionIsOneJsonString) {
  Answer answer;
  recording(answer)->reject("invalid_pack: a \"b\"");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, R"("invalid_pack: a \"b\"")");
}

TEST(Responder, InvalidUtf8StillAnswers) {
  Answer value, rejection;
  recording(value)->resolve(Json{{"name", std::string("Ba\xffr")}});
  recording(rejection)->reject(std::string("bad \xc3"));
  // The byte ff can never occur in UTF-8 and is replaced by U+FFFD, the three bytes ef bf bd. The
  // rest of the name is kept.
  EXPECT_EQ(value.text, "{\"name\":\"Ba\xef\xbf\xbdr\"}");
  // Here c3 opens a two-byte character that never ends, and it gets the same replacement.
  EXPECT_EQ(rejection.text, "\"bad \xef\xbf\xbd\"");
}

// An App whose handler knows only "known" and "boom" and records set-up runs.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Builder builder;
    builder.manage(std::make_shared<Counter>())
        .register_uri_scheme("ruzod",
                             [](App&, const Request& r) {
                               return Response{200, {{"Content-Type", "image/png"}}, r.path};
                             })
        .invoke_handler([](App&, const std::string& name, Json args,
                           std::shared_ptr<Responder> responder) {
          if (name == "known") {
            // The arguments are sent back unchanged, so a test can see that they reached the
            // handler whole. Returning true marks the call as handled.
            responder->resolve(args);
            return true;
          }
          if (name == "boom") throw std::runtime_error("exploded");
          // False means that the name is not known here. The handler leaves the responder alone,
          // and the App writes the rejection.
          return false;
        })
        .setup([](App& app) { ++app.state<Counter>().value; });
    app_ = builder.build(AppConfig{});
  }
  std::unique_ptr<App> app_;
};

TEST_F(AppTest, UnknownNamesAreRejectedWithTheNameAsSent) {
  // Near misses of "known": another letter case, a trailing blank and nothing at all. Names are
  // neither trimmed nor folded before they are compared.
  for (const std::string name : {"Known", "known ", "", "x_very_long_command_name_beyond_20"}) {
    Answer answer;
    app_->invoke(name, Json::object(), recording(answer));
    EXPECT_EQ(answer.count, 1) << name;
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.text, Json("Command " + name + " not found").dump()) << name;
  }
}

TEST_F(AppTest, HandledCallsAnswerThroughTheHandler) {
  Answer answer;
  app_->invoke("known", Json{{"q", 1}}, recording(answer));
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, R"({"q":1})");
}

TEST_F(AppTest, AThrowingHandlerIsRejectedNotFatal) {
  Answer answer;
  app_->invoke("boom", Json::object(), recording(answer));
  // A throw must lead to one answer, not to none and not to two.
  EXPECT_EQ(answer.count, 1);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, R"("exploded")");
}

TEST_F(AppTest, SetupRunsOnce) {
  app_->run_setup();
  app_->run_setup();
  // The set-up step adds one each time it runs, so a second run would give 2.
  EXPECT_EQ(app_->state<Counter>().value, 1);
}

TEST_F(AppTest, SchemesAreServedByNameAndUnknownOnesAre404) {
  Request request;
  request.path = "/face/12";
  const Response known = app_->serve_scheme("ruzod", request);
  EXPECT_EQ(known.status, 200);
  EXPECT_EQ(known.body, "/face/12");
  const Response unknown = app_->serve_scheme("other", request);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_TRUE(unknown.body.empty());
  EXPECT_TRUE(unknown.headers.empty());
}

TEST(AppDataDir, FollowsTheDataHomeRules) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::optional<std::string> expected;  // nullopt: "unknown path"
  };
  // An empty or relative XDG_DATA_HOME counts as not set and leads to HOME. An absolute one is
  // enough without HOME, and with neither there is no folder.
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/com.tallowick.app"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.tallowick.app"},
      {{{"XDG_DATA_HOME", "rel/dir"}, {"HOME", "/home/u"}},
       "/home/u/.local/share/com.tallowick.app"},
      {{{"HOME", "/home/u/"}}, "/home/u/.local/share/com.tallowick.app"},
      {{{"XDG_DATA_HOME", "/data"}}, "/data/com.tallowick.app"},
      {{{"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Keeps a variable that is not set apart from one set to the empty string, and lets the cases
    // run without touching the real environment.
    const EnvLookup env = [&c](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto dir = resolve_data_dir("com.tallowick.app", env);
    if (c.expected) {
      ASSERT_TRUE(dir.has_value()) << *c.expected;
      // Normalised first, so that a different spelling of the same path does not fail the test.
      EXPECT_EQ(dir->lexically_normal(), std::filesystem::path(*c.expected));
    } else {
      ASSERT_FALSE(dir.has_value());
      EXPECT_EQ(dir.error().text(), "unknown path");
    }
  }
}

TEST(AppLifetime, EndsWhileATaskWaitsOnABlockingJob) {
  // Declared outside the block because the task may write it while the App is being destroyed.
  std::atomic<bool> finished{false};
  {
    auto app = Builder().build(AppConfig{});
    std::atomic<bool> started{false};
    app->runtime().spawn([&] {
      started = true;
      // The task waits here for a job of 100 milliseconds, while the block outside ends as soon as
      // started is set. Destruction therefore normally begins with the job still running.
      auto r = app->runtime().blocking([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return 5;
      });
      finished = r.has_value() && *r == 5;
    });
    while (!started) std::this_thread::yield();
  }  // destroying the App must neither hang nor cut the job off
  // True only if the job ran to its end and its 5 came back to the waiting task.
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace app_lib::shell
