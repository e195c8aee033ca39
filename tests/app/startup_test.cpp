// Start-up: the run id, the profile folders, the assembled shell with its seven states, the
// configuration and the opener plug-in.
#include "app/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/config.hpp"
#include "app/opener.hpp"
#include "app/run_identity.hpp"
#include "app/states.hpp"
#include "fm_core/graphics/graphics.hpp"

namespace app_lib {
namespace {

namespace fs = std::filesystem;

// The clock is counted in 100 ns ticks and the id holds nanoseconds since 1970 and the process id,
// both in hex without padding. One second past the epoch is 10,000,000 ticks, so 1,000,000,000 ns
// or 3b9aca00, and process 4660 gives 1234. A clock before 1970 counts as 0 instead of wrapping to
// a huge number.
TEST(SessionId, ClockAndProcessIdInLowerCaseHex) {
  struct Case {
    std::int64_t ticks;
    std::uint32_t pid;
    std::string expected;
  };
  // 1970 in ticks counted from 1601. A clock exactly at this value still yields 0; the first tick
  // after it yields 64, which is 100 in hex.
  const std::int64_t epoch = 116444736000000000LL;
  const std::vector<Case> cases = {
      {0, 4660, "0-1234"},                        // before 1970
      {epoch - 1, 1, "0-1"},
      {-5, 0, "0-0"},
      {epoch, 0xABCDEF, "0-abcdef"},
      {epoch + 1, 16, "64-10"},                   // one tick is 100 ns
      {epoch + 10'000'000, 4660, "3b9aca00-1234"},  // one second
      {epoch + 10'000'001, 0xFFFFFFFFu, "3b9aca64-ffffffff"},
      // The largest clock needs more than 64 bits of nanoseconds.
      {INT64_MAX, 1, "315e6684f4b395ff9c-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(make_session_id(c.ticks, c.pid), c.expected) << c.ticks;
}

// A missing profile and an empty one are different inputs: the first gives no folder, the second a
// path that starts at "Documents". A trailing slash on the profile does not double the separator.
TEST(ProfileFolders, JoinedUnderDocumentsOrNone) {
  struct Case {
    std::optional<std::string> userprofile;
    std::optional<std::string> games;
    std::optional<std::string> graphics;
  };
  const std::string tail = "Documents/Sports Interactive/Football Manager 27/";
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"/home/F", "/home/F/" + tail + "games", "/home/F/" + tail + "graphics"},
      {"/home/F/", "/home/F/" + tail + "games", "/home/F/" + tail + "graphics"},
      {"", tail + "games", tail + "graphics"},
      {"rel", "rel/" + tail + "games", "rel/" + tail + "graphics"},
  };
  for (const auto& c : cases) {
    const auto games = games_folder(c.userprofile);
    const auto graphics = graphics_folder(c.userprofile);
    ASSERT_EQ(games.has_value(), c.games.has_value());
    ASSERT_EQ(graphics.has_value(), c.graphics.has_value());
    // The two checks above tie both results to the table, where the folders are present or absent
    // together, so from here both optionals may be dereferenced.
    if (!games) continue;
    EXPECT_EQ(games->string(), *c.games);
    EXPECT_EQ(graphics->string(), *c.graphics);
  }
  // An empty profile must not turn into a path at the file system root, hence the check for a
  // relative path.
  EXPECT_TRUE(games_folder(std::string())->is_relative());
}

// Builds the shell from a fixed environment rather than the real clock and profile, so the
// expected values are exact. Looking a state up by its type must succeed for the seven types read
// here.
TEST(Startup, AssemblesTheSevenStatesWithTheirInitialValues) {
  // One second after 1970 and process 4660, which must come out below as the session id
  // "3b9aca00-1234".
  const StartupEnv env{116444736000000000LL + 10'000'000, 4660, std::string("/home/u")};
  auto app = assemble_shell(env).build(shell::AppConfig{});

  // Kept as a reference, not a copy, so that its address can be compared with a later lookup at
  // the end.
  auto& store = app->state<Store>();
  EXPECT_TRUE(store.players.empty());
  EXPECT_EQ(store.store_gen.load(), 0u);
  EXPECT_FALSE(app->state<ClubCache>().entry.has_value());
  EXPECT_EQ(app->state<CaState>().model, nullptr);
  EXPECT_FALSE(app->state<Conn>().attached.has_value());
  EXPECT_FALSE(app->state<CompatState>().compat.has_value());

  auto& ctx = app->state<Ctx>();
  EXPECT_EQ(ctx.session_id, "3b9aca00-1234");
  ASSERT_TRUE(ctx.games_dir.has_value());
  EXPECT_EQ(ctx.games_dir->string(),
            "/home/u/Documents/Sports Interactive/Football Manager 27/games");
  EXPECT_FALSE(ctx.backup_path.has_value());
  EXPECT_FALSE(ctx.journal_conn.has_value());

  auto& graphics = app->state<fm_core::graphics::Graphics>();
  ASSERT_TRUE(graphics.graphics_root.has_value());
  EXPECT_EQ(graphics.graphics_root->filename(), "graphics");
  // The checks that follow go through this pointer, so a null one has to stop the test here.
  ASSERT_NE(graphics.shared, nullptr);
  EXPECT_EQ(graphics.shared->generation, 0u);
  EXPECT_EQ(graphics.shared->index, nullptr);
  EXPECT_EQ(graphics.shared->settings, fm_core::GraphicsSettings{});

  // The same objects on every lookup.
  EXPECT_EQ(&app->state<Store>(), &store);
  // Commands share data through these objects; a lookup that built a fresh one would lose what an
  // earlier command stored.
  EXPECT_EQ(&app->state<Ctx>(), &ctx);
}

// The shell still builds without a profile. Code that uses either folder has to be ready for an
// empty optional.
TEST(Startup, WithoutUserProfileTheFoldersAreNone) {
  auto app = assemble_shell(StartupEnv{0, 1, std::nullopt}).build(shell::AppConfig{});
  EXPECT_FALSE(app->state<Ctx>().games_dir.has_value());
  EXPECT_FALSE(app->state<fm_core::graphics::Graphics>().graphics_root.has_value());
}

TEST(Startup, InstallsOpenerSchemeAndDispatcher) {
  auto app = assemble_shell(StartupEnv{}).build(shell::AppConfig{});
  EXPECT_NE(app->plugin<shell::Opener>(), nullptr);
  // Asserted rather than expected, because the request below makes sense only with the scheme
  // registered.
  ASSERT_TRUE(app->has_scheme("ruzod"));
  const auto response = app->serve_scheme("ruzod", shell::Request{"GET", "/face/1", "", {}, ""});
  EXPECT_EQ(response.status, 404);
  EXPECT_TRUE(response.body.empty());

  // Declared before the responders, which hold a reference to it and append their answers in the
  // order they arrive.
  std::vector<std::pair<bool, std::string>> answers;
  // Makes a fresh responder for each command, so one command's answer cannot be taken for
  // another's.
  auto responder = [&answers] {
    return std::make_shared<shell::CallbackResponder>(
        [&answers](bool ok, std::string text) { answers.emplace_back(ok, std::move(text)); });
  };
  app->invoke("nope", shell::Json::object(), responder());
  app->invoke("filter_get", shell::Json::object(), responder());  // a UI command: answered at once
  // There is no wait before this count: both answers must have arrived by the time invoke returns.
  // It also guards the two index accesses below.
  ASSERT_EQ(answers.size(), 2u);
  // Answers are JSON text, so an error message arrives with its quotes and has to be compared with
  // them.
  EXPECT_EQ(answers[0].second, "\"Command nope not found\"");
  EXPECT_EQ(answers[1].second,
            "\"invalid args `name` for command `filter_get`: command filter_get missing required "
            "key name\"");
}

// Builds through the same thread wrapper that the stack test below examines, so a valid
// configuration must also survive the hand-over between threads.
TEST(Config, HoldsTheProgramsIdentityWindowAndUpdater) {
  auto config = build_config_on_own_thread(generate_app_context);
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(config->identifier, "com.tallowick.app");
  EXPECT_EQ(config->product_name, "Tallowick");
  EXPECT_EQ(config->version, "0.3.0");
  EXPECT_EQ(config->description, "Tallowick: player analysis and editor for DA27");
  EXPECT_EQ(config->window.label, "main");
  EXPECT_EQ(config->window.title, "Tallowick");
  EXPECT_EQ(config->window.width, 1440);
  EXPECT_EQ(config->window.height, 900);
  EXPECT_EQ(config->window.min_width, 1024);
  EXPECT_EQ(config->window.min_height, 640);
  EXPECT_TRUE(config->window.centered);
  ASSERT_EQ(config->updater.endpoints.size(), 1u);
  // A search from the end limited to position 0 matches just at the start, which makes this a
  // prefix test.
  EXPECT_EQ(config->updater.endpoints[0].rfind("https://", 0), 0u);
  EXPECT_EQ(config->updater.public_key.size(), 152u);
}

// What the probe builder saw of its own thread.
std::size_t g_probe_stack = 0;

TEST(Config, IsBuiltOnAThreadWithAnEightMebibyteStack) {
  // The probe runs in place of the real builder and captures nothing, so what it measures leaves
  // through the global.
  auto probe = []() -> fm_core::Result<shell::AppConfig> {
    pthread_attr_t attr;
    // If the attributes cannot be read, the global stays 0 and the size check below fails, so a
    // missing measurement cannot pass.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &g_probe_stack);
      pthread_attr_destroy(&attr);
    }
    return shell::AppConfig{};
  };
  // Shrink the default for new threads, so only an explicit size passes.
  pthread_attr_t saved;
  // The default is process-wide, so it is saved first and put back after the build.
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  pthread_attr_t small;
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 1024 * 1024);
  ASSERT_EQ(pthread_setattr_default_np(&small), 0);
  const bool built = build_config_on_own_thread(probe).has_value();
  // Restored before the result is asserted: a failing assertion leaves the test at once and would
  // otherwise leave later threads with a 1 MiB stack.
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&small);
  pthread_attr_destroy(&saved);
  ASSERT_TRUE(built);
  EXPECT_GE(g_probe_stack, 8u * 1024 * 1024);

  const auto failing = []() -> fm_core::Result<shell::AppConfig> { return fm_core::fail("bad key"); };
  // A returned error keeps its text, while an exception thrown on the other thread has to come
  // back as an error with the prefix "unexpected failure: ".
  const auto throwing = []() -> fm_core::Result<shell::AppConfig> {
    throw std::runtime_error("no memory");
  };
  EXPECT_EQ(build_config_on_own_thread(failing).error().text(), "bad key");
  EXPECT_EQ(build_config_on_own_thread(throwing).error().text(), "unexpected failure: no memory");
}

// Each case spoils one value of a configuration that was accepted, so a refusal can be put down to
// that value.
TEST(Config, RefusesBrokenConstants) {
  const auto good = generate_app_context();
  ASSERT_TRUE(good);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*spoil)(shell::AppConfig&);
  };
  const std::vector<Case> cases = {
      {"plain http", [](shell::AppConfig& c) { c.updater.endpoints = {"http://h/latest.json"}; }},
      {"other file", [](shell::AppConfig& c) { c.updater.endpoints = {"https://h/feed.json"}; }},
      {"no endpoint", [](shell::AppConfig& c) { c.updater.endpoints.clear(); }},
      {"short key", [](shell::AppConfig& c) { c.updater.public_key.pop_back(); }},
      {"not base64", [](shell::AppConfig& c) { c.updater.public_key[10] = '!'; }},
      {"min above size", [](shell::AppConfig& c) { c.window.min_width = 2000; }},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case; otherwise the first broken value would make the later cases fail
    // whatever they change.
    shell::AppConfig config = *good;
    c.spoil(config);
    EXPECT_FALSE(check_app_config(config)) << c.what;
  }
}

// The opener hands the path to the program as one argument, made absolute: blanks, shell
// characters and a leading '-' cannot change what runs.
TEST(Opener, PassesThePathAsOneAbsoluteArgument) {
  // The process id keeps runs that overlap from sharing a folder.
  const fs::path dir = fs::temp_directory_path() / ("opener-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path script = dir / "fake-open";
  const fs::path out = dir / "args.txt";
  {
    // The inner scope closes the stream before the script is started. That flushes the text, and
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream s(script);
    // The script records its argument count and first argument in a temporary file and then
    // renames it. The final name therefore appears with its content complete, and the wait loop
    // cannot read half a file.
    s << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << out.string() << ".tmp'\nmv '"
      << out.string() << ".tmp' '" << out.string() << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);

  XdgOpener opener(script.string());
  const fs::path odd = "-a b; touch opener-marker";  // relative, so it is made absolute
  ASSERT_TRUE(opener.open_path(odd));
  // The script may still be running when open_path returns, so its output is polled for up to 500
  // times 10 ms, about five seconds. If it never appears, the strings read below stay empty and
  // the comparisons fail.
  for (int i = 0; i < 500 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  std::string count, arg;
  std::getline(in, count);
  std::getline(in, arg);
  EXPECT_EQ(count, "1");
  EXPECT_EQ(arg, (fs::current_path() / odd).string());
  // A shell that interpreted the path would run the part after the semicolon and create this file
  // in the working directory.
  EXPECT_FALSE(fs::exists("opener-marker"));
  fs::remove_all(dir);

  // A program that cannot be started must be reported to the caller as a failure.
  XdgOpener missing("/nonexistent/opener-program");
  EXPECT_FALSE(missing.open_path("/tmp"));
}

}  // namespace
}  // namespace app_lib
