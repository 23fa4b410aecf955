/*
 * Tests the check that every secret passes before it is stored, then the in-memory credential
 * store. That store keeps secrets per service and account and can fail any chosen operation, and
 * it can be locked while counting unlock prompts. The fixture opens entries through open_entry and
 * reads the raw stored value through secret(), so a test can compare what an entry reports with
 * what the store really holds. An injected failure set with fail() lasts until succeed() is called
 * for the same operation.
 */
#include "openai/credential_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "openai/memory_credential_store.h"

namespace mb {
namespace {

// Appends piece the given number of times; zero gives an empty string. The tests use it to build
// secrets exactly at and one past the 1280-unit limit.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The limit is measured in UTF-16 code units, so a secret may pass with far more than 1280 bytes,
// or fail with only 1280 characters when one of them takes two units.
TEST(SecretLimit, CountsUtf16CodeUnitsNotBytesOrCharacters) {
  const std::string astral = "\U0001F511";  // 4 bytes, 2 UTF-16 code units
  const std::string bmp = "\u20AC";         // 3 bytes, 1 code unit
  struct Case {
    const char* name;
    std::string secret;
    // Empty when the secret must pass; otherwise the error kind it must be refused with.
    std::optional<CredentialErrorKind> refused;
  };
  // Each size sits one unit either side of 1280. For example, 1279 ASCII plus one astral character
  // is 1279 + 2 = 1281 units and is refused, while 1278 plus one is 1280 and passes. Bad encoding
  // is reported as its own kind, apart from length.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"1280 ASCII", repeat("k", 1280), std::nullopt},
      {"1281 ASCII", repeat("k", 1281), CredentialErrorKind::too_long},
      {"1280 three-byte characters (3840 bytes)", repeat(bmp, 1280), std::nullopt},
      {"1281 three-byte characters", repeat(bmp, 1281), CredentialErrorKind::too_long},
      {"640 astral characters = 1280 units", repeat(astral, 640), std::nullopt},
      {"641 astral characters = 1282 units", repeat(astral, 641), CredentialErrorKind::too_long},
      {"1279 ASCII + 1 astral = 1281 units", repeat("k", 1279) + astral, CredentialErrorKind::too_long},
      {"1278 ASCII + 1 astral = 1280 units", repeat("k", 1278) + astral, std::nullopt},
      {"not UTF-8", "sk-\xFF", CredentialErrorKind::bad_encoding},
      {"UTF-8-encoded surrogate", "sk-\xED\xA0\x80", CredentialErrorKind::bad_encoding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<CredentialError> error = check_secret_to_store(c.secret);
    // ASSERT rather than EXPECT, so a case that wrongly passes or is wrongly refused stops before
    // the code below dereferences refused.
    ASSERT_EQ(error.has_value(), c.refused.has_value());
    if (error) {
      EXPECT_EQ(error->kind, *c.refused);
      // Every refusal carries a message for the user, not only a kind.
      EXPECT_FALSE(error->message.empty());
    }
  }
  // Pins the exact text: it gives both the measured length (1281) and the limit (1280).
  EXPECT_EQ(check_secret_to_store(repeat("k", 1281))->message,
            "the key is too long for the credential store (1281 UTF-16 code units, at most 1280)");
}

class MemoryStoreTest : public testing::Test {
 protected:
  // Defaults to the key's own account. On an open error it records a test failure and returns
  // null, so callers ASSERT_TRUE on the result before using it.
  std::unique_ptr<CredentialEntry> open(std::string_view account = kOpenAIKeyAccount) {
    auto opened = store_.open_entry(kCredentialService, account);
    if (auto* error = std::get_if<CredentialError>(&opened)) {
      ADD_FAILURE() << error->message;
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<CredentialEntry>>(opened));
  }
  std::optional<std::string> stored() const { return store_.secret(kCredentialService, kOpenAIKeyAccount); }

  MemoryCredentialStore store_;
};

TEST_F(MemoryStoreTest, StoreReadReplaceDelete) {
  const auto entry = open();
  ASSERT_TRUE(entry);
  // An entry that was never written reports no_entry rather than an empty secret.
  const auto missing = entry->read_secret(UnlockPrompt::may_ask);
  ASSERT_TRUE(std::holds_alternative<CredentialError>(missing));
  EXPECT_EQ(std::get<CredentialError>(missing).kind, CredentialErrorKind::no_entry);

  EXPECT_EQ(entry->store_secret("sk-first"), std::nullopt);
  // The explicit length 10 keeps the embedded NUL, so this checks that a second store replaces the
  // first and that bytes after a NUL survive the round trip.
  EXPECT_EQ(entry->store_secret(std::string("sk-\0second", 10)), std::nullopt);
  EXPECT_EQ(std::get<std::string>(entry->read_secret(UnlockPrompt::may_ask)), std::string("sk-\0second", 10));
  // Another account is another entry.
  EXPECT_EQ(std::get<CredentialError>(open("other")->read_secret(UnlockPrompt::may_ask)).kind,
            CredentialErrorKind::no_entry);

  // The delete succeeds once; the second one below reports no_entry instead of succeeding again.
  EXPECT_EQ(entry->delete_secret(), std::nullopt);
  EXPECT_EQ(std::get<CredentialError>(entry->read_secret(UnlockPrompt::may_ask)).kind,
            CredentialErrorKind::no_entry);
  const std::optional<CredentialError> second_delete = entry->delete_secret();
  ASSERT_TRUE(second_delete);
  EXPECT_EQ(second_delete->kind, CredentialErrorKind::no_entry);
}

TEST_F(MemoryStoreTest, RefusedSecretLeavesEarlierOneInPlace) {
  const auto entry = open();
  ASSERT_TRUE(entry);
  ASSERT_EQ(entry->store_secret("sk-kept"), std::nullopt);
  // The too_long refusal must leave the earlier secret untouched, as the raw read shows.
  const std::optional<CredentialError> refused = entry->store_secret(repeat("k", 1281));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, CredentialErrorKind::too_long);
  EXPECT_EQ(stored(), "sk-kept");
}

TEST_F(MemoryStoreTest, EachOperationFailsWithTheGivenErrorUntilToldToSucceed) {
  // put seeds the store without an entry and without going through the secret check.
  store_.put(kCredentialService, kOpenAIKeyAccount, "sk-kept");
  const CredentialError locked{CredentialErrorKind::store_failed, "the keyring is locked"};

  // An injected failure makes the operation return exactly this error, compared field for field
  // below.
  store_.fail(CredentialOp::open, locked);
  auto opened = store_.open_entry(kCredentialService, kOpenAIKeyAccount);
  ASSERT_TRUE(std::holds_alternative<CredentialError>(opened));
  EXPECT_EQ(std::get<CredentialError>(opened), locked);
  // Open must succeed again before the open() helper runs, or the helper would record a failure.
  store_.succeed(CredentialOp::open);

  const auto entry = open();
  ASSERT_TRUE(entry);
  const CredentialError undecodable{CredentialErrorKind::bad_encoding, "odd blob"};
  store_.fail(CredentialOp::read, undecodable);
  EXPECT_EQ(std::get<CredentialError>(entry->read_secret(UnlockPrompt::may_ask)), undecodable);

  // Store and remove failures are injected while the read failure is still in force; the raw read
  // at 122 is unaffected by it.
  store_.fail(CredentialOp::store, locked);
  EXPECT_EQ(entry->store_secret("sk-new"), locked);
  store_.fail(CredentialOp::remove, locked);
  EXPECT_EQ(entry->delete_secret(), locked);
  EXPECT_EQ(stored(), "sk-kept");  // nothing changed behind a failure

  store_.succeed(CredentialOp::read);
  store_.succeed(CredentialOp::store);
  store_.succeed(CredentialOp::remove);
  EXPECT_EQ(std::get<std::string>(entry->read_secret(UnlockPrompt::may_ask)), "sk-kept");
  EXPECT_EQ(entry->store_secret("sk-new"), std::nullopt);
  EXPECT_EQ(entry->delete_secret(), std::nullopt);
  EXPECT_EQ(stored(), std::nullopt);
}

// Plays a keyring locked since the login whose user declines every request to unlock it.
TEST_F(MemoryStoreTest, ALockedStoreCountsItsEntriesAndAPromptForEveryReadThatMayAsk) {
  const auto entry = open();
  ASSERT_TRUE(entry);
  // Before anything is stored, is_stored answers false.
  EXPECT_EQ(std::get<bool>(entry->is_stored()), false);
  ASSERT_EQ(entry->store_secret("sk-kept"), std::nullopt);
  store_.lock();
  // A locked store still reports that the entry exists: counting needs no unlock.
  EXPECT_EQ(std::get<bool>(entry->is_stored()), true);
  // With UnlockPrompt::never a locked read fails at once and counts no prompt; with may_ask it
  // counts one prompt, and the read is still refused because the user declines.
  EXPECT_EQ(std::get<CredentialError>(entry->read_secret(UnlockPrompt::never)).kind,
            CredentialErrorKind::locked);
  EXPECT_EQ(store_.prompts(), 0);
  EXPECT_EQ(std::get<CredentialError>(entry->read_secret(UnlockPrompt::may_ask)).kind,
            CredentialErrorKind::locked);
  EXPECT_EQ(store_.prompts(), 1);
  store_.unlock();
  // Once unlocked, the read succeeds without another prompt.
  EXPECT_EQ(std::get<std::string>(entry->read_secret(UnlockPrompt::never)), "sk-kept");
  EXPECT_EQ(store_.prompts(), 1);
}

TEST_F(MemoryStoreTest, LengthLimitComesBeforeAnInjectedStoreFailure) {
  // The limit is checked before any store is asked, so its text wins over the store's own.
  store_.fail(CredentialOp::store, {CredentialErrorKind::store_failed, "unreachable"});
  const auto entry = open();
  ASSERT_TRUE(entry);
  // Only the kind is checked; the injected "unreachable" text must not be what comes back.
  EXPECT_EQ(entry->store_secret(repeat("k", 1281))->kind, CredentialErrorKind::too_long);
}

}  // namespace
}  // namespace mb
