// updater_plugin.hpp — the updater plug-in: the page's operations "check", "download",
// "install" and "download_and_install" over the configured feed and public key. A check reads
// the feed and answers the newer release as an offer, or null; the download streams the package
// into a private temporary folder while its progress goes to the call's channel, and checks the
// signature before anything else happens; the install holds the program's writes into the game
// (waiting for a running one), unpacks beside the install folder and swaps the new version in.
// A failed install lets writes run again; a successful one keeps them held, as the restart
// follows. Usual case: one check at start-up, later one download and install. Worst case: a
// hostile feed or package, refused with "feed: …", "signature: …", "network: …" or
// "install: …" and nothing changed. Slow work runs on the runtime, never on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/shell.hpp"
#include "updater/feed.hpp"
#include "updater/install_target.hpp"
#include "updater/update_folders.hpp"
#include "updater/write_gate.hpp"

namespace app_lib::updater {

struct UpdaterLimits {
  std::uint64_t max_feed_bytes = 1024 * 1024;
  std::uint64_t max_package_bytes = 256ull * 1024 * 1024;
};

class UpdaterPlugin final : public shell::Plugin {
 public:
  UpdaterPlugin(std::shared_ptr<WriteGate> gate, UpdaterLimits limits = {},
                std::filesystem::path self_exe = self_executable(),
                UpdateFolders folders = default_update_folders());
  ~UpdaterPlugin() override;

  std::string name() const override { return "updater"; }

  // Operations and their arguments:
  //   check {}                      → null, or the offer {id, version, current_version, body,
  //                                   date} when the feed's release is newer than the program
  //   download {id, onEvent}        → null once the package is downloaded and verified
  //   install {id}                  → null once the downloaded package is in place
  //   download_and_install {id, onEvent} → both, one after the other
  // `onEvent` names a progress channel; its messages are {"event": "Started", "data":
  // {"contentLength": n | null}}, {"event": "Progress", "data": {"chunkLength": n}} and
  // {"event": "Finished"}, and the channel ends before the call is answered. One download or
  // install runs at a time; an id the plug-in does not know (only the 4 latest offers are kept)
  // is refused.
  bool call(shell::App& app, const std::string& operation, const shell::Json& args,
            std::shared_ptr<shell::Responder> responder) override;

 private:
  struct Offer {
    Release release;
    // Holds the verified package once downloaded; removed when the last holder lets go.
    std::shared_ptr<DownloadFolder> download;
  };
  enum class Steps { Download, Install, Both };

  void check(shell::App& app, std::shared_ptr<shell::Responder> responder);
  void remove_leftovers(const shell::UpdaterConfig& config);
  void transfer(shell::App& app, Steps steps, const shell::Json& args,
                std::shared_ptr<shell::Responder> responder);
  fm_core::Status download(const shell::UpdaterConfig& config, std::uint64_t id,
                           shell::Channel* channel);
  fm_core::Status install(const shell::UpdaterConfig& config, std::uint64_t id);
  std::optional<Offer> offer(std::uint64_t id);
  void forget_download(std::uint64_t id);

  std::shared_ptr<WriteGate> gate_;
  UpdaterLimits limits_;
  std::filesystem::path self_exe_;
  UpdateFolders folders_;
  std::mutex mutex_;
  std::map<std::uint64_t, Offer> offers_;  // guarded by mutex_; the latest few
  std::uint64_t next_id_ = 1;              // guarded by mutex_
  std::atomic<bool> transferring_{false};
};

}  // namespace app_lib::updater
