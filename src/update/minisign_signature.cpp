/*
 * Parses minisign public-key and signature files and verifies a byte string against them with
 * libsodium. Each parser decodes strict base64, splits the text into lines, checks the line count
 * and comment prefixes, decodes the binary line and copies fixed-size fields into the header's
 * structs, returning a refusal text on the first failure. parse_minisign_signature removes the
 * outer base64 and hands the file text to parse_minisign_signature_file. verify_minisign then
 * checks the key id, the Ed25519 signature over the bytes or over their BLAKE2b-512 hash, and the
 * global signature over signature plus trusted comment, in that order.
 */
#include "update/minisign_signature.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <vector>

namespace mb {
namespace {

// The two algorithm bytes lead both blobs: 2 + 8 + 32 gives the 42-byte key line, 2 + 8 + 64 the
// 74-byte signature line.
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kPublicKeyBytes = kAlgorithmBytes + 8 + 32;
constexpr std::size_t kSignatureBytes = kAlgorithmBytes + 8 + 64;

// Strict standard base64 with padding and nothing else in it; nothing when the text is not exactly
// the encoding of some bytes. `limit` bounds the result so that a huge text allocates nothing.
std::optional<std::string> decode_base64(std::string_view text, std::size_t limit) {
  // Refuses before allocating: every 4 characters decode to at most 3 bytes, so the 100 characters
  // of a 74-byte signature line give 75, within 74 + 2; the two extra bytes allow for padding.
  if (text.empty() || text.size() / 4 * 3 > limit + 2) return std::nullopt;
  // The buffer holds the largest possible decoding plus three bytes, for text whose length is not
  // a multiple of 4.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // end must reach the last character, so text that decodes only partway is refused; the length
  // test then holds the real result to `limit`.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length > limit) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The file's lines without their line breaks ("\n" or "\r\n"). A last line break ends the last line
// and starts no new one.
std::vector<std::string_view> split_lines(std::string_view file) {
  std::vector<std::string_view> lines;
  while (!file.empty()) {
    const std::size_t end = file.find('\n');
    std::string_view line = file.substr(0, end);
    // Example: a, CR LF, b, LF gives the lines a and b; two LFs in a row keep an empty line, which
    // changes the count the parsers check.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    file.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
  // of throwing.
  return text.substr(0, prefix.size()) == prefix;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

std::string key_unreadable(std::string_view reason) {
  return std::string(kPublicKeyUnreadablePrefix) + std::string(reason);
}

std::string signature_unreadable(std::string_view reason) {
  return std::string(kSignatureUnreadablePrefix) + std::string(reason);
}

bool verify_detached(const std::array<std::uint8_t, 64>& signature, std::string_view message,
                     const std::array<std::uint8_t, 32>& key) {
  // True only when libsodium returns 0, that is when the signature is valid for this message and
  // key.
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

}  // namespace

std::variant<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_file) {
  const auto file = decode_base64(base64_file, 4096);
  if (!file) return key_unreadable("not base64");
  const auto lines = split_lines(*file);
  // Exactly two lines; a final line break is allowed because split_lines adds no empty line for
  // it.
  if (lines.size() != 2 || !starts_with(lines[0], kUntrustedCommentPrefix)) {
    return key_unreadable("not a minisign public-key file");
  }
  const auto raw = decode_base64(lines[1], kPublicKeyBytes);
  if (!raw || raw->size() != kPublicKeyBytes) return key_unreadable("the key line is not a minisign key");
  // Only "Ed" keys are accepted; the same 32 key bytes are used for both signature algorithms in
  // verify_minisign.
  if (raw->substr(0, kAlgorithmBytes) != kMinisignLegacyAlgorithm) {
    return key_unreadable("not an Ed25519 key");
  }
  MinisignPublicKey key;
  copy_bytes(key.key_id, raw->substr(kAlgorithmBytes, 8));
  copy_bytes(key.key, raw->substr(kAlgorithmBytes + 8, 32));
  return key;
}

std::variant<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64_file) {
  // A signature file is a few hundred bytes; the trusted comment makes the rest.
  const auto file = decode_base64(base64_file, 65536);
  if (!file) return signature_unreadable("not base64");
  return parse_minisign_signature_file(*file);
}

std::variant<MinisignSignature, std::string> parse_minisign_signature_file(std::string_view file) {
  const auto lines = split_lines(file);
  // Exactly four lines, checked in order: untrusted comment, signature blob, trusted comment,
  // global signature.
  if (lines.size() != 4) return signature_unreadable("not a minisign signature file (truncated?)");
  if (!starts_with(lines[0], kUntrustedCommentPrefix)) return signature_unreadable("no untrusted comment");
  const auto raw = decode_base64(lines[1], kSignatureBytes);
  if (!raw || raw->size() != kSignatureBytes) return signature_unreadable("the signature line is malformed");
  if (!starts_with(lines[2], kTrustedCommentPrefix)) return signature_unreadable("no trusted comment");
  const auto global = decode_base64(lines[3], 64);
  if (!global || global->size() != 64) return signature_unreadable("the global signature is malformed");

  MinisignSignature signature;
  const std::string_view algorithm = std::string_view(*raw).substr(0, kAlgorithmBytes);
  // "ED" marks a signature over the hash and "Ed" one over the bytes themselves; any other pair is
  // refused, but only after all four lines have been decoded.
  if (algorithm == kMinisignPrehashedAlgorithm) {
    signature.prehashed = true;
  } else if (algorithm != kMinisignLegacyAlgorithm) {
    return signature_unreadable("unknown signature algorithm");
  }
  copy_bytes(signature.key_id, raw->substr(kAlgorithmBytes, 8));
  copy_bytes(signature.signature, raw->substr(kAlgorithmBytes + 8, 64));
  // Everything after the prefix is kept, spaces included, since the global signature covers
  // exactly this text.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  copy_bytes(signature.global_signature, *global);
  return signature;
}

std::optional<std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                           std::string_view bytes) {
  // sodium_init may be called repeatedly; it returns a negative value only when libsodium cannot
  // initialise.
  if (sodium_init() < 0) return std::string("the signature check could not start (libsodium)");
  // The key id is compared first, so a package signed with another key gets a message naming both
  // ids instead of a bare mismatch.
  if (signature.key_id != key.key_id) {
    return std::string(kWrongKeyIdPrefix) + " (key id " + key_id_text(signature.key_id) + ", expected " +
           key_id_text(key.key_id) + ")";
  }
  bool file_ok = false;
  if (signature.prehashed) {
    // crypto_generichash with BYTES_MAX and no key computes the 64-byte BLAKE2b-512 hash that "ED"
    // signatures sign.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
    file_ok =
        verify_detached(signature.signature,
                        std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()), key.key);
  } else {
    file_ok = verify_detached(signature.signature, bytes, key.key);
  }
  if (!file_ok) return std::string(kPackageMismatchText);

  // The global signature covers the 64 raw signature bytes followed by the trusted comment text,
  // so altering either breaks it.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (!verify_detached(signature.global_signature, signed_comment, key.key)) {
    return std::string(kGlobalSignatureText);
  }
  return std::nullopt;
}

std::string key_id_text(const MinisignKeyId& id) {
  std::uint64_t value = 0;
  // Reads from the last byte down, so id[7] is most significant: bytes 01 00 00 00 00 00 00 00
  // give the value 1 and the text "1".
  for (auto it = id.rbegin(); it != id.rend(); ++it) value = value << 8 | *it;
  char digits[16];
  // Sixteen characters hold any 64-bit value in hex, so to_chars cannot run out of room.
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value, 16).ptr;
  std::string text(digits, end);
  // to_chars writes lower-case letters; only those are shifted, and digits stay as they are.
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c >= 'a' ? c - 'a' + 'A' : c; });
  return text;
}

}  // namespace mb
