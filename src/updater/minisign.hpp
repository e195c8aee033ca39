// minisign.hpp — checks a minisign signature of a downloaded update against the configured
// public key, with libsodium's Ed25519 and BLAKE2b. Both signature forms are accepted: the
// default "ED" (the signature covers the file's BLAKE2b-512 hash, read in pieces) and the legacy
// "Ed" (the signature covers the file itself, read whole; only small files are signed so).
// The trusted comment is checked by the second, global signature. Used by the updater plug-in
// before anything of the installed program is touched. Every error text starts with
// "signature: " so that the interface classifies it as a signature failure.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fm_core/common/lib.hpp"

namespace app_lib::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// One signature file (".minisig"): untrusted comment, signature line, trusted comment, global
// signature.
struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 with padding, no blanks; nullopt for anything else.
std::optional<std::string> decode_base64(std::string_view text);

// A public key in the configured form: the base64 text of the two-line key file (a comment line
// and the key line). The key line alone is accepted too.
fm_core::Result<MinisignPublicKey> parse_public_key(std::string_view configured);

// The text of a signature file, as it stands or base64-encoded as a whole (the feed's form).
fm_core::Result<MinisignSignature> parse_signature(std::string_view text);

// Fails unless the signature names the key's id: checked before a download starts, so a
// package signed by another key is never fetched.
fm_core::Status check_signer(const MinisignSignature& signature, const MinisignPublicKey& key);

// Verifies the trusted comment alone (the global signature over the file's signature and the
// comment): it needs no file, so it is checked before a download starts.
fm_core::Status verify_trusted_comment(const MinisignSignature& signature,
                                       const MinisignPublicKey& key);

// The signed file name of a verified trusted comment, as `minisign -S -m <file>` writes it
// ("timestamp:<n>\tfile:<name>\thashed"): the comment's tab-separated items must hold exactly one
// "file:" item, whose value equals `expected` byte for byte. Binds a signature to the release it
// was made for, so a package signed for one version cannot be offered as another.
fm_core::Status check_signed_file_name(const MinisignSignature& signature,
                                       std::string_view expected);

// Verifies `message` (the whole file) against the signature and key: key id, the file's
// signature, then the trusted comment's. ok() only when all three hold.
fm_core::Status verify_message(std::string_view message, const MinisignSignature& signature,
                               const MinisignPublicKey& key);

// The same over a file, read in pieces for the prehashed form. Files larger than `max_bytes`
// are refused without being read.
fm_core::Status verify_file(const std::filesystem::path& file, const MinisignSignature& signature,
                            const MinisignPublicKey& key, std::uint64_t max_bytes);

}  // namespace app_lib::updater
