// https_client.hpp — the updater's two transfers over libcurl: the feed read into memory and the
// package streamed into a file, both HTTPS only (redirects too), with verified certificates and
// a size bound. Usual case: a feed of a few hundred bytes and a package of some megabytes.
// Worst case: a stalled or hostile server, ended by the connect timeout (20 s), the low-speed
// limit (under 1 KiB/s for 60 s), the feed's overall timeout (60 s) and the size bounds. Every failure of the connection, TLS (a certificate that does not verify among
// them) or HTTP status reads "network: <what>"; a body over its bound reads "feed: <what> is
// larger than <n> bytes". Called on the blocking pool; each call has its own handle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "fm_core/common/lib.hpp"

namespace app_lib::updater {

struct TlsSettings {
  std::string ca_file;  // PEM file of the trusted authorities; empty = the system's store
};

// One event of a download, in this order: Started once (with the announced length, when the
// server gave one), Progress for each block received (its length), Finished once.
struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> length;  // Started: announced length; Progress: block length
};
using DownloadSink = std::function<void(const DownloadEvent&)>;

// GETs `url`; the body, or an error. `what` names the body in the size error ("the feed").
fm_core::Result<std::string> https_get_text(const std::string& url, std::uint64_t max_bytes,
                                            const TlsSettings& tls, const std::string& what);

// GETs `url` into `file` (created or truncated), reporting to `sink`. Received bytes are handed
// on in blocks of at least 64 KiB (the last one smaller), so a large package gives a bounded
// number of events whose lengths add up to the bytes written. Finished is sent only after the
// whole body is in the file. The file is left as it stands on failure; the caller removes it.
fm_core::Status https_download(const std::string& url, const std::filesystem::path& file,
                               std::uint64_t max_bytes, const TlsSettings& tls,
                               const std::string& what, const DownloadSink& sink);

}  // namespace app_lib::updater
