// Removing the OpenAI key from a locked GNOME Keyring, with a user who answers the unlock dialog. gcr's
// mock prompter plays the system prompter (gnome-keyring asks the one GNOME_KEYRING_TEST_PROMPTER
// names): each answer a test queues is used by one dialog, and a dialog that nobody expected is counted
// (gcr reports it as a critical message and cancels it). So one queued answer used, and nothing
// unexpected, is exactly one dialog.
#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr-base.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/app_services.h"
#include "app/commands.h"
#include "openai/key_flows.h"
#include "openai/usage_cache.h"
#include "platform/linux/secret_service_store.h"
#include "support/fake_app.h"
#include "support/locked_keyring.h"
#include "support/openai_rows.h"
#include "support/raw_secret_item.h"
#include "support/scratch_folder.h"

namespace mb {
namespace {

using namespace std::chrono_literals;

// How long the prompter keeps a dialog open before it answers, in the test of what the popup does
// meanwhile: far longer than answering a few commands takes.
constexpr guint kOpenDialogMs = 5000;

std::atomic<int> unexpected_dialogs{0};

class PrompterSession : public test::KeyringSession {
 public:
  void SetUp() override {
    g_log_set_handler(
        "Gcr", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
          ++unexpected_dialogs;
          ADD_FAILURE() << "the keyring's prompter: " << message;
        },
        nullptr);
    KeyringSession::SetUp();
  }
  void TearDown() override {
    // While the bus is still there: the prompter closes its own connection to it.
    gcr_mock_prompter_stop();
    KeyringSession::TearDown();
  }

 protected:
  std::vector<std::string> keyring_environment() override {
    return {std::string("GNOME_KEYRING_TEST_PROMPTER=") + gcr_mock_prompter_start()};
  }
};
[[maybe_unused]] const auto* const kSession = ::testing::AddGlobalTestEnvironment(new PrompterSession);

// The usage API: one row for every key.
class UsageApi final : public net::HttpClient {
 public:
  net::HttpResult get(const std::string&, const std::vector<net::HttpHeader>&) override {
    ++requests;
    return net::HttpResponse{200, test::usage_answer({{1'700'000'000, "gpt-4o", 10, 5, 0}})};
  }
  std::atomic<int> requests{0};
};

// The answer as one text: a result's JSON, or "error: " and the error's text.
std::string text_of(const CommandAnswer& answer) {
  if (const auto* result = std::get_if<CommandResult>(&answer)) return result->json;
  return "error: " + std::get<CommandError>(answer).message;
}

class UnlockingSecretServiceStoreTest : public testing::Test {
 protected:
  UnlockingSecretServiceStoreTest() {
    auto opened = store_.open_entry(kCredentialService, kOpenAIKeyAccount);
    entry_ = std::move(std::get<std::unique_ptr<CredentialEntry>>(opened));
  }

  // Every test starts unlocked, without an item of the key's service and account.
  void SetUp() override {
    GError* error = nullptr;
    SecretCollection* collection = test::default_collection(&error);
    ASSERT_TRUE(collection) << (error ? error->message : "no default collection");
    if (secret_collection_get_locked(collection)) {
      expect_accept();
      GList* objects = g_list_append(nullptr, collection);
      EXPECT_EQ(secret_service_unlock_sync(nullptr, objects, nullptr, nullptr, nullptr), 1);
      g_list_free(objects);
    }
    g_object_unref(collection);
    while (std::get<bool>(entry_->is_stored())) ASSERT_EQ(entry_->delete_secret(), std::nullopt);
    gcr_mock_prompter_set_delay_msec(0);
    unexpected_dialogs = 0;
  }

  // The key stored here, the item another program stored, the openai_key file and the cache, all in a
  // locked keyring.
  void store_everything_locked() {
    // The other program's first: gnome-keyring replaces every item whose attributes include those of
    // an item stored, and ours carry one more.
    test::store_raw_secret_item(std::string(kOpenAIKeyAccount), "sk-admin-foreign");
    ASSERT_EQ(entry_->store_secret("sk-admin-locked"), std::nullopt);
    ASSERT_EQ(items_stored(), 2u);
    ASSERT_FALSE(write_file_atomic(*folders_.data_dir / kOpenAIKeyFile, "sk-admin-file"));
    save_openai_cache(folders_, {{1'700'000'000, "gpt-4o", 1, 1, 0}});
    test::lock_default_collection();
  }

  // The items of the key's service and account, whoever stored them, locked or not; never asks.
  static guint items_stored() {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>(kCredentialService.data()));
    g_hash_table_insert(attributes, const_cast<char*>("account"),
                        const_cast<char*>(kOpenAIKeyAccount.data()));
    GList* items =
        secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
    g_hash_table_unref(attributes);
    const guint count = g_list_length(items);
    g_list_free_full(items, g_object_unref);
    return count;
  }

  static void expect_accept() { gcr_mock_prompter_expect_password_ok(test::kKeyringPassword, nullptr); }
  static void expect_decline() { gcr_mock_prompter_expect_password_cancel(); }
  static void expect_every_dialog_answered() {
    EXPECT_FALSE(gcr_mock_prompter_is_expecting()) << "an expected dialog was not shown";
    EXPECT_EQ(unexpected_dialogs, 0);
  }

  std::string invoke(std::string_view name, std::string_view args = "{}") {
    return text_of(invoke_command(services_.commands(), app_, name, args));
  }

  SecretServiceStore store_;
  std::unique_ptr<CredentialEntry> entry_;
  const test::ScratchFolder scratch_;
  const Folders folders_{scratch_ / "home", scratch_ / "config" / "Meterbloom"};
  const std::shared_ptr<UsageApi> http_ = std::make_shared<UsageApi>();
  const AppServices services_{
      store_,
      AppEnvironment{folders_, net::Endpoints{"http://127.0.0.1:9/prices", "http://127.0.0.1:9"}, http_}};
  test::FakeApp app_;
};

TEST_F(UnlockingSecretServiceStoreTest, ARemovalTheUserAcceptsDeletesEveryItemWithOneDialog) {
  store_everything_locked();
  expect_accept();
  EXPECT_EQ(invoke(kClearOpenAIKeyCommand), "null");
  expect_every_dialog_answered();

  // No read finds a key: neither ours nor the other program's, nor the file's.
  EXPECT_EQ(items_stored(), 0u);
  EXPECT_EQ(entry_->is_stored(), (std::variant<bool, CredentialError>(false)));
  const auto read = entry_->read_secret(UnlockPrompt::may_ask);
  ASSERT_TRUE(std::holds_alternative<CredentialError>(read));
  EXPECT_EQ(std::get<CredentialError>(read).kind, CredentialErrorKind::no_entry);
  EXPECT_EQ(openai_load_key(store_, folders_), std::nullopt);
  EXPECT_TRUE(load_openai_cache(folders_).empty());
  EXPECT_FALSE(std::filesystem::exists(*folders_.data_dir / kOpenAIKeyFile));
  services_.threads().openai_refresh_job();
  EXPECT_EQ(http_->requests, 0);
  expect_every_dialog_answered();
}

TEST_F(UnlockingSecretServiceStoreTest, ARemovalTheUserDeclinesKeepsTheKeyAndTheCacheWithOneDialog) {
  store_everything_locked();
  expect_decline();
  EXPECT_EQ(invoke(kClearOpenAIKeyCommand),
            "error: The OpenAI key is still stored: the credential store is locked");
  expect_every_dialog_answered();

  EXPECT_EQ(load_openai_cache(folders_).size(), 1u);
  EXPECT_EQ(read_file(*folders_.data_dir / kOpenAIKeyFile), "sk-admin-file");
  EXPECT_EQ(invoke(kDetectedSourcesCommand), R"(["openai"])");
  // The user said no: the next refresh does not ask again, and reads the key of the file.
  services_.threads().openai_refresh_job();
  EXPECT_EQ(http_->requests, 1);
  expect_every_dialog_answered();

  // Both items are whole.
  EXPECT_EQ(items_stored(), 2u);
  expect_accept();
  EXPECT_TRUE(std::holds_alternative<std::string>(entry_->read_secret(UnlockPrompt::may_ask)));
  expect_every_dialog_answered();
  EXPECT_EQ(entry_->read_secret(UnlockPrompt::never),
            (std::variant<std::string, CredentialError>("sk-admin-locked")));
}

// A key being stored waits on the unlock dialog; a click on "remove" meanwhile must not hold the event
// loop (here: the calling thread) until the dialog is answered.
TEST_F(UnlockingSecretServiceStoreTest, WhileADialogIsOpenEveryCommandIsAnswered) {
  test::lock_default_collection();
  gcr_mock_prompter_set_delay_msec(kOpenDialogMs);
  expect_accept();

  std::promise<CommandAnswer> set, cleared;
  ASSERT_TRUE(dispatch_command(services_.commands(), app_, kSetOpenAIKeyCommand, R"({"key":"sk-admin-new"})",
                               [&](CommandAnswer answer) { set.set_value(std::move(answer)); }));
  ASSERT_TRUE(test::eventually([] { return gcr_mock_prompter_is_prompting(); })) << "no dialog";
  ASSERT_TRUE(dispatch_command(services_.commands(), app_, kClearOpenAIKeyCommand, "{}",
                               [&](CommandAnswer answer) { cleared.set_value(std::move(answer)); }));
  EXPECT_EQ(invoke(kGetSettingsCommand).rfind("{", 0), 0u);
  EXPECT_EQ(invoke(kDetectedSourcesCommand), "[]");
  EXPECT_TRUE(gcr_mock_prompter_is_prompting()) << "the commands waited for the dialog";

  // The key is stored once the user unlocks, and the removal that came after it then removes it.
  auto set_answer = set.get_future();
  auto cleared_answer = cleared.get_future();
  ASSERT_EQ(set_answer.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(cleared_answer.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(text_of(set_answer.get()), "1");
  EXPECT_EQ(text_of(cleared_answer.get()), "null");
  expect_every_dialog_answered();
  EXPECT_EQ(entry_->is_stored(), (std::variant<bool, CredentialError>(false)));
}

}  // namespace
}  // namespace mb
