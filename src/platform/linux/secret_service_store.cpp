#include "platform/linux/secret_service_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "json/utf8.h"

namespace mb {
namespace {

struct GErrorFree {
  void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
struct SecretValueUnref {
  // The value's bytes live in libsecret's locked memory, which is wiped when released.
  void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
struct ItemListFree {
  void operator()(GList* items) const noexcept { g_list_free_full(items, g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Items stored here carry the schema's name as the attribute "xdg:schema" besides "service" and
// "account". Another program may keep an item with just the two (secret-tool store service ...
// account ...). A store replaces every item whose attributes include all of the stored item's (GNOME
// Keyring): ours leaves such a foreign item in place, while a foreign item stored after ours replaces it.
// Reads therefore take our own item first and a foreign one only when there is none; a delete removes
// both.
//
// A locked keyring (usual after an automatic login) asks the user for its password before it hands out a
// secret, and before it deletes an item. Only a read that may ask and a delete unlock; everything else
// searches without unlocking, which lists locked items as well and never shows a dialog.
constexpr const char* kSchemaName = "com.meterbloom.app.Credential";

SecretSchema make_schema(SecretSchemaFlags flags) {
  SecretSchema schema{};
  schema.name = kSchemaName;
  schema.flags = flags;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

// Matches the items stored here only.
const SecretSchema* own_schema() {
  static const SecretSchema schema = make_schema(SECRET_SCHEMA_NONE);
  return &schema;
}

// Matches every item with the two attributes, whoever stored it.
const SecretSchema* any_schema() {
  static const SecretSchema schema = make_schema(SECRET_SCHEMA_DONT_MATCH_NAME);
  return &schema;
}

CredentialError failure(const ErrorPtr& error, std::string_view fallback) {
  std::string message = error && error->message && *error->message ? error->message : std::string(fallback);
  return {CredentialErrorKind::store_failed, std::move(message)};
}

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  std::variant<bool, CredentialError> is_stored() override {
    ItemListPtr items;
    if (auto error = search(any_schema(), SECRET_SEARCH_NONE, items)) {
      return failure(error, "the Secret Service could not be searched");
    }
    return items != nullptr;
  }

  std::variant<std::string, CredentialError> read_secret(UnlockPrompt prompt) override {
    // Our own items first, told apart by the service itself: the attributes of an item found locked are
    // hashed in a keyring loaded from disk, and an unlock does not refresh those of the items already
    // found, so the schema name cannot be read off them. Each search asks to unlock only what it found,
    // and the second runs only when the first found nothing (and so had nothing to unlock): the user
    // sees at most one dialog.
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS;
    if (prompt == UnlockPrompt::may_ask) flags |= SECRET_SEARCH_UNLOCK;
    ItemListPtr items;
    for (const SecretSchema* schema : {own_schema(), any_schema()}) {
      if (auto error = search(schema, static_cast<SecretSearchFlags>(flags), items)) {
        return failure(error, "the Secret Service could not read the key");
      }
      if (items) break;
    }
    // The Secret Service lists unlocked items before locked ones.
    auto* item = items ? static_cast<SecretItem*>(items->data) : nullptr;
    if (!item) return CredentialError{CredentialErrorKind::no_entry, std::string(kNoEntryText)};
    // Declining to unlock fails neither the search nor the unlock: the item just stays locked.
    const ValuePtr value(secret_item_get_secret(item));
    if (!value) {
      if (secret_item_get_locked(item))
        return CredentialError{CredentialErrorKind::locked, std::string(kLockedText)};
      return failure(nullptr, "the Secret Service could not read the key");
    }

    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    const std::string_view text(bytes ? bytes : "", bytes ? length : 0);
    if (!json::valid_utf8(text)) {
      return CredentialError{CredentialErrorKind::bad_encoding, "the stored key is not valid UTF-8 text"};
    }
    return std::string(text);
  }

  std::optional<CredentialError> delete_secret() override {
    // libsecret's clear passes over locked items. So the items are listed, locked ones included, the
    // locked ones unlocked with one request (one dialog for a collection), and only then deleted: a
    // user who declines keeps every item.
    ItemListPtr items;
    if (auto error = search(any_schema(), SECRET_SEARCH_ALL, items)) {
      return failure(error, "the Secret Service could not be searched");
    }
    if (!items) return CredentialError{CredentialErrorKind::no_entry, std::string(kNoEntryText)};
    if (auto refused = unlock_locked(items.get())) return refused;
    for (GList* item = items.get(); item; item = item->next) {
      GError* raw_error = nullptr;
      secret_item_delete_sync(static_cast<SecretItem*>(item->data), nullptr, &raw_error);
      const ErrorPtr error(raw_error);
      if (error && g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
        return CredentialError{CredentialErrorKind::locked, std::string(kLockedText)};
      }
      if (error && !g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) {
        return failure(error, "the Secret Service could not delete the key");
      }
    }
    return std::nullopt;
  }

 protected:
  std::optional<CredentialError> store_checked_secret(std::string_view secret) override {
    const AttributesPtr attributes = make_attributes();
    // An explicit length keeps a key with an embedded NUL whole instead of cutting it short.
    const ValuePtr value(secret_value_new(secret.empty() ? "" : secret.data(),
                                          static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = secret_item_label(service_, account_);
    GError* raw_error = nullptr;
    const gboolean stored =
        secret_service_store_sync(nullptr, own_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value.get(), nullptr, &raw_error);
    const ErrorPtr error(raw_error);
    if (error || !stored) return failure(error, "the Secret Service could not store the key");
    return std::nullopt;
  }

 private:
  // The items with the entry's service and account that the schema matches.
  ErrorPtr search(const SecretSchema* schema, SecretSearchFlags flags, ItemListPtr& items) const {
    const AttributesPtr attributes = make_attributes();
    GError* raw_error = nullptr;
    items.reset(secret_service_search_sync(nullptr, schema, attributes.get(), flags, nullptr, &raw_error));
    return ErrorPtr(raw_error);
  }

  // Unlocks the locked items of the list with one request; locked when one of them stays locked.
  static std::optional<CredentialError> unlock_locked(GList* items) {
    GList* locked = nullptr;
    for (GList* item = items; item; item = item->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(item->data)))
        locked = g_list_prepend(locked, item->data);
    }
    if (!locked) return std::nullopt;
    const guint wanted = g_list_length(locked);
    GError* raw_error = nullptr;
    // Declining fails neither the request nor its answer: fewer items come back unlocked.
    const gint unlocked = secret_service_unlock_sync(nullptr, locked, nullptr, nullptr, &raw_error);
    g_list_free(locked);
    const ErrorPtr error(raw_error);
    if (error) return failure(error, "the Secret Service could not unlock the key");
    if (unlocked < 0 || static_cast<guint>(unlocked) < wanted) {
      return CredentialError{CredentialErrorKind::locked, std::string(kLockedText)};
    }
    return std::nullopt;
  }

  AttributesPtr make_attributes() const {
    AttributesPtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(service_.c_str()));
    g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(account_.c_str()));
    return attributes;
  }

  std::string service_;
  std::string account_;
};

}  // namespace

std::string secret_item_label(std::string_view service, std::string_view account) {
  if (service == kCredentialService && account == kOpenAIKeyAccount) return std::string(kOpenAIKeyLabel);
  return "Meterbloom " + std::string(service) + " " + std::string(account);
}

std::variant<std::unique_ptr<CredentialEntry>, CredentialError> SecretServiceStore::open_entry(
    std::string_view service, std::string_view account) {
  // Attribute values are C strings: an empty or NUL-holding name could not be matched back.
  const auto usable = [](std::string_view name) {
    return !name.empty() && name.find('\0') == std::string_view::npos && json::valid_utf8(name);
  };
  if (!usable(service) || !usable(account)) {
    return CredentialError{CredentialErrorKind::store_failed,
                           "the credential entry needs a non-empty service and account"};
  }
  return std::make_unique<SecretServiceEntry>(std::string(service), std::string(account));
}

}  // namespace mb
