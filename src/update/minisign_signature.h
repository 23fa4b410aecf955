#pragma once
// Minisign public keys and signatures, and the check of a file against them, as the updater needs it:
// the publisher signs each release with `minisign -S`, the program carries the public key, and a
// downloaded package is accepted only when its signature verifies (libsodium's Ed25519 and BLAKE2b).
//
// A public-key file is two lines: "untrusted comment: …" and the base64 of 42 bytes (the algorithm
// "Ed", an 8-byte key id, the 32-byte Ed25519 key). A signature file is four lines: "untrusted
// comment: …", the base64 of 74 bytes (the algorithm, the signer's key id, the 64-byte signature of the
// file), "trusted comment: …", and the base64 of the 64-byte global signature over the file's
// signature followed by the trusted comment's text. The algorithm "Ed" signs the file itself, "ED"
// its BLAKE2b-512 hash (minisign's default since 0.10).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace mb {

inline constexpr std::string_view kMinisignLegacyAlgorithm = "Ed";
inline constexpr std::string_view kMinisignPrehashedAlgorithm = "ED";
inline constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment: ";
inline constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

// The refusal texts. Each one says why the package was refused; none of them names a file.
inline constexpr std::string_view kPublicKeyUnreadablePrefix = "the update public key cannot be read: ";
inline constexpr std::string_view kSignatureUnreadablePrefix = "the update's signature cannot be read: ";
// "… (key id <signature's>, expected <publisher's>)" follows.
inline constexpr std::string_view kWrongKeyIdPrefix =
    "the update is not signed by the publisher's key: wrong key id";
inline constexpr std::string_view kPackageMismatchText =
    "the update package does not match its signature: it is corrupted or was not signed by the "
    "publisher's key";
inline constexpr std::string_view kGlobalSignatureText =
    "the update's signature does not verify: its trusted comment or signature was altered";

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the file's BLAKE2b-512 hash
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// A public key given as the base64 text of a whole public-key file (the form the configuration holds),
// or the refusal text.
[[nodiscard]] std::variant<MinisignPublicKey, std::string> parse_minisign_public_key(
    std::string_view base64_file);

// A signature given as the base64 text of a whole signature file (the form a release manifest holds),
// or the refusal text.
[[nodiscard]] std::variant<MinisignSignature, std::string> parse_minisign_signature(
    std::string_view base64_file);
// The same for the file's own text.
[[nodiscard]] std::variant<MinisignSignature, std::string> parse_minisign_signature_file(
    std::string_view file);

// Nothing when `signature` was made by `key` over exactly `bytes` and its trusted comment is the
// signed one; otherwise the refusal text: the key id first, then the file's signature, then the
// global signature.
std::optional<std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                           std::string_view bytes);

// A key id as minisign prints it: the id read as a little-endian number, in upper-case hex without
// leading zeros.
std::string key_id_text(const MinisignKeyId& id);

}  // namespace mb
