// main.cpp — `tallowick-host-update-test`, built with the tests only: the headless host whose
// updater reads a local feed. The delivered programs have no such override; this one takes the
// feed, the trusted authority, the public key and the install folder from
//   TALLOWICK_TEST_UPDATE_FEED, TALLOWICK_TEST_UPDATE_CA, TALLOWICK_TEST_UPDATE_KEY,
//   TALLOWICK_TEST_UPDATE_INSTALL_DIR
// (each one optional) and serves on the port given as "--port N" (default 0). Used by the
// end-to-end restart test and the browser tests of the update dialog.
#include <cstdlib>
#include <string>

#include "app/config.hpp"
#include "app/startup.hpp"
#include "host/host_backend.hpp"

namespace {

void override_from(const char* name, std::string& field) {
  if (const char* value = std::getenv(name); value != nullptr && *value != '\0') field = value;
}

fm_core::Result<app_lib::shell::AppConfig> test_config() {
  auto config = app_lib::generate_app_context();
  if (!config) return config;
  if (const char* feed = std::getenv("TALLOWICK_TEST_UPDATE_FEED"); feed && *feed)
    config->updater.endpoints = {feed};
  override_from("TALLOWICK_TEST_UPDATE_CA", config->updater.ca_file);
  override_from("TALLOWICK_TEST_UPDATE_KEY", config->updater.public_key);
  override_from("TALLOWICK_TEST_UPDATE_INSTALL_DIR", config->updater.install_dir);
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 0;
  if (argc == 3 && std::string(argv[1]) == "--port") port = std::strtoul(argv[2], nullptr, 10);
  app_lib::host::HostBackend backend(static_cast<std::uint16_t>(port));
  return app_lib::run(backend, test_config);
}
