// updater_plugin.cpp — the updater's operations as runtime tasks. Order inside one update:
// leftovers → feed → offer → the signature's signer and signed name → download into the update
// folder → the file's signature → update lock and hold writes → unpack and swap.
#include "updater/updater_plugin.hpp"

#include "updater/https_client.hpp"
#include "updater/minisign.hpp"
#include "updater/package_install.hpp"
#include "updater/version.hpp"

namespace app_lib::updater {

namespace fs = std::filesystem;

namespace {

// A fifth offer pushes out the one with the lowest id: with 1 to 4 kept, storing 5 erases 1, and a
// later download or install of 1 is refused as unknown.
constexpr std::size_t kKeptOffers = 4;
constexpr const char* kPackageFile = "package.tar.gz";

// Arguments that are not an object take the same path as a missing id. A negative number, the text
// "3" and 3.5 are refused too, so the cast to unsigned only sees values from 0 up.
fm_core::Result<std::uint64_t> offer_id(const shell::Json& args) {
  const auto it = args.is_object() ? args.find("id") : args.end();
  if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0)
    return fm_core::fail("install", "no update id");
  return it->get<std::uint64_t>();
}

// The name `minisign -S -m <file>` records for the package of `version`.
std::string signed_package_name(const std::string& version) {
  // The version goes in exactly as the feed spells it. "v1.2" and "1.2.0" compare as equal
  // versions but give different names here, so the signed name has to match the feed's spelling.
  return "tallowick-" + version + ".tar.gz";
}

shell::Json event_message(const DownloadEvent& event) {
  switch (event.kind) {
    case DownloadEvent::Kind::Started:
      // An unknown length is sent as null, so the page can tell it from an announced 0.
      return {
          {"event", "Started"},
          {"data", {{"contentLength", event.length ? shell::Json(*event.length) : shell::Json()}}}};
    case DownloadEvent::Kind::Progress:
      return {{"event", "Progress"}, {"data", {{"chunkLength", event.length.value_or(0)}}}};
    case DownloadEvent::Kind::Finished:
      break;
  }
  return {{"event", "Finished"}};
}

}  // namespace

UpdaterPlugin::UpdaterPlugin(std::shared_ptr<WriteGate> gate, UpdaterLimits limits,
                             fs::path self_exe, UpdateFolders folders)
    : gate_(std::move(gate)),
      limits_(limits),
      self_exe_(std::move(self_exe)),
      folders_(std::move(folders)) {}

UpdaterPlugin::~UpdaterPlugin() = default;

// Only while no install of any copy runs (they hold the lock for their whole length), and only
// what no live download holds: never another copy's update in progress. Best effort: a check
// never fails for it.
void UpdaterPlugin::remove_leftovers(const shell::UpdaterConfig& config) {
  if (folders_.downloads.empty()) return;
  const auto lock = UpdateLock::try_acquire(folders_.downloads);
  if (!lock) return;
  remove_update_leftovers(folders_, install_target(config, self_exe_).dir);
}

// False means the operation is unknown and the responder was not answered. True only means that
// the call was taken on: its result, or its refusal, goes through the responder.
bool UpdaterPlugin::call(shell::App& app, const std::string& operation, const shell::Json& args,
                         std::shared_ptr<shell::Responder> responder) {
  if (operation == "check") {
    check(app, std::move(responder));
  } else if (operation == "download") {
    transfer(app, Steps::Download, args, std::move(responder));
  } else if (operation == "install") {
    transfer(app, Steps::Install, args, std::move(responder));
  } else if (operation == "download_and_install") {
    transfer(app, Steps::Both, args, std::move(responder));
  } else {
    return false;
  }
  return true;
}

void UpdaterPlugin::check(shell::App& app, std::shared_ptr<shell::Responder> responder) {
  // The task keeps `this` and `app` by reference, so both must outlive it; the responder is shared
  // and lives as long as the task needs it.
  app.runtime().spawn([this, &app, responder] {
    const shell::AppConfig config = app.config();
    auto job = app.runtime().blocking([&]() -> fm_core::Result<std::optional<Release>> {
      remove_leftovers(config.updater);
      if (config.updater.endpoints.empty()) return fm_core::fail("feed", "no feed is configured");
      // Only the first endpoint is read; when it fails the check fails, and later entries are not
      // tried.
      auto text = https_get_text(config.updater.endpoints.front(), limits_.max_feed_bytes,
                                 TlsSettings{config.updater.ca_file}, "the feed");
      if (!text) return fm_core::fail(text.error());
      auto release = parse_feed(*text, kFeedPlatform);
      if (!release) return fm_core::fail(release.error());
      // An equal or older release gives an empty optional, which is answered as null and not as an
      // error. Running 1.2.0 with 1.2.0-beta in the feed ends here, as the suffix is not compared.
      if (!is_newer(release->version, config.version)) return std::optional<Release>();
      return std::optional<Release>(std::move(*release));
    });
    // Two failures fold into one result: the blocking job itself may fail, or it may run and
    // return the check's own error.
    fm_core::Result<std::optional<Release>> found =
        job ? std::move(*job) : fm_core::Result<std::optional<Release>>(fm_core::fail(job.error()));
    if (!found) return responder->reject(found.error().text());
    if (!found->has_value()) return responder->resolve(nullptr);
    const Release& release = **found;
    std::uint64_t id = 0;
    {
      // Ids only grow and the map is ordered by them, so its first entry is the oldest offer. The
      // block ends the lock before the answer is sent.
      std::lock_guard lock(mutex_);
      id = next_id_++;
      offers_.emplace(id, Offer{release, {}});
      // A transfer still using a dropped offer keeps its download until it ends.
      while (offers_.size() > kKeptOffers) offers_.erase(offers_.begin());
    }
    responder->resolve(shell::Json{{"id", id},
                                   {"version", release.version},
                                   {"current_version", config.version},
                                   {"body", release.notes},
                                   {"date", release.pub_date}});
  });
}

void UpdaterPlugin::transfer(shell::App& app, Steps steps, const shell::Json& args,
                             std::shared_ptr<shell::Responder> responder) {
  // The channel is looked up before anything can be refused, so that each refusal below can end it
  // before rejecting.
  auto channel = app.channels().from_argument(
      args.is_object() ? args.value("onEvent", shell::Json()) : shell::Json());
  auto id = offer_id(args);
  if (!id) {
    if (channel) channel->end();
    return responder->reject(id.error().text());
  }
  // Setting the flag and reading its old value is one step, so of two calls arriving together only
  // one goes on. The id is checked earlier, because a return after this point would have to clear
  // the flag again.
  if (transferring_.exchange(true)) {
    if (channel) channel->end();
    return responder->reject("install: another update is already running");
  }
  app.runtime().spawn([this, &app, steps, id = *id, channel, responder] {
    const shell::AppConfig config = app.config();
    auto job = app.runtime().blocking([&]() -> fm_core::Status {
      // Both enters this branch and the install below; a failed download returns first, so nothing
      // is installed after it.
      if (steps != Steps::Install) {
        if (auto got = download(config.updater, id, channel.get()); !got) return got;
      }
      if (steps != Steps::Download) return install(config.updater, id);
      return fm_core::ok();
    });
    const fm_core::Status done = job ? *job : fm_core::Status(fm_core::fail(job.error()));
    // Cleared before the answer, so a page that starts its install as soon as the download
    // resolves is not refused as already running.
    transferring_ = false;
    if (channel) channel->end();
    if (!done) return responder->reject(done.error().text());
    responder->resolve(nullptr);
  });
}

// Returns a copy, so slow work runs without the mutex. The copy shares the download folder and
// keeps it alive even if a check drops the offer meanwhile.
std::optional<UpdaterPlugin::Offer> UpdaterPlugin::offer(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = offers_.find(id);
  if (it == offers_.end()) return std::nullopt;
  return it->second;
}

// Clears only the map's share; a caller still holding a copy from `offer` keeps the folder until
// it returns. An unknown id is ignored.
void UpdaterPlugin::forget_download(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const auto it = offers_.find(id);
  if (it != offers_.end()) it->second.download.reset();
}

fm_core::Status UpdaterPlugin::download(const shell::UpdaterConfig& config, std::uint64_t id,
                                        shell::Channel* channel) {
  auto found = offer(id);
  if (!found) return fm_core::fail("install", "unknown update id " + std::to_string(id));
  // Key and signature are read before a byte is fetched: a bad one costs no download.
  auto key = parse_public_key(config.public_key);
  if (!key) return fm_core::fail(key.error());
  auto signature = parse_signature(found->release.signature);
  if (!signature) return fm_core::fail(signature.error());
  if (auto signer = check_signer(*signature, *key); !signer) return signer;
  if (auto comment = verify_trusted_comment(*signature, *key); !comment) return comment;
  // Ties the signature to the offered version: a package signed as tallowick-1.2.0.tar.gz is
  // refused when the feed calls it 1.3.0. The comment is verified first, as the name is taken from
  // it.
  if (auto named = check_signed_file_name(*signature, signed_package_name(found->release.version));
      !named)
    return named;

  // From here the earlier package no longer counts. If the new download fails, an install of this
  // id is refused until another download succeeds.
  forget_download(id);
  auto folder = DownloadFolder::create(folders_.downloads);
  if (!folder) return fm_core::fail(folder.error());
  // Until the offer takes it over, this local pointer is the only owner, so each early return
  // below also lets the folder go.
  auto download = std::make_shared<DownloadFolder>(std::move(*folder));
  const fs::path file = download->path() / kPackageFile;
  const DownloadSink sink = [channel](const DownloadEvent& event) {
    if (channel != nullptr) channel->send(event_message(event));
  };
  if (auto got = https_download(found->release.url, file, limits_.max_package_bytes,
                                TlsSettings{config.ca_file}, "the package", sink);
      !got)
    return got;
  // The folder reaches the offer only after this check, so `install` never finds a package that
  // failed it.
  if (auto verified = verify_file(file, *signature, *key, limits_.max_package_bytes); !verified)
    return verified;
  std::lock_guard lock(mutex_);
  // Looked up again because the mutex was free during the transfer: four newer offers in that time
  // push this one out.
  const auto it = offers_.find(id);
  if (it == offers_.end()) return fm_core::fail("install", "the update was dropped meanwhile");
  it->second.download = std::move(download);  // the offer owns the folder now
  return fm_core::ok();
}

fm_core::Status UpdaterPlugin::install(const shell::UpdaterConfig& config, std::uint64_t id) {
  auto found = offer(id);
  if (!found) return fm_core::fail("install", "unknown update id " + std::to_string(id));
  // This refusal and the ones down to the lock leave the offer's download in place, so the install
  // can be called again without fetching anew.
  if (!found->download) return fm_core::fail("install", "the update is not downloaded");
  const InstallTarget target = install_target(config, self_exe_);
  if (target.executable.empty())
    return fm_core::fail("install", "the program's own file is unknown");
  // Held to the end: no copy's check removes the staging folder while this install uses it.
  const auto lock = UpdateLock::acquire(folders_.downloads);
  if (!lock) return fm_core::fail(lock.error());
  // False when writes were already held by someone else. A failed install then leaves them held,
  // since releasing would end a hold it did not take.
  const bool held_here = gate_->hold_writes();
  auto installed =
      install_package(found->download->path() / kPackageFile, target.dir, target.executable);
  if (!installed && held_here) gate_->release_writes();
  // Runs after success and failure alike, so another try at this id needs a new download. `found`
  // still shares the folder until the return.
  forget_download(id);
  return installed;
}

}  // namespace app_lib::updater
