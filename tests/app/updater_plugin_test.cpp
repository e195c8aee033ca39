// updater_plugin_test.cpp — the updater and process plug-ins as the page reaches them (through
// App::invoke, the configuration's grant and a progress channel), against a local HTTPS feed
// with a test authority: no newer version, a newer one offered, download progress in order and
// adding up to the size, install into a folder, restart only once writes are held; and the
// refusals: a tampered or foreign package, a signature made for another release, unsafe
// packages, a bad feed, a closed port, a server whose certificate is not trusted, a package over
// the size limit. After every refusal the install folder is unchanged, nothing is left beside it
// and writes into the game run again. A check removes what killed updates left behind, unless
// the update lock is held or a download is still live.
#include "updater/updater_plugin.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "app/config.hpp"
#include "app/states.hpp"
#include "state_access/update_gate.hpp"
#include "support/e2e_process.hpp"
#include "support/update_fixtures.hpp"
#include "updater/package_install.hpp"
#include "updater/process_plugin.hpp"

namespace app_lib::updater {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using test_support::PackageFile;
using test_support::Route;

// One answer to a page call. When ok is false, the value normally holds the error message as a
// JSON string.
struct Reply {
  bool ok = false;
  Json value;
};

// The folder's files and their contents, for "unchanged" checks.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Keys are paths relative to the folder, in sorted order, so two snapshots compare directly.
  // Empty folders and permissions are not recorded, so a change in those alone goes unnoticed.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = test_support::read_file(entry.path());
  return files;
}

// The fixed seed gives the same bytes on each run. Random bytes hardly compress, so a package
// holding 300,000 of them stays near that size, which the tests on progress blocks and on the size
// limit depend on.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(42);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// Each test gets its own temporary root with an installed program, a local HTTPS server and a
// signing key. A test publishes a feed and a package, drives the plug-ins through call as the page
// would, and then compares the install folder with before_ or looks at its new content. The
// context is shared with the plug-ins, so a test can take the journal mutex or read the write hold
// directly.
class UpdaterTest : public ::testing::Test {
 protected:
  // The install folder has to be complete before the snapshot is taken, and the snapshot before
  // the App is built, so that before_ describes the state ahead of anything the updater does. The
  // unnamed streams are closed at the end of their statements, so their content is on disk by
  // then.
  UpdaterTest()
      : root_("updater"),
        server_(root_.path()),
        keys_(test_support::MinisignKeys::generate()),
        ctx_(std::make_shared<Ctx>("run", std::nullopt)) {
    install_dir_ = root_.path() / "app";
    fs::create_directories(install_dir_ / "share");
    std::ofstream(install_dir_ / "tallowick") << "old program";
    fs::permissions(install_dir_ / "tallowick", fs::perms::owner_all);
    std::ofstream(install_dir_ / "share" / "old.txt") << "old data";
    // The marker's presence is what lets the updater replace this folder; its content may be
    // empty.
    std::ofstream(install_dir_ / kInstallMarker) << "";
    before_ = snapshot(install_dir_);
    build_app(limits_);
  }

  void build_app(UpdaterLimits limits,
                 const std::function<void(shell::AppConfig&)>& configure = {}) {
    // Destroys the old App before the new one is made. A plain assignment would build the second
    // while the first was still alive, and both use the same folders.
    app_.reset();
    app_ = make_app(limits, configure);
  }

  // An App with both plug-ins; its updater downloads into `folders_`.
  std::unique_ptr<shell::App> make_app(UpdaterLimits limits,
                                       const std::function<void(shell::AppConfig&)>& configure = {}) {
    // Both plug-ins get the same gate over the fixture's context, so a hold taken by an install is
    // seen by a restart. A second App made here shares that context too.
    auto gate = std::make_shared<CtxWriteGate>(ctx_);
    // The running process is the test itself, so the path of the program to replace and restart
    // has to be passed in.
    const fs::path self = install_dir_ / "tallowick";
    shell::Builder builder;
    builder.plugin(std::make_unique<UpdaterPlugin>(gate, limits, self, folders_))
        .plugin(std::make_unique<ProcessPlugin>(
            gate,
            [this](const fs::path& program, const std::vector<std::string>& args) {
              // The flag is read under the journal mutex that guards it. It records whether writes
              // were held at the very moment the program would have been replaced.
              std::lock_guard lock(ctx_->journal_mutex);
              exec_calls_.push_back({program, args, ctx_->update_installing});
              // Stands in for a failed exec: the text returned becomes the end of the restart's
              // error message, and the test process lives on.
              return std::string("exec refused in the test");
            },
            self, std::vector<std::string>{"tallowick", "--flag"}));
    auto config = generate_app_context();
    EXPECT_TRUE(config) << config.error().text();
    // The configuration is the program's own, with the feed, key, certificate authority and folder
    // redirected to the fixture. The permission grant is thus the one the program ships with.
    config->updater.endpoints = {server_.url("/latest.json")};
    config->updater.public_key = keys_.configured_key();
    config->updater.ca_file = server_.ca_file().string();
    config->updater.install_dir = install_dir_.string();
    // Runs last so that a test can override the values set just above. The default is an empty
    // function, which tests as false.
    if (configure) configure(*config);
    return builder.build(*config);
  }

  Reply call(const std::string& name, Json args = Json::object()) {
    return call_on(*app_, name, std::move(args));
  }
  // Turns an answer that may come from another thread into a plain return value.
  static Reply call_on(shell::App& app, const std::string& name, Json args = Json::object()) {
    // The promise is shared with the responder because an answer could still arrive after the wait
    // below has given up; a local one would be gone by then.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    app.invoke(name, std::move(args),
                 std::make_shared<shell::CallbackResponder>([promise](bool ok, std::string text) {
                   promise->set_value(Reply{ok, Json::parse(text)});
                 }));
    // A lost answer ends as a failed reply after 60 seconds instead of blocking the run.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      return Reply{false, "no answer"};
    return future.get();
  }

  // Serves a feed offering `version` with the package `bytes`, signed over `signed_bytes` with
  // `comment` (by default the one minisign writes for the release of `version`).
  void publish(const std::string& version, const std::string& bytes,
               const std::string& signed_bytes, bool send_length = true,
               std::optional<std::string> comment = std::nullopt) {
    // The package served and the bytes signed are separate arguments: equal ones make a genuine
    // release, different ones a tampered package. Without send_length the server leaves out the
    // size, and the client cannot know it in advance.
    server_.set_route("/pkg.tar.gz", Route{200, bytes, send_length});
    const std::string signature =
        keys_.sign(signed_bytes, comment.value_or(test_support::release_comment(version)));
    // The signature is itself text of several lines, so the feed carries it encoded in base64.
    const Json feed = {{"version", version},
                       {"notes", "Notes of " + version},
                       {"platforms",
                        {{"linux-x86_64",
                          {{"url", server_.url("/pkg.tar.gz")},
                           {"signature", test_support::base64(signature)}}}}}};
    server_.set_route("/latest.json", Route{200, feed.dump()});
  }

  std::string package(const std::vector<PackageFile>& files) {
    // The same file is overwritten by the next call, so callers get the bytes rather than the
    // path.
    const fs::path file = root_.path() / "made.tar.gz";
    test_support::write_package(file, files);
    return test_support::read_file(file);
  }

  // The smallest content an install accepts is an executable program file and the marker. The
  // random file adds bulk, and the readme shows that files in subfolders arrive.
  std::string good_package() {
    return package({{"tallowick", "new program", 0755},
                    {kInstallMarker, ""},
                    {"share/new.bin", random_bytes(300'000)},
                    {"share/readme.txt", "new"}});
  }

  // All messages of channel `id`, in index order, fetched until its end.
  std::vector<Json> drain(std::uint64_t id) {
    std::vector<Json> messages;
    for (int round = 0; round < 1000; ++round) {
      // A fetch hands over the messages that arrived since the last one. Their indexes must
      // continue where the earlier batch stopped, so a lost, repeated or reordered message fails
      // the check below.
      const Reply r = call("plugin:channel|fetch", {{"channel", id}});
      EXPECT_TRUE(r.ok);
      for (const auto& m : r.value["messages"]) {
        EXPECT_EQ(m["index"], messages.size());
        messages.push_back(m["message"]);
      }
      // The end stays null while the channel is open. Once set, it equals the total number of
      // messages, which shows that none is outstanding.
      if (!r.value["end"].is_null()) {
        EXPECT_EQ(r.value["end"], messages.size());
        return messages;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reached after 1000 rounds with a pause of 5 ms between them, so a channel that stays open
    // fails the test instead of hanging it.
    ADD_FAILURE() << "the channel never ended";
    return messages;
  }

  // The download folders now in the update folder.
  std::vector<fs::path> downloads() const {
    std::vector<fs::path> found;
    // With an error code, a folder that does not exist yet gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (fs::directory_iterator it(folders_.downloads, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind("tallowick-update-", 0) == 0)
        found.push_back(it->path());
    return found;
  }

  // Call this after a refusal has been answered. It checks the folder's files, staging folders
  // beside it, remaining downloads and the write hold. A test that changes the install folder on
  // purpose must retake before_ first.
  void expect_untouched() {
    EXPECT_EQ(snapshot(install_dir_), before_);
    // The staging name is built from the install folder's own name, here "app", and lies in its
    // parent folder.
    for (const auto& entry : fs::directory_iterator(root_.path()))
      EXPECT_EQ(entry.path().filename().string().find(".app.staging"), std::string::npos)
          << entry.path();
    EXPECT_EQ(downloads(), std::vector<fs::path>{}) << "a refused download is removed";
    std::lock_guard lock(ctx_->journal_mutex);
    // A true result means that writes may run. The journal mutex is taken first, because the hold
    // is read and changed under it.
    EXPECT_TRUE(refuse_while_updating(*ctx_)) << "writes are still held";
  }

  struct ExecCall {
    fs::path program;
    std::vector<std::string> args;
    // The state of the write hold seen inside the exec call, which a look at the context
    // afterwards could not tell.
    bool writes_held;
  };

  // Declared first because the folders and the server are set up from it. Members are destroyed in
  // reverse order, so it also outlives whatever still uses its files.
  test_support::TempFolder root_;
  // Both the download folder and the temp folder lie under the root, so cleaning up leftovers
  // cannot touch the user's real ones.
  UpdateFolders folders_{root_.path() / "cache" / "tallowick" / "update", root_.path() / "tmp"};
  test_support::LocalHttpsServer server_;
  test_support::MinisignKeys keys_;
  std::shared_ptr<Ctx> ctx_;
  fs::path install_dir_;
  std::map<std::string, std::string> before_;
  UpdaterLimits limits_;
  std::vector<ExecCall> exec_calls_;
  // Declared last and so destroyed first, while the server, the context and the list of exec calls
  // that its plug-ins use still exist.
  std::unique_ptr<shell::App> app_;
};

TEST_F(UpdaterTest, NoNewerVersionAnswersNull) {
  // The running version is 0.3.0. The cases are the same version, the same one written with a
  // prefix and a suffix, and an older one. Having no update is a successful answer of null, not an
  // error.
  for (const char* version : {"0.3.0", "v0.3.0+build7", "0.2.9"}) {
    publish(version, "x", "x");
    const Reply r = call("plugin:updater|check");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_TRUE(r.value.is_null()) << version;
  }
}

TEST_F(UpdaterTest, NewerVersionIsOffered) {
  // Compared as text, "0.10.0" would sort below "0.3.0"; it is offered because 10 is greater than
  // 3.
  publish("0.10.0", "x", "x");
  const Reply r = call("plugin:updater|check");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["version"], "0.10.0");
  EXPECT_EQ(r.value["current_version"], "0.3.0");
  EXPECT_EQ(r.value["body"], "Notes of 0.10.0");
  // Later download and install calls name the offer by this id.
  EXPECT_TRUE(r.value["id"].is_number_unsigned());
  EXPECT_EQ(server_.requests("/pkg.tar.gz"), 0) << "a check downloads nothing";
}

TEST_F(UpdaterTest, DownloadsWithOrderedProgressInstallsAndRestartsWithWritesHeld) {
  const std::string bytes = good_package();
  // The second round leaves out Content-Length, so the size is unknown at the start. The other
  // progress events must still add up.
  for (bool send_length : {true, false}) {
    SCOPED_TRACE(send_length ? "with Content-Length" : "without Content-Length");
    publish("0.3.1", bytes, bytes, send_length);
    const Reply offer = call("plugin:updater|check");
    ASSERT_TRUE(offer.ok) << offer.value;
    // A different channel for each round, because drain expects the indexes to start at 0.
    const std::uint64_t channel = send_length ? 7 : 8;
    const Reply done = call("plugin:updater|download_and_install",
                            {{"id", offer.value["id"]}, {"onEvent", {{"channel", channel}}}});
    ASSERT_TRUE(done.ok) << done.value;
    const auto events = drain(channel);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    // An unknown size is reported as null, which a page can tell apart from a size of 0.
    EXPECT_EQ(events.front()["data"]["contentLength"], send_length ? Json(bytes.size()) : Json());
    EXPECT_EQ(events.back()["event"], "Finished");
    std::uint64_t sum = 0;
    // Skips the first and last events, already checked as Started and Finished. What lies between
    // must be progress, and its chunk lengths must add up to the package size.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i]["event"], "Progress");
      sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(sum, bytes.size());
    EXPECT_GT(events.size(), 4u) << "a 300 KB package comes in several blocks";

    const auto now = snapshot(install_dir_);
    EXPECT_EQ(now.at("tallowick"), "new program");
    EXPECT_EQ(now.count("share/old.txt"), 0u) << "the old content is swapped out, not merged";
    EXPECT_EQ(now.at("share/readme.txt"), "new");
    EXPECT_TRUE((fs::status(install_dir_ / "tallowick").permissions() & fs::perms::owner_exec) !=
                fs::perms::none);
    {
      // The install has succeeded, yet the old program is still the one running. Writes into the
      // game stay refused until the new one takes over.
      std::lock_guard lock(ctx_->journal_mutex);
      auto refused = refuse_while_updating(*ctx_);
      ASSERT_FALSE(refused) << "writes stay held until the restart";
      EXPECT_EQ(refused.error().text(), "update_installing");
    }
    // Put the old folder back for the second round, writes free again.
    fs::remove_all(install_dir_);
    fs::create_directories(install_dir_ / "share");
    std::ofstream(install_dir_ / "tallowick") << "old program";
    std::ofstream(install_dir_ / kInstallMarker) << "";
    // A temporary gate over the same context clears the hold that the finished install left
    // behind; the next round would otherwise start with writes refused.
    CtxWriteGate(ctx_).release_writes();
  }
  // The loop ended with writes released, so the hold is set again to start the restart from the
  // state after an install.
  CtxWriteGate(ctx_).hold_writes();  // as after an install
  const Reply restart = call("plugin:process|restart");
  // A restart that works does not return, so an answer here means failure and carries the exec
  // error.
  EXPECT_FALSE(restart.ok);
  EXPECT_EQ(restart.value, "restart failed: exec refused in the test");
  ASSERT_EQ(exec_calls_.size(), 1u);
  EXPECT_EQ(exec_calls_[0].program, install_dir_ / "tallowick");
  EXPECT_EQ(exec_calls_[0].args, (std::vector<std::string>{"tallowick", "--flag"}));
  EXPECT_TRUE(exec_calls_[0].writes_held);
}

// Install and restart both need the journal mutex before they hold writes, so a write that is
// under way finishes first. The test plays that write by owning the mutex itself.
TEST_F(UpdaterTest, InstallAndRestartWaitForARunningWrite) {
  const std::string bytes = good_package();
  publish("0.3.1", bytes, bytes);
  const Reply offer = call("plugin:updater|check");
  ASSERT_TRUE(offer.ok);
  // Declared outside the locked scope. The destructor of a future from std::async waits for its
  // task, and the task waits for the mutex, so destroying it while the lock is held would never
  // finish.
  std::future<Reply> install;
  {
    std::unique_lock write(ctx_->journal_mutex);  // a write into the game is running
    install = std::async(std::launch::async, [&] {
      return call("plugin:updater|download_and_install", {{"id", offer.value["id"]}});
    });
    // The download may go on, but nothing is installed while the write holds the lock.
    while (server_.requests("/pkg.tar.gz") == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A wait of zero seconds just asks whether the answer is there; timeout means that the install
    // is still blocked.
    EXPECT_EQ(install.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(snapshot(install_dir_), before_);
  }
  // The scope above has released the mutex, so the install can go on and its answer is collected
  // here.
  const Reply done = install.get();
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(test_support::read_file(install_dir_ / "tallowick"), "new program");

  // Clears the install's hold, so that the restart has to take its own and must undo it when it
  // fails.
  CtxWriteGate(ctx_).release_writes();
  std::future<Reply> restart;
  {
    std::unique_lock write(ctx_->journal_mutex);
    restart = std::async(std::launch::async, [&] { return call("plugin:process|restart"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Reading the list here is free of a race: the exec stub appends under the journal mutex,
    // which this thread holds.
    EXPECT_TRUE(exec_calls_.empty()) << "the restart waits for the write";
  }
  EXPECT_FALSE(restart.get().ok);
  ASSERT_EQ(exec_calls_.size(), 1u);
  EXPECT_TRUE(exec_calls_[0].writes_held);
  std::lock_guard lock(ctx_->journal_mutex);
  // The contrast is a hold left by an install, which must last until the new program runs. Here
  // the old program goes on with an unchanged purpose, so writes are given back.
  EXPECT_TRUE(refuse_while_updating(*ctx_)) << "a failed restart it held for lets writes run again";
}

TEST_F(UpdaterTest, RefusedPackagesLeaveTheInstallFolderUnchanged) {
  const std::string bytes = good_package();
  std::string tampered = bytes;
  // Flips one bit in the middle. The size stays the same, so the signature check alone can notice
  // the change.
  tampered[tampered.size() / 2] ^= 0x20;
  const auto other = test_support::MinisignKeys::generate();
  struct Case {
    const char* name;
    std::string served;
    std::string signed_bytes;
    std::string expected;
  };
  // The first two cases serve something other than what was signed and fail at the signature. The
  // rest leave signed_bytes empty, which the loop takes as "sign what is served", so they pass the
  // signature and are refused by the install's own checks.
  const std::vector<Case> cases = {
      {"a tampered package", tampered, bytes, "signature: the file does not match"},
      {"a package cut short", bytes.substr(0, bytes.size() - 10), bytes,
       "signature: the file does not match"},
      {"a path out of the folder",
       package({{"tallowick", "p", 0755}, {kInstallMarker, ""}, {"../evil", "x"}}), "",
       "install: unsafe path in the package: ../evil"},
      {"no install marker in the package", package({{"tallowick", "p", 0755}}), "",
       "install: the package holds no .tallowick-install"},
      {"an absolute path", package({{"tallowick", "p", 0755}, {"/tmp/evil", "x"}}), "",
       "install: unsafe path in the package: /tmp/evil"},
      {"no program in the package", package({{"share/readme.txt", "x"}}), "",
       "install: the package holds no program file tallowick"},
      {"a program that is not executable", package({{"tallowick", "p", 0644}}), "",
       "install: the package holds no program file tallowick"},
      {"not an archive", "plain text", "", "install: cannot open the package"},
  };
  for (const auto& c : cases) {
    publish("0.3.1", c.served, c.signed_bytes.empty() ? c.served : c.signed_bytes);
    const Reply offer = call("plugin:updater|check");
    ASSERT_TRUE(offer.ok) << c.name;
    const Reply r = call("plugin:updater|download_and_install", {{"id", offer.value["id"]}});
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.value.get<std::string>().substr(0, c.expected.size()), c.expected)
        << c.name << ": " << r.value;
    // Run after each case, so a case that leaves something behind is not blamed on the next one.
    expect_untouched();
  }
  // Signed by another key: refused before the download.
  server_.set_route("/pkg.tar.gz", Route{200, bytes});
  // Written out by hand because publish signs with the configured key, and this signature must
  // come from the other one.
  const Json feed = {{"version", "0.3.1"},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"url", server_.url("/pkg.tar.gz")},
                         {"signature", test_support::base64(other.sign(
                                           bytes, test_support::release_comment("0.3.1")))}}}}}};
  server_.set_route("/latest.json", Route{200, feed.dump()});
  // Earlier cases have already fetched the package, so the count is compared before and after
  // instead of with zero.
  const int downloads = server_.requests("/pkg.tar.gz");
  const Reply offer = call("plugin:updater|check");
  const Reply r = call("plugin:updater|download_and_install", {{"id", offer.value["id"]}});
  EXPECT_EQ(r.value, "signature: signed with another key than the configured public key");
  EXPECT_EQ(server_.requests("/pkg.tar.gz"), downloads);
  expect_untouched();
}

// A signature binds its package to one release: the trusted comment's one "file:" item must be
// "tallowick-" + the feed's version text as it stands + ".tar.gz". Checked from the signature
// alone, so a mismatch costs no download.
TEST_F(UpdaterTest, ASignatureCountsOnlyForTheReleaseItNames) {
  const std::string bytes = good_package();
  const std::string comment = test_support::release_comment("0.3.1");
  struct Case {
    const char* name;
    std::string version;
    std::string comment;
  };
  // In each case the package is intact and signed with the right key, so the trusted comment is
  // the sole ground for refusal. Names are compared as text: v0.3.1 and 0.3.1 are equal as
  // versions but not here.
  const std::vector<Case> cases = {
      {"signed for 0.2.0, offered as 9.9.9", "9.9.9", test_support::release_comment("0.2.0")},
      {"a comment that names no file", "0.3.1", "test release"},
      {"the same version written otherwise", "v0.3.1", comment},
      {"the file named twice", "0.3.1", comment + "\tfile:tallowick-0.3.1.tar.gz"},
      {"items split by blanks, not tabs", "0.3.1", "timestamp:1 file:tallowick-0.3.1.tar.gz"},
  };
  for (const auto& c : cases) {
    publish(c.version, bytes, bytes, true, c.comment);
    const Reply offer = call("plugin:updater|check");
    ASSERT_TRUE(offer.ok) << c.name << ": " << offer.value;
    // Taken after the check and before the download call, so any fetch of the refused package
    // would raise it.
    const int fetched = server_.requests("/pkg.tar.gz");
    const Reply r = call("plugin:updater|download_and_install", {{"id", offer.value["id"]}});
    EXPECT_EQ(r.value, "signature: the signed file name does not match the offered version")
        << c.name;
    EXPECT_EQ(server_.requests("/pkg.tar.gz"), fetched) << c.name;
    expect_untouched();
  }
  // The counterpart to the refusals: with the prefix in both the feed and the signed file name,
  // the same version text is accepted and installed.
  publish("v0.3.1", bytes, bytes, true, test_support::release_comment("v0.3.1"));
  const Reply offer = call("plugin:updater|check");
  const Reply done = call("plugin:updater|download_and_install", {{"id", offer.value["id"]}});
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(test_support::read_file(install_dir_ / "tallowick"), "new program");
}

// A program killed during an update leaves its download and its staging folders behind; the
// next check removes them, but only while it holds the update lock, which every install holds
// for its whole length (here another descriptor holds it, as another copy's install would).
TEST_F(UpdaterTest, ACheckRemovesWhatKilledUpdatesLeftUnlessTheLockIsHeld) {
  publish("0.3.0", "x", "x");  // nothing newer: the checks below only clean up
  const fs::path& cache = folders_.downloads;
  const fs::path& temp = folders_.temp;
  const fs::path& beside = root_.path();
  // These names carry the exact prefix and a suffix of six letters or digits. Both places for
  // downloads are covered, as are both kinds of staging folder, the new content and the ".old"
  // one.
  const std::vector<fs::path> leftovers = {
      cache / "tallowick-update-a1B2c3", temp / "tallowick-update-Zz9yX8",
      beside / ".app.staging-q1w2e3", beside / ".app.staging-q1w2e3.old"};
  // An earlier version's download in the temp folder locked nothing: only a day without
  // change tells it is not in use.
  const std::vector<fs::path> others = {
      cache / "notes", temp / "tallowick-update-abc", temp / "tallowick-updates-a1B2c3",
      temp / "tallowick-update-New123", beside / ".app.staging-notes",
      beside / ".other.staging-q1w2e3"};
  // Two days, well past the one day after which a download in the temp folder counts as abandoned.
  const auto two_days_ago = fs::file_time_type::clock::now() - std::chrono::hours(48);
  for (const auto& dir : leftovers) {
    fs::create_directories(dir);
    std::ofstream(dir / "package.tar.gz") << "cut short";
    fs::last_write_time(dir / "package.tar.gz", two_days_ago);
    // The folder's time is set last, because creating the package inside it has just updated that
    // time.
    fs::last_write_time(dir, two_days_ago);
  }
  for (const auto& dir : others) fs::create_directories(dir);
  std::ofstream(temp / "tallowick-update-New123" / "package.tar.gz") << "still coming";

  {
    // The cache folder exists by now, since the leftovers were created in it. The lock file itself
    // is created if it is not there yet.
    fm_core::UniqueFd held(
        ::open((cache / "update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(held.valid());
    // A flock lock belongs to the open file and not to the process, so this descriptor conflicts
    // with the one the updater opens although both are in the same process. Leaving the scope
    // closes it and frees the lock.
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    // A check that cannot get the lock still answers normally; it merely skips the cleaning.
    const Reply r = call("plugin:updater|check");
    ASSERT_TRUE(r.ok) << r.value;
    for (const auto& dir : leftovers) EXPECT_TRUE(fs::exists(dir)) << dir << " while locked";
  }
  const Reply r = call("plugin:updater|check");
  ASSERT_TRUE(r.ok) << r.value;
  // Looked at right after the answer, so the cleaning must be finished before the check replies.
  for (const auto& dir : leftovers) EXPECT_FALSE(fs::exists(dir)) << dir;
  for (const auto& dir : others) EXPECT_TRUE(fs::exists(dir)) << dir;
  EXPECT_EQ(snapshot(install_dir_), before_);
}

// A download waiting for its install is live: a check of another copy leaves it alone.
TEST_F(UpdaterTest, AnotherCopysCheckLeavesALiveDownload) {
  const std::string bytes = good_package();
  publish("0.3.1", bytes, bytes);
  const Reply offer = call("plugin:updater|check");
  // Downloads without installing, so the package waits on disk while its App is alive.
  ASSERT_TRUE(call("plugin:updater|download", {{"id", offer.value["id"]}}).ok);
  const auto waiting = downloads();
  ASSERT_EQ(waiting.size(), 1u);
  ASSERT_TRUE(fs::exists(waiting[0] / "package.tar.gz"));

  // A second App over the same download folders, as if the program had been started twice. Its
  // check does clean, so the live download must be recognised as in use.
  auto other_copy = make_app(limits_);
  ASSERT_TRUE(call_on(*other_copy, "plugin:updater|check").ok);
  EXPECT_TRUE(fs::exists(waiting[0] / "package.tar.gz"));

  // The first App can still use its download after the other one's check, and the install then
  // removes it.
  const Reply installed = call("plugin:updater|install", {{"id", offer.value["id"]}});
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(test_support::read_file(install_dir_ / "tallowick"), "new program");
  EXPECT_EQ(downloads(), std::vector<fs::path>{}) << "an installed download is removed";
}

TEST_F(UpdaterTest, OnlyTheProgramsOwnInstallFolderIsEverReplaced) {
  const std::string bytes = good_package();
  publish("0.3.1", bytes, bytes);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
  };
  // The cases run in order on the same folder and build on each other. The second writes back the
  // marker that the first removed, so the build file is then the sole reason to refuse.
  const std::vector<Case> cases = {
      {"a folder without the install marker (a shared folder such as /usr/bin)",
       [&] { fs::remove(install_dir_ / kInstallMarker); },
       "install: " + install_dir_.string() + " is not an install folder of the program"},
      {"a build folder",
       [&] {
         std::ofstream(install_dir_ / kInstallMarker) << "";
         std::ofstream(install_dir_ / "CMakeCache.txt") << "";
       },
       "install: the program runs from a build folder"},
  };
  for (const auto& c : cases) {
    c.arrange();
    // Retaken after the case has changed the folder, so that "unchanged" refers to the state just
    // ahead of the install attempt.
    before_ = snapshot(install_dir_);
    const Reply offer = call("plugin:updater|check");
    const Reply r = call("plugin:updater|download_and_install", {{"id", offer.value["id"]}});
    EXPECT_EQ(r.value.get<std::string>().substr(0, c.expected.size()), c.expected)
        << c.name << ": " << r.value;
    expect_untouched();
  }
}

// The word before the colon tells the page what kind of failure it has. A server that answers with
// unusable content is "feed"; a failed connection, certificate or HTTP status is "network".
TEST_F(UpdaterTest, FeedAndNetworkFailuresAreClassifiedByTheirPrefix) {
  struct Case {
    const char* name;
    Route feed;
    std::function<void(shell::AppConfig&)> configure;
    std::string expected;
  };
  const auto as_is = [](shell::AppConfig&) {};
  // The oversized feed is 2 MiB of blanks, 2,097,152 bytes against a bound of 1,048,576. It is
  // refused for its size and not reported as invalid JSON.
  const std::vector<Case> cases = {
      {"a feed that is not JSON", Route{200, "<html>"}, as_is, "feed: invalid JSON"},
      {"a feed larger than its bound", Route{200, std::string(2 * 1024 * 1024, ' ')}, as_is,
       "feed: the feed is larger than 1048576 bytes"},
      {"a feed that is missing", Route{404, "gone"}, as_is, "network: HTTP status 404"},
      {"a closed port", Route{},
       [](shell::AppConfig& c) {
         c.updater.endpoints = {"https://127.0.0.1:" + std::to_string(test_support::closed_port()) +
                                "/latest.json"};
       },
       "network: "},
      // The server's certificate is signed by the test authority, which the system's store
      // does not hold: a network failure, not a feed failure.
      {"an untrusted certificate", Route{200, "{}"},
       [](shell::AppConfig& c) { c.updater.ca_file.clear(); }, "network: "},
      {"a plain http feed", Route{},
       [](shell::AppConfig& c) { c.updater.endpoints = {"http://127.0.0.1:1/latest.json"}; },
       "network: not an https address"},
  };
  for (const auto& c : cases) {
    server_.set_route("/latest.json", c.feed);
    // The feed address and the authority file are part of the configuration handed to the App, so
    // each case needs a new App.
    build_app(limits_, c.configure);
    const Reply r = call("plugin:updater|check");
    EXPECT_FALSE(r.ok) << c.name;
    // Just the beginning is compared, because the rest of a network message can depend on the
    // system and the TLS library.
    EXPECT_EQ(r.value.get<std::string>().substr(0, c.expected.size()), c.expected)
        << c.name << ": " << r.value;
  }
}

TEST_F(UpdaterTest, APackageOverTheSizeLimitIsRefusedWhileItDownloads) {
  const std::string bytes = good_package();
  for (bool send_length : {true, false}) {
    // Allows a feed of 1 MiB but a package of 100,000 bytes, while the package holds 300,000 bytes
    // that hardly compress.
    build_app(UpdaterLimits{1024 * 1024, 100'000});
    publish("0.3.1", bytes, bytes, send_length);
    const Reply offer = call("plugin:updater|check");
    const Reply r = call("plugin:updater|download_and_install", {{"id", offer.value["id"]}});
    // The message is the same in both rounds. Without a Content-Length there is no announced size
    // to refuse, so the limit has to hold against the bytes as they arrive.
    EXPECT_EQ(r.value, "feed: the package is larger than 100000 bytes") << send_length;
    expect_untouched();
  }
}

TEST_F(UpdaterTest, OnlyGrantedPluginCallsReachThePlugins) {
  // A granted call, to show that the refusals below come from the grant and not from a broken
  // route.
  EXPECT_EQ(call("plugin:app|version").value, "0.3.0");
  const Reply exit = call("plugin:process|exit");
  EXPECT_FALSE(exit.ok);
  EXPECT_EQ(exit.value, "process.exit not allowed by the permission grant");
  EXPECT_EQ(call("plugin:opener|open_path", {{"path", "/etc"}}).value,
            "opener.open_path not allowed by the permission grant");
  // This call is granted and reaches the updater, which then refuses the id itself. An id of the
  // wrong type gets its own message below.
  const Reply unknown_id = call("plugin:updater|install", {{"id", 999}});
  EXPECT_EQ(unknown_id.value, "install: unknown update id 999");
  EXPECT_EQ(call("plugin:updater|install", {{"id", "x"}}).value, "install: no update id");
  // None of the refused calls may have led to a restart.
  EXPECT_TRUE(exec_calls_.empty());
}

TEST_F(UpdaterTest, SeparateDownloadThenInstall) {
  const std::string bytes = good_package();
  publish("0.3.1", bytes, bytes);
  const Reply offer = call("plugin:updater|check");
  // An offer that was just checked has no package yet. The refusal must leave the offer usable,
  // since the same id is downloaded and installed next.
  EXPECT_EQ(call("plugin:updater|install", {{"id", offer.value["id"]}}).value,
            "install: the update is not downloaded");
  const Reply got = call("plugin:updater|download", {{"id", offer.value["id"]}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(snapshot(install_dir_), before_) << "a download installs nothing";
  // The updater finds the package it stored for this id, so the page passes nothing but the number
  // between the two steps.
  const Reply installed = call("plugin:updater|install", {{"id", offer.value["id"]}});
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(test_support::read_file(install_dir_ / "tallowick"), "new program");
}

}  // namespace
}  // namespace app_lib::updater
