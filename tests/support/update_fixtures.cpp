// update_fixtures.cpp — minisign signing as the minisign tool does it, packages through
// libarchive, and a small blocking TLS server over OpenSSL. Test code only.
#include "support/update_fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace test_support {

namespace fs = std::filesystem;

// Makes what an update test needs: minisign keys and signatures, gzipped tar packages and an HTTPS
// server on the loopback address. Keys come from generate() and are then used by sign() and the
// public key texts. The server writes its CA certificate to a file, which a client has to trust
// before it connects. One thread serves the connections in turn, and shares the routes and request
// counts with the test's thread under a mutex.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

namespace {

std::string bytes_of(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

MinisignKeys MinisignKeys::generate() {
  // Must come before the key and random calls. It returns 1 when the library is already set up, so
  // a negative result is the failure and repeated calls are fine.
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  MinisignKeys keys;
  crypto_sign_keypair(keys.public_key.data(), keys.secret_key.data());
  randombytes_buf(keys.key_id.data(), keys.key_id.size());
  return keys;
}

std::string MinisignKeys::public_key_file() const {
  char id_hex[17] = {};
  // The comment shows the id with its last byte first: bytes 01 to 08 print as 0807060504030201.
  // The encoded line below keeps them in stored order. The size 3 is two digits and the zero.
  for (int i = 0; i < 8; ++i) std::snprintf(id_hex + 2 * i, 3, "%02X", key_id[7 - i]);
  return std::string("untrusted comment: minisign public key ") + id_hex + "\n" +
         base64("Ed" + bytes_of(key_id.data(), 8) + bytes_of(public_key.data(), 32)) + "\n";
}

// Encodes the whole two-line file, whose second line is base64 already, so a reader decodes twice
// to reach the key.
std::string MinisignKeys::configured_key() const { return base64(public_key_file()); }

std::string release_comment(const std::string& version) {
  // The timestamp is fixed, so one version gives the same comment on each run.
  return "timestamp:1797436800\tfile:tallowick-" + version + ".tar.gz\thashed";
}

// Makes two signatures: one over the message or its hash, and a global one that ties the trusted
// comment to the first. Changing the comment afterwards breaks the second alone.
std::string MinisignKeys::sign(const std::string& message, const std::string& trusted_comment,
                               bool prehashed) const {
  std::string signed_bytes = message;
  if (prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // Uses the longest output, 64 bytes. The length enters into BLAKE2b itself, so a shorter hash
    // would not be a prefix of this one.
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    signed_bytes = bytes_of(hash, sizeof hash);
  }
  unsigned char sig[64];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                       signed_bytes.size(), secret_key.data());
  // The global signature covers the 64 raw bytes and the comment text, without the algorithm
  // letters, the key id or the "trusted comment: " label.
  const std::string global_input = bytes_of(sig, 64) + trusted_comment;
  unsigned char global[64];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), secret_key.data());
  // "ED" tells a verifier to hash the message first, "Ed" to take it as it is. The first encoded
  // line holds 2 + 8 + 64 = 74 bytes.
  return "untrusted comment: signature from a test key\n" +
         base64(std::string(prehashed ? "ED" : "Ed") + bytes_of(key_id.data(), 8) +
                bytes_of(sig, 64)) +
         "\ntrusted comment: " + trusted_comment + "\n" + base64(bytes_of(global, 64)) + "\n";
}

void write_package(const fs::path& path, const std::vector<PackageFile>& files) {
  // Filter and format have to be chosen before the archive is opened.
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("cannot write " + path.string());
  for (const auto& file : files) {
    archive_entry* entry = archive_entry_new();
    // Path and mode go in as the test gives them, so a package can hold unusual entries too.
    archive_entry_set_pathname(entry, file.path.c_str());
    // The tar header stores the size ahead of the data, so it must be set before
    // archive_write_header().
    archive_entry_set_size(entry, static_cast<la_int64_t>(file.content.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, file.mode);
    archive_write_header(a, entry);
    archive_write_data(a, file.content.data(), file.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the gzip stream; without it the file would
  // be cut short.
  archive_write_close(a);
  archive_write_free(a);
}

std::string read_file(const fs::path& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

EVP_PKEY* new_key() { return EVP_EC_gen("P-256"); }

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The issuer comes before the subject here. "hash" needs the subject's public key and "keyid"
  // the issuer's key identifier, so both must be set before this call.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("certificate extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed CA; otherwise the result is a server certificate signed with
// `issuer_key`.
X509* new_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               long serial) {
  X509* cert = X509_new();
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago until a day ahead, so a small clock difference does not make it
  // invalid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (issuer == nullptr) {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert, signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set above.
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

}  // namespace

LocalHttpsServer::LocalHttpsServer(const fs::path& folder) {
  // A client that hangs up mid-body (a refused oversized download) must not end the test
  // process: writes to its socket then fail with EPIPE instead of raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  EVP_PKEY* ca_key = new_key();
  X509* ca = new_cert(ca_key, "Tallowick Test CA", nullptr, nullptr, 1);
  EVP_PKEY* key = new_key();
  X509* cert = new_cert(key, "127.0.0.1", ca, ca_key, 2);
  ca_file_ = folder / "test-ca.pem";
  std::FILE* out = std::fopen(ca_file_.c_str(), "w");
  PEM_write_X509(out, ca);
  std::fclose(out);

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  ssl_ctx_ = ctx;
  // The context holds its own references to the certificate and key, so ours can go. The CA key is
  // not needed once the server certificate is signed.
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // The port in `addr` was left zero, so the system chose a free one at bind; getsockname() reads
  // it back for url().
  port_ = ntohs(addr.sin_port);
  // Started last, because serve() uses the socket and the TLS context at once.
  thread_ = std::thread([this] { serve(); });
}

LocalHttpsServer::~LocalHttpsServer() {
  // Set before the shutdown wakes accept4(), so that serve() sees the flag when the call fails and
  // returns instead of trying again.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The socket and the context are released after the join, since the thread may still be
  // answering a client.
  thread_.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string LocalHttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void LocalHttpsServer::set_route(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier route for the same path; a request already being answered keeps the copy
  // it took.
  routes_[path] = std::move(route);
}

int LocalHttpsServer::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // find() leaves the map unchanged for unknown paths. Requests answered with 404 are counted too.
  const auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

void LocalHttpsServer::serve() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    // Limits each read and write to five seconds. Connections are served one at a time, so a
    // silent client would otherwise block the later ones and the destructor's join.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    handle(fd);
    ::close(fd);
  }
}

void LocalHttpsServer::handle(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {  // e.g. the client refused the certificate
    SSL_free(ssl);
    // OpenSSL's error queue belongs to the thread, which goes on to the next connection, so old
    // errors must not stay in it.
    ERR_clear_error();
    return;
  }
  std::string head;
  char buffer[4096];
  // Reads up to the blank line that ends the headers, or until about 64 KiB have come in; a
  // request body is not interpreted.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  // Takes the text between the first two spaces: in "GET /a HTTP/1.1" they are at 3 and 6, so the
  // path is the 2 characters from 4. A query string stays part of it.
  const auto first_space = head.find(' ');
  const auto second_space = head.find(' ', first_space + 1);
  std::string path = first_space == std::string::npos
                         ? std::string()
                         : head.substr(first_space + 1, second_space - first_space - 1);
  Route route{404, "not found", true};
  {
    std::lock_guard lock(mutex_);
    // The route is copied, so the lock is not held while a slow client takes the body.
    if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
    // Counted before the answer goes out, so a client that hangs up midway still counts; a failed
    // handshake does not get this far.
    ++counts_[path];
  }
  std::string answer = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nConnection: close\r\n";
  // Without a length the client learns the end of the body from the closing connection, and cannot
  // know the size beforehand.
  if (route.send_length) answer += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
  answer += "\r\n" + route.body;
  // SSL_write may take part of the data, so the loop goes on from `done`; a client that has gone
  // ends it.
  for (std::size_t done = 0; done < answer.size();) {
    const int put = SSL_write(ssl, answer.data() + done, static_cast<int>(answer.size() - done));
    if (put <= 0) break;
    done += static_cast<std::size_t>(put);
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ERR_clear_error();
}

// Binds to a port the system chooses, notes its number and closes the socket without listening, so
// a connection there is refused. Nothing reserves the port afterwards, so use it soon.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace test_support
