// update_restart_test.cpp — the whole update as the page drives it, through the test build of
// the host (tallowick-host-update-test) and a local signed HTTPS feed: check, download and
// install with progress, then the restart, which must start the new version's program from the
// install folder with the same command line.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/e2e_process.hpp"
#include "support/update_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The host runs from the build folder but is told to install into a separate scratch folder. That
// folder starts with a placeholder, and the package replaces it with a shell script that records
// its arguments, so the restart can be seen from outside the process.
TEST(UpdateEndToEnd, FindsVerifiesInstallsAndRestartsIntoTheNewVersion) {
  test_support::TempFolder root("update-e2e");
  test_support::LocalHttpsServer server(root.path());
  const auto keys = test_support::MinisignKeys::generate();
  const std::string program = "tallowick-host-update-test";
  const fs::path install_dir = root.path() / "app";
  fs::create_directories(install_dir);
  // Plain text that cannot write restarted.txt, so the marker can only come from the installed
  // package.
  std::ofstream(install_dir / program) << "old";
  std::ofstream(install_dir / ".tallowick-install") << "";

  const fs::path package = root.path() / "package.tar.gz";
  test_support::write_package(
      package, {{program,
                 "#!/bin/sh\necho \"new version started with: $*\" > \"$(dirname \"$0\")/restarted.txt\"\n",
                 0755},
                {".tallowick-install", ""}});
  // The same bytes are served and signed, so they are read only once the package is complete.
  const std::string bytes = test_support::read_file(package);
  server.set_route("/tallowick-0.4.0.tar.gz", test_support::Route{200, bytes});
  const json feed = {{"version", "0.4.0"},
                     {"notes", "New things"},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"url", server.url("/tallowick-0.4.0.tar.gz")},
                         {"signature", test_support::base64(
                                           keys.sign(bytes, test_support::release_comment("0.4.0")))}}}}}};
  server.set_route("/latest.json", test_support::Route{200, feed.dump()});

  // The server address, its certificate authority and the key pair are made for this run, so they
  // reach the host through its environment.
  auto host = test_support::Host::start(
      root.path() / "home", {}, (fs::path(TALLOWICK_BUILD_DIR) / program).string(),
      {{"TALLOWICK_TEST_UPDATE_FEED", server.url("/latest.json")},
       {"TALLOWICK_TEST_UPDATE_CA", server.ca_file().string()},
       {"TALLOWICK_TEST_UPDATE_KEY", keys.configured_key()},
       {"TALLOWICK_TEST_UPDATE_INSTALL_DIR", install_dir.string()}});
  ASSERT_TRUE(host) << host.error().text();

  EXPECT_EQ((*host)->invoke("plugin:app|version").value, "0.3.0");
  const auto offer = (*host)->invoke("plugin:updater|check");
  ASSERT_TRUE(offer.ok()) << offer.body;
  EXPECT_EQ(offer.value["version"], "0.4.0");
  // The id ties the install to the offer just checked, and channel 1 is the number the progress is
  // fetched from below.
  const auto done = (*host)->invoke("plugin:updater|download_and_install",
                                    {{"id", offer.value["id"]}, {"onEvent", {{"channel", 1}}}});
  ASSERT_TRUE(done.ok()) << done.body;
  const auto events = (*host)->invoke("plugin:channel|fetch", {{"channel", 1}});
  ASSERT_TRUE(events.ok());
  // Only the first and last events are fixed; the number of progress messages between them is left
  // open.
  EXPECT_EQ(events.value["messages"].front()["message"]["event"], "Started");
  EXPECT_EQ(events.value["messages"].back()["message"]["event"], "Finished");
  EXPECT_EQ(events.value["end"], events.value["messages"].size());
  // Installing alone must not start the new program.
  EXPECT_FALSE(fs::exists(install_dir / "restarted.txt"));

  (*host)->invoke("plugin:process|restart");  // the connection ends with the old program
  const fs::path marker = install_dir / "restarted.txt";
  // Waits up to 200 x 50 ms = 10 s, since the restart happens outside this process.
  for (int i = 0; i < 200 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(marker)) << (*host)->stderr_text();
  // The shell creates the file before echo writes to it, so it may exist while still empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // $* holds the arguments without the program name, and echo adds the newline.
  EXPECT_EQ(test_support::read_file(marker), "new version started with: --port 0\n");
}

}  // namespace
