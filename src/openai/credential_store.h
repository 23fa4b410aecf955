#pragma once
// The operating system's credential store as the OpenAI key flows see it: entries named by a service
// and an account, each holding one secret text. Implementations: the Secret Service on Linux
// (platform/linux/secret_service_store.h) and an in-memory store for tests.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace mb {

// The one entry the application keeps.
inline constexpr std::string_view kCredentialService = "com.meterbloom.app";
inline constexpr std::string_view kOpenAIKeyAccount = "openai_admin_key";

// The Windows Credential Manager keeps at most 2,560 bytes of UTF-16 per secret. Every store enforces
// the same limit so that a key accepted on one platform is accepted on all.
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;

enum class CredentialErrorKind {
  no_entry,      // the store holds nothing under this service and account
  bad_encoding,  // the stored secret, or the one to store, is not valid text
  too_long,      // the secret to store exceeds kMaxSecretUtf16Units; refused before the store is asked
  locked,        // there is an entry, but its store keeps it locked: unlocking was not allowed, or the
                 // user declined to unlock it
  store_failed,  // any other failure: no store reachable, refused, I/O
};

// Whether reading a secret may ask the user to unlock the store it lives in (a keyring locked since the
// login asks for its password). Asking blocks the caller until the user answers.
enum class UnlockPrompt {
  may_ask,  // a locked entry is unlocked first, which may show the user a dialog
  never,    // a locked entry is a `locked` failure; the user is never asked
};

// The key flows treat almost every kind alike: a failed read falls back to the openai_key file, a failed
// store or delete reports `message` to the user. Only `locked` matters on its own: the background refresh
// does not ask again once the user has declined to unlock. The kind also lets tests tell a missing entry
// from a broken store.
struct CredentialError {
  CredentialErrorKind kind = CredentialErrorKind::store_failed;
  std::string message;
  friend bool operator==(const CredentialError&, const CredentialError&) = default;
};

// The text of a missing entry, the same for every store.
inline constexpr std::string_view kNoEntryText = "no entry in the credential store";
// The text of an entry that stays locked, the same for every store.
inline constexpr std::string_view kLockedText = "the credential store is locked";

// Nothing when the secret may be stored; otherwise why not (too_long or bad_encoding).
[[nodiscard]] std::optional<CredentialError> check_secret_to_store(std::string_view secret);

// One (service, account) entry. Entries are cheap handles: opening one does not create anything in
// the store, and an entry may be used from any thread.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;

  // Whether the store holds a secret for this entry, answered without reading the secret and without
  // ever asking the user: a secret that is locked away counts as stored. False when there is none; an
  // error when the store cannot be asked.
  [[nodiscard]] virtual std::variant<bool, CredentialError> is_stored() = 0;

  // The secret as UTF-8 text; no_entry when there is none, bad_encoding when it is not text, locked when
  // it stays locked. Asks the user at most once.
  [[nodiscard]] virtual std::variant<std::string, CredentialError> read_secret(UnlockPrompt prompt) = 0;

  // Stores the secret, replacing an earlier one. Checks check_secret_to_store first, so every store
  // refuses the same secrets with the same texts.
  [[nodiscard]] std::optional<CredentialError> store_secret(std::string_view secret);

  // Removes the entry; no_entry when there was none. A store that keeps the entry locked must be
  // unlocked first, which may ask the user once and waits for the answer; locked when it stays locked.
  [[nodiscard]] virtual std::optional<CredentialError> delete_secret() = 0;

 protected:
  // Stores a secret that has passed check_secret_to_store.
  [[nodiscard]] virtual std::optional<CredentialError> store_checked_secret(std::string_view secret) = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  [[nodiscard]] virtual std::variant<std::unique_ptr<CredentialEntry>, CredentialError> open_entry(
      std::string_view service, std::string_view account) = 0;
};

}  // namespace mb
