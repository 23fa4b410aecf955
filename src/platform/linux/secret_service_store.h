#pragma once
// The credential store on Linux: the freedesktop Secret Service (GNOME Keyring, KWallet, KeePassXC)
// through libsecret. Items carry the attributes "service" and "account" and live in the default
// collection. Every call waits on D-Bus. Only is_stored() and a read that never asks return without the
// user: a read that may ask, a store into a locked collection and a delete of a locked item wait on an
// unlock dialog for as long as the user leaves it open, so they belong on a worker thread, not the GTK
// main loop.
#include <string>
#include <string_view>

#include "openai/credential_store.h"

namespace mb {

// The label a Secret Service item shows in a keyring manager such as Seahorse.
inline constexpr std::string_view kOpenAIKeyLabel = "Meterbloom OpenAI admin key";

// The label of the item of an entry: kOpenAIKeyLabel for the OpenAI key, "Meterbloom <service>
// <account>" for any other.
std::string secret_item_label(std::string_view service, std::string_view account);

class SecretServiceStore final : public CredentialStore {
 public:
  // Opening builds a handle only; the Secret Service is first contacted by read, store or delete.
  // Fails (store_failed) only for an empty service or account, or one holding a NUL character.
  std::variant<std::unique_ptr<CredentialEntry>, CredentialError> open_entry(
      std::string_view service, std::string_view account) override;
};

}  // namespace mb
