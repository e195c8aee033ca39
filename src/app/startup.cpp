// startup.cpp — assembles the shell in the fixed start-up order and runs the event loop. Every
// state is created here with its initial value and lives until the process ends.
#include "app/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "app/config.hpp"
#include "app/dispatch.hpp"
#include "app/opener.hpp"
#include "app/ruzod.hpp"
#include "app/run_identity.hpp"
#include "app/setup.hpp"
#include "app/states.hpp"
#include "state_access/update_gate.hpp"
#include "fm_core/graphics/graphics.hpp"
#include "updater/process_plugin.hpp"
#include "updater/updater_plugin.hpp"

namespace app_lib {

namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
constexpr int kConfigFailedExitCode = 101;

// The plug-ins, in order: the opener, the updater (feed and key from AppConfig::updater) and
// the process plug-in (restart after an update). The last two hold writes into the game through
// `ctx`, which is registered with the other states afterwards.
void add_plugins(shell::Builder& builder, const std::shared_ptr<Ctx>& ctx) {
  auto gate = std::make_shared<CtxWriteGate>(ctx);
  builder.plugin(std::make_unique<XdgOpener>())
      .plugin(std::make_unique<updater::UpdaterPlugin>(gate))
      .plugin(std::make_unique<updater::ProcessPlugin>(gate));
}

void add_states(shell::Builder& builder, const StartupEnv& env, std::shared_ptr<Ctx> ctx) {
  builder.manage(std::make_shared<Store>())
      .manage(std::make_shared<ClubCache>())
      .manage(std::make_shared<CaState>())
      .manage(std::make_shared<Conn>())
      .manage(std::make_shared<CompatState>())
      .manage(std::move(ctx))
      .manage(std::make_shared<fm_core::graphics::Graphics>(
          fm_core::graphics::Graphics{graphics_folder(env.userprofile),
                                      std::make_shared<fm_core::graphics::GraphicsShared>()}));
}

// The configuration thread's slot: written by the thread, read after it has been joined.
struct ConfigSlot {
  ConfigBuilder build;
  std::optional<fm_core::Result<shell::AppConfig>> result;
};

void* config_thread_main(void* arg) {
  auto* slot = static_cast<ConfigSlot*>(arg);
  try {
    slot->result = slot->build();
  } catch (const std::exception& e) {
    slot->result = fm_core::fail(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    slot->result = fm_core::fail("unexpected failure");
  }
  return nullptr;
}

[[noreturn]] void fatal_thread(int error) {
  std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(error));
  std::fflush(stderr);
  std::_Exit(kConfigFailedExitCode);
}

}  // namespace

StartupEnv read_startup_env() {
  StartupEnv env;
  env.filetime_ticks = fm_core::system_time_filetime();
  env.pid = static_cast<std::uint32_t>(::getpid());
  if (const char* profile = std::getenv("USERPROFILE")) env.userprofile = std::string(profile);
  return env;
}

shell::Builder assemble_shell(const StartupEnv& env) {
  shell::Builder builder;
  auto ctx = std::make_shared<Ctx>(make_session_id(env.filetime_ticks, env.pid),
                                   games_folder(env.userprofile));
  add_plugins(builder, ctx);
  add_states(builder, env, std::move(ctx));
  builder.register_uri_scheme("ruzod", serve_ruzod_request);
  builder.invoke_handler(dispatch_command);
  builder.setup(setup_app);
  return builder;
}

fm_core::Result<shell::AppConfig> build_config_on_own_thread(ConfigBuilder build) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) fatal_thread(rc);
  fm_core::ScopeExit destroy_attr([&attr] { pthread_attr_destroy(&attr); });
  if (int rc = pthread_attr_setstacksize(&attr, kConfigThreadStack); rc != 0) fatal_thread(rc);
  ConfigSlot slot{build, std::nullopt};
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attr, config_thread_main, &slot); rc != 0)
    fatal_thread(rc);
  pthread_join(thread, nullptr);
  if (!slot.result) return fm_core::fail("the configuration thread ended without a result");
  return std::move(*slot.result);
}

int run(shell::Backend& backend) { return run(backend, generate_app_context); }

int run(shell::Backend& backend, ConfigBuilder build) {
  shell::Builder builder = assemble_shell(read_startup_env());
  auto config = build_config_on_own_thread(build);
  if (!config) {
    std::fprintf(stderr, "building the application configuration failed: %s\n",
                 config.error().text().c_str());
    return kConfigFailedExitCode;
  }
  return builder.run(std::move(*config), backend);
}

}  // namespace app_lib
