// updater_signature_test.cpp — the minisign check of update packages: a table of valid and
// damaged signatures made with keys generated in the test, the public key forms, the file check
// over more than one read piece, and one cross-check in both directions against the minisign
// tool itself, so our signer and verifier cannot share a misreading of the format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "support/e2e_process.hpp"
#include "support/update_fixtures.hpp"
#include "updater/minisign.hpp"

namespace app_lib::updater {
namespace {

namespace fs = std::filesystem;
using test_support::MinisignKeys;

// Runs the whole check as one string: "ok", or the text of the first step that refuses. The key is
// parsed before the signature and both before the message is verified, so a test row with one
// defect gets the error text of that step.
std::string verify_text(const std::string& message, const std::string& signature,
                        const std::string& configured_key) {
  auto key = parse_public_key(configured_key);
  if (!key) return key.error().text();
  auto sig = parse_signature(signature);
  if (!sig) return sig.error().text();
  auto ok = verify_message(message, *sig, *key);
  return ok ? "ok" : ok.error().text();
}

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, int index,
                      const std::function<std::string(std::string)>& change) {
  // Only text ended by a newline becomes a line, so anything after the last newline is dropped. An
  // index past the end changes nothing, and the caller would then be testing the undamaged file.
  std::vector<std::string> lines;
  std::string line;
  for (char c : file) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  std::string out;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i)
    out += (i == index ? change(lines[static_cast<std::size_t>(i)])
                       : lines[static_cast<std::size_t>(i)]) +
           "\n";
  return out;
}

// Flips one bit of the decoded bytes at `offset` of a base64 line.
std::string flip_decoded(const std::string& line, std::size_t offset) {
  // The line must be valid base64 and the offset must lie inside the decoded bytes, as neither is
  // checked here. Encoding again keeps the line well formed and of the same length, so the damage
  // is found by the cryptographic check and not by the parser.
  auto raw = decode_base64(line);
  (*raw)[offset] = static_cast<char>((*raw)[offset] ^ 0x01);
  return test_support::base64(*raw);
}

TEST(MinisignSignature, TableOfValidAndDamagedSignatures) {
  const MinisignKeys keys = MinisignKeys::generate();
  const MinisignKeys other = MinisignKeys::generate();
  const std::string message = "package bytes \x01\x02\x03";
  // Most rows reuse or damage this one signature, so a refusal comes from the single change its
  // row makes.
  const std::string good = keys.sign(message, "timestamp:1 file:package.tar.gz");
  const std::string key = keys.configured_key();
  struct Case {
    const char* name;
    std::string message;
    std::string signature;
    std::string key;
    std::string expected;  // "ok" or the start of the error text
  };
  // Several rows also pin the order of the checks. The other key's signature would not verify
  // either, but the key id must be reported first. A flipped signature byte also spoils the
  // trusted comment's signature, which covers it, yet the file mismatch must be the one reported.
  const std::vector<Case> cases = {
      {"prehashed form", message, good, key, "ok"},
      {"legacy form", message, keys.sign(message, "tc", false), key, "ok"},
      {"the whole file base64-encoded, as the feed carries it", message, test_support::base64(good),
       key, "ok"},
      {"Windows line ends", message,
       [&] {
         std::string crlf;
         for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(),
       key, "ok"},
      {"the key line alone as the key", message, good,
       keys.public_key_file().substr(keys.public_key_file().find('\n') + 1, 56), "ok"},
      {"another key's signature (wrong key id)", message, other.sign(message, "tc"), key,
       "signature: signed with another key"},
      {"right key id, wrong key", message,
       [&] {
         // With the key id copied over, the id comparison passes and only the Ed25519 check can
         // tell the two keys apart.
         MinisignKeys impostor = other;
         impostor.key_id = keys.key_id;
         return impostor.sign(message, "tc");
       }(),
       key, "signature: the file does not match"},
      {"a flipped byte in the file", message.substr(0, 3) + "X" + message.substr(4), good, key,
       "signature: the file does not match"},
      {"a flipped byte in the signature", message,
       with_line(good, 1, [](std::string l) { return flip_decoded(l, 20); }), key,
       "signature: the file does not match"},
      {"a changed trusted comment", message,
       with_line(good, 2, [](std::string l) { return l + "x"; }), key,
       "signature: the trusted comment does not verify"},
      {"a flipped byte in the trusted comment's signature", message,
       with_line(good, 3, [](std::string l) { return flip_decoded(l, 5); }), key,
       "signature: the trusted comment does not verify"},
      {"bad base64 in the signature line", message,
       with_line(good, 1, [](std::string l) {
         // An exclamation mark is outside the base64 alphabet and the length stays the same, so
         // the refusal is due to the character alone.
         l[0] = '!';
         return l;
       }), key,
       "signature: the signature line is not base64"},
      {"bad base64 in the trusted comment's signature", message,
       with_line(good, 3, [](std::string l) { return l.substr(1); }), key,
       "signature: the trusted comment's signature is not base64"},
      {"unknown algorithm", message,
       with_line(good, 1,
                 [](std::string l) {
                   // The decoded line starts with a two-byte algorithm id. Changing its second
                   // byte leaves the key id and the signature bytes as they were.
                   auto raw = *decode_base64(l);
                   raw[1] = 'X';
                   return test_support::base64(raw);
                 }),
       key, "signature: unknown signature algorithm"},
      {"a missing line", message, good.substr(0, good.rfind('\n', good.size() - 2) + 1), key,
       "signature: the signature file does not have its four lines"},
      {"bad base64 key", message, good, "not a key", "signature: the public key is not base64"},
      {"a key of the wrong length", message, good, test_support::base64("Ed12345678short"),
       "signature: the public key is not a minisign Ed25519 key"},
  };
  for (const auto& c : cases) {
    // Comparing only as many characters as the row expects lets an error text carry further detail
    // after the fixed start.
    const std::string got = verify_text(c.message, c.signature, c.key);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name << ": " << got;
  }
}

// The trusted comment's tab-separated items must hold exactly one "file:" item naming the
// expected file byte for byte; the comment as `minisign -S -m <file>` writes it passes.
TEST(MinisignSignature, TheSignedFileNameMustBeTheOfferedOne) {
  const std::string expected = "tallowick-0.3.1.tar.gz";
  const std::string refused = "signature: the signed file name does not match the offered version";
  struct Case {
    std::string comment;
    bool passes;
  };
  // Items are split at tabs only. With spaces between them, the comment is a single item starting
  // with "timestamp:", so it holds no file item. A trailing space or a capital letter makes a
  // different name, and naming the right file twice is refused as well.
  const Case cases[] = {
      {"timestamp:1797436800\tfile:tallowick-0.3.1.tar.gz\thashed", true},
      {"file:tallowick-0.3.1.tar.gz", true},
      {"hashed\tfile:tallowick-0.3.1.tar.gz\t", true},
      {"timestamp:1\tfile:tallowick-0.2.0.tar.gz\thashed", false},
      {"timestamp:1\tfile:tallowick-0.3.1.tar.gz\tfile:tallowick-0.3.1.tar.gz", false},
      {"timestamp:1\tfile:tallowick-0.2.0.tar.gz\tfile:tallowick-0.3.1.tar.gz", false},
      {"timestamp:1 file:tallowick-0.3.1.tar.gz hashed", false},
      {"file:tallowick-0.3.1.tar.gz ", false},
      {"file:Tallowick-0.3.1.tar.gz", false},
      {"xfile:tallowick-0.3.1.tar.gz", false},
      {"file:", false},
      {"tc", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Only the trusted comment is filled in: the name check is separate from the cryptographic one
    // and does not vouch for the comment's signature.
    MinisignSignature sig;
    sig.trusted_comment = c.comment;
    const auto checked = check_signed_file_name(sig, expected);
    EXPECT_EQ(checked.has_value(), c.passes) << c.comment;
    if (!checked) {
      EXPECT_EQ(checked.error().text(), refused) << c.comment;
    }
  }
}

TEST(MinisignSignature, FileCheckReadsInPiecesAndRefusesOverTheLimit) {
  test_support::TempFolder dir("minisign");
  const MinisignKeys keys = MinisignKeys::generate();
  // 200,000 bytes make three full 64 KiB pieces and a last one of 3,392 bytes, so both full and
  // partial reads happen.
  std::string content(200'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  const fs::path file = dir.path() / "package";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read. Binary mode matters because the content includes newline and zero bytes.
  std::ofstream(file, std::ios::binary) << content;
  const auto key = *parse_public_key(keys.configured_key());
  for (bool prehashed : {true, false}) {
    const auto sig = *parse_signature(keys.sign(content, "tc", prehashed));
    // The limit is inclusive: a file of exactly that many bytes passes, and a limit one byte lower
    // refuses it.
    EXPECT_TRUE(verify_file(file, sig, key, content.size())) << prehashed;
    auto over = verify_file(file, sig, key, content.size() - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "signature: the file is larger than the signed-file limit");
  }
  content[150'000] ^= 1;  // in the third 64 KiB piece
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  EXPECT_FALSE(verify_file(file, *parse_signature(keys.sign(std::string(200'000, 'a'), "tc")), key,
                           content.size()));
}

// Callers compare the result with 0 only, since on POSIX it is a wait status and not the plain
// exit code.
int run(const std::string& command) { return std::system(command.c_str()); }

TEST(MinisignSignature, AgreesWithTheMinisignTool) {
  ASSERT_EQ(run("command -v minisign >/dev/null"), 0) << "minisign is not installed";
  test_support::TempFolder dir("minisign-tool");
  const fs::path d = dir.path();
  // The opening quote stays open here and each command closes it, giving cd '<dir>/' && ... in the
  // shell. Every command needs its own cd because each call starts a new shell. A folder path with
  // a single quote in it would break the command.
  std::string q = "'";  // built in steps: GCC 12 misreads "literal" + string here
  q += d.string();
  q += "/";
  std::ofstream(d / "package", std::ios::binary) << std::string(100'000, 'p') << "end";
  const std::string content = test_support::read_file(d / "package");
  // -W makes a key without a password; otherwise the tool would prompt for one and the test would
  // wait for input.
  ASSERT_EQ(run("cd " + q + "' && minisign -G -W -p tool.pub -s tool.key >/dev/null"), 0);
  ASSERT_EQ(run("cd " + q +
                "' && minisign -S -s tool.key -m package -x ed.minisig "
                "-t 'prehashed by the tool' >/dev/null"),
            0);
  ASSERT_EQ(run("cd " + q +
                "' && minisign -S -l -s tool.key -m package -x legacy.minisig "
                ">/dev/null"),
            0);
  // The whole public key file is encoded, comment line included. With a sixteen-digit key id it
  // has 113 bytes: 56 for the comment line, 56 key characters and a final newline. These encode to
  // 38 groups of four, which is 152 characters.
  const std::string tool_key = test_support::base64(test_support::read_file(d / "tool.pub"));
  // minisign writes the key id in its comment without leading zeros, so one key in sixteen or so
  // has a shorter file: 152 characters at most.
  EXPECT_LE(tool_key.size(), 152u);
  for (const char* sig : {"ed.minisig", "legacy.minisig"})
    EXPECT_EQ(verify_text(content, test_support::read_file(d / sig), tool_key), "ok") << sig;

  // And the other way: our signer's files pass the tool, in both forms.
  const MinisignKeys keys = MinisignKeys::generate();
  std::ofstream(d / "ours.pub") << keys.public_key_file();
  for (bool prehashed : {true, false}) {
    // The stream closes at the end of the statement, so the tool sees the complete file, and each
    // round replaces the signature of the one before.
    std::ofstream(d / "ours.minisig", std::ios::trunc) << keys.sign(content, "ours", prehashed);
    EXPECT_EQ(run("cd " + q + "' && minisign -V -q -p ours.pub -m package -x ours.minisig"), 0)
        << prehashed;
  }
}

}  // namespace
}  // namespace app_lib::updater
