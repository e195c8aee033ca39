// minisign.cpp — parsing of minisign key and signature files and their verification. Usual case:
// a package of some megabytes hashed in 64 KiB pieces and one Ed25519 check of the hash, then one
// of the signature with its trusted comment. Worst case: a damaged or foreign signature, refused
// with a text that names the part that failed; nothing is ever trusted on a partial check.
#include "updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace app_lib::updater {

namespace {

// Parses minisign keys and signatures and checks messages or files against them. Texts go through
// decode_base64 and split_lines into fixed-size arrays; verify_message and verify_file then
// compare key ids, pick the signed bytes (the content itself or its hash) and pass them to
// check_over, which checks the main signature and then the one over the trusted comment. Only when
// both hold is the comment authentic, so check_signed_file_name, which reads it without verifying
// anything, depends on a verify call having succeeded for the same signature.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kPieceBytes = 64 * 1024;

fm_core::Unexpected bad_key(std::string detail) {
  return fm_core::fail("signature", std::move(detail));
}

// sodium_init gives 0 the first time and 1 when it already ran; only -1 is a failure, so this may
// be called repeatedly.
bool ensure_sodium() { return sodium_init() >= 0; }

// Splits at "\n", dropping one "\r" before each break; a final break adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The signature file's text: as it stands when it starts with the untrusted comment, else the
// base64 form of the whole file.
std::optional<std::string> signature_text(std::string_view text) {
  if (starts_with(text, kUntrusted)) return std::string(text);
  // Line breaks and spaces go first because decode_base64 refuses them.
  std::string compact;
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ') compact.push_back(c);
  return decode_base64(compact);
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (!ensure_sodium() || text.empty() || text.size() % 4 != 0) return std::nullopt;
  // Room for the longest result, 3 bytes per 4 characters. Padding makes it shorter: for "QUI=" 3
  // bytes are reserved and length comes back as 2. The end pointer must reach the end of the text,
  // or characters left undecoded would go unnoticed.
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

fm_core::Result<MinisignPublicKey> parse_public_key(std::string_view configured) {
  std::string key_line(configured);
  // The configured key may be the base64 of a whole key file or just its key line. A bare key line
  // decodes too but does not start with the comment, so it is kept as it is.
  if (auto file = decode_base64(configured); file && starts_with(*file, kUntrusted)) {
    const auto lines = split_lines(*file);
    if (lines.size() != 2) return bad_key("the public key file does not have two lines");
    key_line = std::string(lines[1]);
  }
  const auto raw = decode_base64(key_line);
  if (!raw) return bad_key("the public key is not base64");
  // Layout: 2 bytes of algorithm, 8 of key id, 32 of key, 42 in all. The exact size makes the
  // fixed offsets 2 and 10 below valid.
  if (raw->size() != 2 + 8 + 32 || raw->compare(0, 2, "Ed") != 0)
    return bad_key("the public key is not a minisign Ed25519 key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

fm_core::Result<MinisignSignature> parse_signature(std::string_view text) {
  const auto file = signature_text(text);
  if (!file) return bad_key("the signature is not base64");
  const auto lines = split_lines(*file);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return bad_key("the signature file does not have its four lines");
  const auto raw = decode_base64(lines[1]);
  if (!raw) return bad_key("the signature line is not base64");
  if (raw->size() != 2 + 8 + 64) return bad_key("the signature line has the wrong length");
  MinisignSignature sig;
  // The case of the second letter decides: "ED" signs the BLAKE2b hash of the content, "Ed" the
  // content itself.
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") == 0) {
    sig.prehashed = false;
  } else {
    return bad_key("unknown signature algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // The prefix is cut off because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto global = decode_base64(lines[3]);
  if (!global) return bad_key("the trusted comment's signature is not base64");
  if (global->size() != 64) return bad_key("the trusted comment's signature has the wrong length");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

fm_core::Status check_signer(const MinisignSignature& sig, const MinisignPublicKey& key) {
  // Equal ids show only which key is meant; the proof comes from the signature checks.
  if (sig.key_id != key.key_id)
    return bad_key("signed with another key than the configured public key");
  return fm_core::ok();
}

// The second half of every check: the global signature over signature || trusted comment.
fm_core::Status verify_trusted_comment(const MinisignSignature& sig, const MinisignPublicKey& key) {
  if (!ensure_sodium()) return bad_key("the crypto library cannot start");
  // Covering the signature bytes as well ties the comment to this one signature: a comment taken
  // from another one fails here.
  std::string signed_text(reinterpret_cast<const char*>(sig.signature.data()), 64);
  signed_text += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_text.data()),
                                  signed_text.size(), key.key.data()) != 0)
    return bad_key("the trusted comment does not verify");
  return fm_core::ok();
}

fm_core::Status check_signed_file_name(const MinisignSignature& sig, std::string_view expected) {
  constexpr std::string_view kFileItem = "file:";
  std::string_view items = sig.trusted_comment;
  int named = 0;
  bool matches = false;
  for (;;) {
    const auto tab = items.find('\t');
    const std::string_view item = items.substr(0, tab);
    if (starts_with(item, kFileItem)) {
      ++named;
      // Holds the result of the last file item, so the count is needed too: "file:a\tfile:b" with
      // b expected matches but has named == 2 and fails. No file item at all fails as well.
      matches = item.substr(kFileItem.size()) == expected;
    }
    if (tab == std::string_view::npos) break;
    items.remove_prefix(tab + 1);
  }
  if (named != 1 || !matches) return bad_key("the signed file name does not match the offered version");
  return fm_core::ok();
}

namespace {

fm_core::Status check_over(const unsigned char* data, std::size_t size,
                           const MinisignSignature& sig, const MinisignPublicKey& key) {
  if (crypto_sign_verify_detached(sig.signature.data(), data, size, key.key.data()) != 0)
    return bad_key("the file does not match its signature");
  return verify_trusted_comment(sig, key);
}

}  // namespace

fm_core::Status verify_message(std::string_view message, const MinisignSignature& sig,
                               const MinisignPublicKey& key) {
  if (!ensure_sodium()) return bad_key("the crypto library cannot start");
  if (auto id = check_signer(sig, key); !id) return id;
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  if (!sig.prehashed) return check_over(bytes, message.size(), sig, key);
  // 64 bytes, the hash length minisign signs; verify_file must use the same length.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), bytes, message.size(), nullptr, 0);
  return check_over(hash.data(), hash.size(), sig, key);
}

fm_core::Status verify_file(const std::filesystem::path& file, const MinisignSignature& sig,
                            const MinisignPublicKey& key, std::uint64_t max_bytes) {
  if (!ensure_sodium()) return bad_key("the crypto library cannot start");
  if (auto id = check_signer(sig, key); !id) return id;
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return fm_core::fail("install", "cannot read the download: " + ec.message());
  // Tested before reading, since the branch for signatures without prehash loads the whole file
  // into memory.
  if (size > max_bytes) return bad_key("the file is larger than the signed-file limit");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fm_core::fail("install", "cannot open the download");
  if (!sig.prehashed) {
    std::string whole(static_cast<std::size_t>(size), '\0');
    if (!in.read(whole.data(), static_cast<std::streamsize>(whole.size())))
      return fm_core::fail("install", "cannot read the download");
    return verify_message(whole, sig, key);
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> piece(kPieceBytes);
  std::uint64_t total = 0;
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The last read usually comes up short and sets both eof and fail, yet gcount still gives its
    // bytes, which must be hashed before the loop ends.
    const auto got = static_cast<std::size_t>(in.gcount());
    total += got;
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), got);
  }
  // Tells a normal end from a read error, and refuses a file whose length no longer fits what
  // file_size gave.
  if (!in.eof() || total != size) return fm_core::fail("install", "cannot read the download");
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check_over(hash.data(), hash.size(), sig, key);
}

}  // namespace app_lib::updater
