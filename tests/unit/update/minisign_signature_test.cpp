/*
 * Tests the minisign reader and verifier against files made by real minisign runs through the
 * MinisignKeyPair helper. A publisher key makes the signatures that should verify, and a stranger
 * key makes foreign ones. parse_minisign_public_key and parse_minisign_signature take the base64
 * of a whole file and return either the parsed value or a reason string. verify_minisign returns
 * nullopt when verification succeeds, or one of the fixed refusal texts otherwise. The cases cover
 * both signature algorithms, changed packages, wrong key ids, forged comments and global
 * signatures, key-id text and files that cannot be read.
 */
#include "update/minisign_signature.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "support/minisign_tool.h"

namespace mb {
namespace {

using namespace std::string_view_literals;
using test::base64;
using test::MinisignKeyPair;
using test::MinisignMode;

// Binary, with a NUL inside.
constexpr std::string_view kPackage = "#!/bin/sh\necho 'Meterbloom 0.6.4'\n\x7f\x45LF\x00\x01\xff"sv;
// Without the sv suffix, the string_view would end at the embedded NUL, and this check would catch
// that.
static_assert(kPackage.size() == 41);

// Key pairs take a minisign run each: made once for the whole suite.
class MinisignSignatureTest : public ::testing::Test {
 protected:
  // Both key pairs are static, so every test shares them. TearDownTestSuite resets them once the
  // suite ends.
  static void SetUpTestSuite() {
    publisher_ = std::make_unique<MinisignKeyPair>();
    stranger_ = std::make_unique<MinisignKeyPair>();
  }
  static void TearDownTestSuite() {
    publisher_.reset();
    stranger_.reset();
  }

  // On a parse error, the failure is recorded and std::get then throws bad_variant_access, which
  // ends the test.
  static MinisignPublicKey publisher_key() {
    auto key = parse_minisign_public_key(publisher_->public_key_base64());
    if (auto* error = std::get_if<std::string>(&key)) ADD_FAILURE() << *error;
    return std::get<MinisignPublicKey>(key);
  }

  // Takes the raw signature file and base64-encodes it, since the parser expects base64. On a
  // parse error, it records the failure and returns an empty signature, so the calling test
  // continues and its later checks fail too.
  static MinisignSignature parsed(const std::string& signature_file) {
    auto signature = parse_minisign_signature(base64(signature_file));
    if (auto* error = std::get_if<std::string>(&signature)) {
      ADD_FAILURE() << *error;
      return {};
    }
    return std::get<MinisignSignature>(signature);
  }

  static inline std::unique_ptr<MinisignKeyPair> publisher_;
  static inline std::unique_ptr<MinisignKeyPair> stranger_;
};

struct ModeCase {
  std::string_view name;
  MinisignMode mode;
  bool prehashed;
};

// The two-letter algorithm in the file must set prehashed: ED gives true and Ed gives false.
constexpr ModeCase kModes[] = {
    {"prehashed (ED)", MinisignMode::prehashed, true},
    {"legacy (Ed)", MinisignMode::legacy, false},
};

// In both modes, the key id and the trusted comment must come through parsing unchanged. An empty
// package verifies like any other.
TEST_F(MinisignSignatureTest, ASignatureOfThePublishersKeyOverTheExactBytesVerifies) {
  const MinisignPublicKey key = publisher_key();
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(c.name);
    const MinisignSignature signature = parsed(publisher_->sign(kPackage, c.mode, "release 0.6.4"));
    EXPECT_EQ(signature.prehashed, c.prehashed);
    EXPECT_EQ(signature.key_id, key.key_id);
    EXPECT_EQ(signature.trusted_comment, "release 0.6.4");
    EXPECT_EQ(verify_minisign(key, signature, kPackage), std::nullopt);
    // The empty package is a package like any other.
    EXPECT_EQ(verify_minisign(key, parsed(publisher_->sign("", c.mode)), ""), std::nullopt);
  }
}

TEST_F(MinisignSignatureTest, APackageChangedInOneByteIsRefusedAsCorrupted) {
  const MinisignPublicKey key = publisher_key();
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(c.name);
    const MinisignSignature signature = parsed(publisher_->sign(kPackage, c.mode));
    // Flipping the lowest bit of the first, middle or last byte is refused, and so are a package
    // one byte short and one byte longer.
    for (std::size_t at : {std::size_t{0}, kPackage.size() / 2, kPackage.size() - 1}) {
      std::string tampered(kPackage);
      tampered[at] ^= 0x01;
      EXPECT_EQ(verify_minisign(key, signature, tampered), kPackageMismatchText) << "byte " << at;
    }
    EXPECT_EQ(verify_minisign(key, signature, kPackage.substr(1)), kPackageMismatchText);
    EXPECT_EQ(verify_minisign(key, signature, std::string(kPackage) + "x"), kPackageMismatchText);
  }
}

// The key id is checked first and named in the refusal. Once the id is made to match, the refusal
// comes from the package signature instead, because the bytes were signed with the other key.
TEST_F(MinisignSignatureTest, AnotherKeysSignatureIsRefusedForItsKeyId) {
  const MinisignPublicKey key = publisher_key();
  const MinisignSignature foreign = parsed(stranger_->sign(kPackage));
  ASSERT_NE(foreign.key_id, key.key_id);
  const auto refused = verify_minisign(key, foreign, kPackage);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, std::string(kWrongKeyIdPrefix) + " (key id " + key_id_text(foreign.key_id) +
                          ", expected " + key_id_text(key.key_id) + ")");

  // The same signature made to claim the publisher's key id still fails: the key itself differs.
  MinisignSignature disguised = foreign;
  disguised.key_id = key.key_id;
  EXPECT_EQ(verify_minisign(key, disguised, kPackage), kPackageMismatchText);
}

TEST_F(MinisignSignatureTest, AnAlteredTrustedCommentOrGlobalSignatureIsRefused) {
  const MinisignPublicKey key = publisher_key();
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(c.name);
    const std::string file = publisher_->sign(kPackage, c.mode, "release 0.6.4");

    // Edited in the file text itself, as an attacker would.
    std::string forged_comment = file;
    // 13 is the length of "release 0.6.4". The package signature still holds, so the refusal comes
    // from the global signature.
    forged_comment.replace(forged_comment.find("release 0.6.4"), 13, "release 9.9.9");
    EXPECT_EQ(verify_minisign(key, parsed(forged_comment), kPackage), kGlobalSignatureText);

    MinisignSignature forged_global = parsed(file);
    forged_global.global_signature[10] ^= 0x40;
    EXPECT_EQ(verify_minisign(key, forged_global, kPackage), kGlobalSignatureText);

    // The global signature of another file's signature (same key, same comment) does not fit either.
    MinisignSignature swapped = parsed(file);
    // Same key and same comment, but a different package signature, so that file's global
    // signature does not fit this one.
    swapped.global_signature =
        parsed(publisher_->sign("other bytes", c.mode, "release 0.6.4")).global_signature;
    EXPECT_EQ(verify_minisign(key, swapped, kPackage), kGlobalSignatureText);
  }
}

TEST_F(MinisignSignatureTest, KeyIdsReadAsMinisignPrintsThem) {
  // minisign writes the id into the public key's untrusted comment.
  const std::string file = test::file_bytes(publisher_->public_key_file());
  const std::string_view marker = "minisign public key ";
  const std::size_t at = file.find(marker);
  ASSERT_NE(at, std::string::npos) << file;
  EXPECT_EQ(key_id_text(publisher_key().key_id),
            file.substr(at + marker.size(), file.find('\n', at) - at - marker.size()));
  // As the expected texts show, the bytes are written in reverse order as uppercase hex, leading
  // zeros are dropped, and an empty id gives "0".
  EXPECT_EQ(key_id_text({0x3B, 0x20, 0x5C, 0xB5, 0x6A, 0xC7, 0x92, 0x1D}), "1D92C76AB55C203B");
  // minisign writes no leading zeros.
  EXPECT_EQ(key_id_text({0x40, 0x26, 0xDA, 0xCD, 0x6A, 0x4C, 0xDA, 0x04}), "4DA4C6ACDDA2640");
  EXPECT_EQ(key_id_text({}), "0");
}

// A signature file of the right shape: 74 and 64 zero bytes with the given algorithm.
std::string shaped_signature(std::string_view algorithm) {
  // The parser gets past every shape check, so only the two-letter algorithm decides the result.
  return "untrusted comment: x\n" + base64(std::string(algorithm) + std::string(72, '\0')) +
         "\ntrusted comment: t\n" + base64(std::string(64, '\0')) + "\n";
}

struct UnreadableCase {
  std::string_view name;
  std::string base64_text;
  std::string_view reason;
};

TEST_F(MinisignSignatureTest, SignaturesThatCannotBeReadAreRefusedWithTheReason) {
  const std::string good = publisher_->sign(kPackage);
  // The same file with each \n turned into \r\n.
  const std::string crlf = [&] {
    std::string text;
    for (char ch : good) text += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return text;
  }();
  // Accepted as they are: line breaks of either kind, with or without the last one.
  for (const std::string& ok : {good, crlf, good.substr(0, good.size() - 1)}) {
    EXPECT_TRUE(std::holds_alternative<MinisignSignature>(parse_minisign_signature(base64(ok))));
  }

  // Searching from size() - 2 skips the final newline, so this cut removes the whole last line,
  // the global signature.
  const std::string lines_cut = good.substr(0, good.rfind('\n', good.size() - 2) + 1);
  const std::string sig_line_cut = [&] {
    std::string text = good;
    const std::size_t start = text.find('\n') + 1;
    // Removing four base64 characters keeps the line valid base64 but three bytes too short.
    text.erase(start + 10, 4);
    return text;
  }();
  // Eight base64 characters and the newline are dropped, then the newline is put back, so only the
  // global signature is too short.
  const std::string global_cut = good.substr(0, good.size() - 9) + "\n";
  const std::string base64_text = base64(good);
  const UnreadableCase cases[] = {
      {"empty", "", "not base64"},
      {"not base64", "not*base64!", "not base64"},
      {"base64 cut short", base64_text.substr(0, base64_text.size() - 3), "not base64"},
      {"base64 with a line break", base64_text.substr(0, 40) + "\n" + base64_text.substr(40), "not base64"},
      {"the raw file instead of its base64", good, "not base64"},
      {"last line missing", base64(lines_cut), "not a minisign signature file (truncated?)"},
      {"an extra line", base64(good + "more\n"), "not a minisign signature file (truncated?)"},
      {"signature line cut", base64(sig_line_cut), "the signature line is malformed"},
      {"global signature cut", base64(global_cut), "the global signature is malformed"},
      {"no untrusted comment", base64("comment: x" + good.substr(good.find('\n'))), "no untrusted comment"},
      {"no trusted comment",
       [&] {
         std::string text = good;
         // Searching from offset 5 skips the "trusted comment: " inside the first line's
         // "untrusted comment: ". Removing 8 characters then leaves "comment: " on the third line.
         text.replace(text.find("trusted comment: ", 5), 8, "");
         return base64(text);
       }(),
       "no trusted comment"},
      {"unknown algorithm", base64(shaped_signature("Ex")), "unknown signature algorithm"},
      {"a public key instead", publisher_->public_key_base64(), "not a minisign signature file (truncated?)"},
  };
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse_minisign_signature(c.base64_text);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    // Every reason comes after the same kSignatureUnreadablePrefix.
    EXPECT_EQ(std::get<std::string>(result), std::string(kSignatureUnreadablePrefix) + std::string(c.reason));
  }
  // Both algorithms of the right shape are read.
  EXPECT_TRUE(
      std::get<MinisignSignature>(parse_minisign_signature(base64(shaped_signature("ED")))).prehashed);
  EXPECT_FALSE(
      std::get<MinisignSignature>(parse_minisign_signature(base64(shaped_signature("Ed")))).prehashed);
}

TEST_F(MinisignSignatureTest, PublicKeysAreReadFromTheBase64OfTheWholeFile) {
  const std::string file = test::file_bytes(publisher_->public_key_file());
  // The key line is the second line of the file: 56 base64 characters.
  const std::string key_line = file.substr(file.find('\n') + 1, 56);
  ASSERT_EQ(publisher_->public_key_base64().size(), 152u);

  const std::string raw_other_algorithm = [&] {
    std::string raw(42, '\0');
    raw[0] = 'E';
    raw[1] = 'D';
    return "untrusted comment: k\n" + base64(raw) + "\n";
  }();
  const UnreadableCase cases[] = {
      {"empty", "", "not base64"},
      {"not base64", "RWQ*", "not base64"},
      {"the key line alone", key_line, "not a minisign public-key file"},
      {"no comment", base64(key_line + "\n"), "not a minisign public-key file"},
      {"key line cut", base64(file.substr(0, file.size() - 5) + "\n"), "the key line is not a minisign key"},
      {"another algorithm", base64(raw_other_algorithm), "not an Ed25519 key"},
  };
  // Like signatures, every reason comes after the same kPublicKeyUnreadablePrefix.
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse_minisign_public_key(c.base64_text);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), std::string(kPublicKeyUnreadablePrefix) + std::string(c.reason));
  }
}

}  // namespace
}  // namespace mb
