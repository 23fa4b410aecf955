// Runs against a real Secret Service. scripts/test provides one (scripts/with-keyring starts a
// throw-away gnome-keyring on a private session bus); without any session bus the test is skipped.
#include "platform/linux/secret_service_store.h"
#include "support/raw_secret_item.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

namespace mb {
namespace {

// A test account of its own, so a run on a developer's desktop session never touches the real key.
std::string test_account() {
  return "openai_admin_key.test-" + std::to_string(::getpid());
}

struct GObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ItemInfo {
  std::string label;
  std::string path;
  std::string service;
  std::string account;
};

// Finds the items with the test attributes by asking the Secret Service directly, past our store.
std::vector<ItemInfo> find_items(const std::string& account) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(kCredentialService.data()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GError* error = nullptr;
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);

  std::vector<ItemInfo> found;
  for (GList* node = items; node; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    gchar* label = secret_item_get_label(item);
    GHashTable* item_attributes = secret_item_get_attributes(item);
    const auto attribute = [&](const char* name) {
      const auto* value = static_cast<const char*>(g_hash_table_lookup(item_attributes, name));
      return std::string(value ? value : "");
    };
    found.push_back({label ? label : "", g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)),
                     attribute("service"), attribute("account")});
    g_hash_table_unref(item_attributes);
    g_free(label);
  }
  g_list_free_full(items, g_object_unref);
  return found;
}

std::string default_collection_path() {
  GError* error = nullptr;
  GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
  GObjectPtr<SecretCollection> collection(
      service ? secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                 SECRET_COLLECTION_NONE, nullptr, &error)
              : nullptr);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  return collection ? g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())) : "";
}

CredentialErrorKind error_kind(const std::variant<std::string, CredentialError>& read) {
  EXPECT_TRUE(std::holds_alternative<CredentialError>(read));
  return std::holds_alternative<CredentialError>(read) ? std::get<CredentialError>(read).kind
                                                       : CredentialErrorKind::store_failed;
}

class SecretServiceStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session bus";
  }
  // Leaves no test item behind, whatever failed. libsecret's shared connection stays open, as in the
  // application: releasing it with secret_service_disconnect() makes GDBus drop a few bytes that the
  // leak checker reports.
  void TearDown() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    if (auto opened = store_.open_entry(kCredentialService, account_);
        std::holds_alternative<std::unique_ptr<CredentialEntry>>(opened)) {
      (void)std::get<std::unique_ptr<CredentialEntry>>(opened)->delete_secret();
    }
  }

  SecretServiceStore store_;
  const std::string account_ = test_account();
};

TEST_F(SecretServiceStoreTest, StoreReadReplaceDeleteInTheDefaultCollection) {
  auto opened = store_.open_entry(kCredentialService, account_);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CredentialEntry>>(opened))
      << std::get<CredentialError>(opened).message;
  CredentialEntry& entry = *std::get<std::unique_ptr<CredentialEntry>>(opened);

  EXPECT_EQ(error_kind(entry.read_secret(UnlockPrompt::may_ask)), CredentialErrorKind::no_entry);
  EXPECT_EQ(std::get<bool>(entry.is_stored()), false);

  ASSERT_EQ(entry.store_secret("sk-admin-first"), std::nullopt);
  const auto first = entry.read_secret(UnlockPrompt::may_ask);
  ASSERT_TRUE(std::holds_alternative<std::string>(first)) << std::get<CredentialError>(first).message;
  EXPECT_EQ(std::get<std::string>(first), "sk-admin-first");
  // An unlocked keyring hands the secret out without being asked to unlock.
  EXPECT_EQ(std::get<bool>(entry.is_stored()), true);
  EXPECT_EQ(std::get<std::string>(entry.read_secret(UnlockPrompt::never)), "sk-admin-first");

  std::vector<ItemInfo> items = find_items(account_);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, secret_item_label(kCredentialService, account_));
  EXPECT_EQ(items[0].service, kCredentialService);
  EXPECT_EQ(items[0].account, account_);
  const std::string collection = default_collection_path();
  ASSERT_FALSE(collection.empty());
  EXPECT_EQ(items[0].path.rfind(collection + "/", 0), 0u) << items[0].path << " not in " << collection;

  // Replacing keeps one item; the explicit length keeps an embedded NUL and what follows it.
  const std::string second("sk-admin-\0second \u20AC\U0001F511", 24);
  ASSERT_EQ(entry.store_secret(second), std::nullopt);
  EXPECT_EQ(std::get<std::string>(entry.read_secret(UnlockPrompt::may_ask)), second);
  EXPECT_EQ(find_items(account_).size(), 1u);

  EXPECT_EQ(entry.delete_secret(), std::nullopt);
  EXPECT_EQ(error_kind(entry.read_secret(UnlockPrompt::may_ask)), CredentialErrorKind::no_entry);
  EXPECT_EQ(std::get<bool>(entry.is_stored()), false);
  const std::optional<CredentialError> again = entry.delete_secret();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, CredentialErrorKind::no_entry);
  EXPECT_TRUE(find_items(account_).empty());
}

TEST_F(SecretServiceStoreTest, SecretThatIsNotUtf8IsADecodingFailure) {
  test::store_raw_secret_item(account_, "sk-\xFF\xFE");
  auto opened = store_.open_entry(kCredentialService, account_);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CredentialEntry>>(opened));
  EXPECT_EQ(
      error_kind(std::get<std::unique_ptr<CredentialEntry>>(opened)->read_secret(UnlockPrompt::may_ask)),
      CredentialErrorKind::bad_encoding);
}

// An item another program made with the same two attributes (secret-tool store service ... account ...)
// serves as the key until one is stored here; from then on the stored key counts, and a delete removes
// both.
TEST_F(SecretServiceStoreTest, AKeyStoredHereBeatsAnItemOfAnotherProgram) {
  test::store_raw_secret_item(account_, "sk-admin-raw");
  auto opened = store_.open_entry(kCredentialService, account_);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CredentialEntry>>(opened));
  CredentialEntry& entry = *std::get<std::unique_ptr<CredentialEntry>>(opened);
  EXPECT_EQ(std::get<std::string>(entry.read_secret(UnlockPrompt::may_ask)), "sk-admin-raw");

  ASSERT_EQ(entry.store_secret("sk-admin-new"), std::nullopt);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(std::get<std::string>(entry.read_secret(UnlockPrompt::may_ask)), "sk-admin-new");
  ASSERT_EQ(entry.store_secret("sk-admin-newer"), std::nullopt);
  EXPECT_EQ(std::get<std::string>(entry.read_secret(UnlockPrompt::may_ask)), "sk-admin-newer");

  EXPECT_EQ(entry.delete_secret(), std::nullopt);
  EXPECT_TRUE(find_items(account_).empty());
  EXPECT_EQ(error_kind(entry.read_secret(UnlockPrompt::may_ask)), CredentialErrorKind::no_entry);
}

TEST(SecretServiceStore, RefusesEntriesThatCannotBeNamedInAttributes) {
  SecretServiceStore store;
  for (const std::string_view account : {std::string_view(""), std::string_view("a\0b", 3)}) {
    auto opened = store.open_entry(kCredentialService, account);
    ASSERT_TRUE(std::holds_alternative<CredentialError>(opened));
    EXPECT_EQ(std::get<CredentialError>(opened).kind, CredentialErrorKind::store_failed);
  }
}

}  // namespace
}  // namespace mb
