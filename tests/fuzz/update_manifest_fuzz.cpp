// Feeds arbitrary bytes to the release manifest reader and to the minisign readers. Whatever the
// manifest reader accepts must hold an https package address, a signature text and a version that
// reads back the same; whatever the signature reader accepts must verify against a fixed key without
// fault (and, being made up, fail).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/endpoints.h"
#include "update/minisign_signature.h"
#include "update/update_manifest.h"

namespace {

void check_manifest(std::string_view text, std::string_view platform) {
  const auto read = mb::read_release_manifest(text, platform);
  const auto* manifest = std::get_if<mb::ReleaseManifest>(&read);
  if (!manifest) {
    if (std::get<std::string>(read).empty()) std::abort();
    return;
  }
  if (!mb::net::is_https_url(manifest->url) || manifest->signature.empty()) std::abort();
  const auto again = mb::parse_semver(mb::to_string(manifest->version));
  if (!again || mb::compare_semver(*again, manifest->version) != 0 ||
      again->build != manifest->version.build) {
    std::abort();
  }
  if (manifest->pub_date && !mb::is_rfc3339_date_time(*manifest->pub_date)) std::abort();
}

void check_signature(const std::variant<mb::MinisignSignature, std::string>& parsed, std::string_view bytes) {
  const auto* signature = std::get_if<mb::MinisignSignature>(&parsed);
  if (!signature) return;
  if (signature->trusted_comment.find('\n') != std::string::npos) std::abort();
  // An all-zero key with the signature's own id: the checks run to the end and must refuse.
  mb::MinisignPublicKey key;
  key.key_id = signature->key_id;
  if (!mb::verify_minisign(key, *signature, bytes)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_manifest(text, mb::kPlatformLinuxX86_64);
  check_manifest(text, mb::kPlatformLinuxAarch64);
  check_signature(mb::parse_minisign_signature(text), text);
  check_signature(mb::parse_minisign_signature_file(text), text);
  (void)mb::parse_minisign_public_key(text);
  return 0;
}
