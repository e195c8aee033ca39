// https_client.cpp — one libcurl easy handle per transfer, owned by a unique_ptr; the library's
// global set-up runs once. Nothing here runs on the UI thread.
#include "updater/https_client.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace app_lib::updater {

namespace {

// Runs the updater's HTTPS transfers through libcurl, to a string or to a file. Both entry points
// fill a Transfer on their stack, make_handle ties it to a fresh handle, and perform runs the
// request and turns its outcome into an error class. During perform, libcurl calls on_body for
// received bytes, which enforces the size bound, stores the bytes and feeds the sink. The Transfer
// and the error buffer must therefore outlive the handle's use; both are declared before it.
constexpr long kConnectTimeoutSeconds = 20;
constexpr long kLowSpeedBytes = 1;     // below this many bytes per second …
constexpr long kLowSpeedSeconds = 60;  // … for this long, a transfer is given up
constexpr long kMaxRedirects = 5;
constexpr long kFeedTimeoutSeconds = 60;  // the whole feed transfer; a package has none
constexpr std::uint64_t kBlockBytes = 64 * 1024;

struct CurlCleanup {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
using Curl = std::unique_ptr<CURL, CurlCleanup>;

struct FileClose {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  // call_once makes other threads wait for the first set-up, and its result is kept: after a
  // failure later calls fail too, without a new try.
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// What a transfer's write callback needs: where the bytes go and how many may come.
struct Transfer {
  CURL* curl = nullptr;
  std::uint64_t max_bytes = 0;
  // Never exceeds max_bytes; the subtraction in on_body relies on it.
  std::uint64_t received = 0;
  bool too_large = false;
  bool write_failed = false;
  // One of text and file is set per transfer; on_body skips the null one.
  std::string* text = nullptr;  // the feed
  std::FILE* file = nullptr;    // the package
  const DownloadSink* sink = nullptr;
  bool started = false;
  std::uint64_t unreported = 0;  // bytes received since the last Progress event
};

void start_if_needed(Transfer& t) {
  // The feed has no sink, so this returns at once for it. Otherwise the length is asked for at the
  // first body bytes, when the headers are in; curl gives -1 for an unknown length, and the event
  // then carries none.
  if (t.started || t.sink == nullptr) return;
  t.started = true;
  curl_off_t announced = -1;
  DownloadEvent event{DownloadEvent::Kind::Started, std::nullopt};
  if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
      announced >= 0)
    event.length = static_cast<std::uint64_t>(announced);
  (*t.sink)(event);
}

void report_progress(Transfer& t, bool flush) {
  // Small blocks add up until 64 KiB are waiting: with pieces of 16 KiB every fourth one sends an
  // event of 65536. flush sends a smaller rest, but never an empty event.
  if (t.sink == nullptr || t.unreported == 0 || (!flush && t.unreported < kBlockBytes)) return;
  (*t.sink)(DownloadEvent{DownloadEvent::Kind::Progress, t.unreported});
  t.unreported = 0;
}

std::size_t on_body(char* data, std::size_t, std::size_t size, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  start_if_needed(t);
  // Compared with the room left, not as received + size, so no sum can overflow. With a bound of
  // 100 and 90 received, 10 more bytes pass and 11 stop the transfer before any of them is stored.
  if (size > t.max_bytes - t.received) {
    t.too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  if (t.text != nullptr) t.text->append(data, size);
  if (t.file != nullptr && std::fwrite(data, 1, size, t.file) != size) {
    t.write_failed = true;
    return 0;
  }
  t.received += size;
  t.unreported += size;
  report_progress(t, false);
  return size;
}

fm_core::Unexpected network(const std::string& detail) { return fm_core::fail("network", detail); }

fm_core::Result<Curl> make_handle(const std::string& url, const TlsSettings& tls,
                                  Transfer& transfer, char* error_buffer) {
  if (!global_init()) return network("the transfer library cannot start");
  if (url.rfind("https://", 0) != 0) return network("not an https address: " + url);
  Curl curl(curl_easy_init());
  if (!curl) return network("the transfer library cannot start");
  CURL* c = curl.get();
  transfer.curl = c;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // libcurl follows redirects itself, so the test of the first address above does not cover them;
  // this keeps them on https.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!tls.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, tls.ca_file.c_str());
  // Keeps libcurl from using signals for timeouts, which does not go well with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  // Stops early when the announced length is over the bound; on_body covers bodies that come
  // without one.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.max_bytes));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Tallowick-updater");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  return curl;
}

fm_core::Status perform(Curl& curl, Transfer& transfer, const char* error_buffer,
                        const std::string& what) {
  const CURLcode rc = curl_easy_perform(curl.get());
  // The flag is tested before the general rc check: a stop from on_body reaches rc as a plain
  // write error, which would otherwise read as a network failure.
  if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return fm_core::fail("feed",
                         what + " is larger than " + std::to_string(transfer.max_bytes) + " bytes");
  if (transfer.write_failed) return fm_core::fail("install", "cannot write the download");
  if (rc != CURLE_OK) {
    std::string detail = curl_easy_strerror(rc);
    if (error_buffer[0] != '\0') detail += " (" + std::string(error_buffer) + ")";
    return network(detail);
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return network("HTTP status " + std::to_string(status) + " for " + what);
  return fm_core::ok();
}

}  // namespace

fm_core::Result<std::string> https_get_text(const std::string& url, std::uint64_t max_bytes,
                                            const TlsSettings& tls, const std::string& what) {
  std::string body;
  Transfer transfer;
  transfer.max_bytes = max_bytes;
  transfer.text = &body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto curl = make_handle(url, tls, transfer, error_buffer);
  if (!curl) return fm_core::fail(curl.error());
  curl_easy_setopt(curl->get(), CURLOPT_TIMEOUT, kFeedTimeoutSeconds);
  if (auto done = perform(*curl, transfer, error_buffer, what); !done)
    return fm_core::fail(done.error());
  return body;
}

fm_core::Status https_download(const std::string& url, const std::filesystem::path& file,
                               std::uint64_t max_bytes, const TlsSettings& tls,
                               const std::string& what, const DownloadSink& sink) {
  File out(std::fopen(file.c_str(), "wb"));
  if (!out) return fm_core::fail("install", "cannot create the download file " + file.string());
  Transfer transfer;
  transfer.max_bytes = max_bytes;
  transfer.file = out.get();
  transfer.sink = &sink;
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto curl = make_handle(url, tls, transfer, error_buffer);
  if (!curl) return fm_core::fail(curl.error());
  if (auto done = perform(*curl, transfer, error_buffer, what); !done) return done;
  // Buffered bytes may fail to reach the file only here, so both results count. release() gives up
  // ownership before fclose, so the deleter does not close the file twice; if fflush fails, the
  // deleter still closes it.
  if (std::fflush(out.get()) != 0 || std::fclose(out.release()) != 0)
    return fm_core::fail("install", "cannot write the download");
  start_if_needed(transfer);  // an empty body calls no write callback
  report_progress(transfer, true);
  sink(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt});
  return fm_core::ok();
}

}  // namespace app_lib::updater
