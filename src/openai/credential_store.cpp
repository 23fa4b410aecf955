/*
 * Refuses secrets that are not valid UTF-8 or exceed the shared UTF-16 limit; store_secret runs
 * this check first and only then calls the store's own write.
 */
#include "openai/credential_store.h"

#include "json/utf8.h"

namespace mb {

std::optional<CredentialError> check_secret_to_store(std::string_view secret) {
  // No count means invalid UTF-8; a character above U+FFFF counts as two units, so 640 such
  // characters already reach the 1280 limit.
  const std::optional<std::size_t> units = json::utf16_length(secret);
  if (!units) return CredentialError{CredentialErrorKind::bad_encoding, "the key is not valid UTF-8 text"};
  if (*units > kMaxSecretUtf16Units) {
    return CredentialError{CredentialErrorKind::too_long,
                           "the key is too long for the credential store (" + std::to_string(*units) +
                               " UTF-16 code units, at most " + std::to_string(kMaxSecretUtf16Units) + ")"};
  }
  return std::nullopt;
}

std::optional<CredentialError> CredentialEntry::store_secret(std::string_view secret) {
  if (auto refused = check_secret_to_store(secret)) return refused;
  return store_checked_secret(secret);
}

}  // namespace mb
