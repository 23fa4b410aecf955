/*
 * Tests the flows that load, count, set and clear the usage-API key, and the refresh that
 * refetches usage rows into a cache file. The fakes below stand in for the network and the store:
 * an HTTP client that answers per Authorization header and can hold a request, a store wrapper
 * that can pause a caller right after a write, and a store whose unlock dialog stays open until
 * the test answers it. Each flow takes an OpenAIContext that bundles the folders, the store, the
 * client, a base URL, a fixed clock and an OpenAIKeyEpoch shared across calls. The concurrency
 * tests block one flow at a chosen point through these fakes, run another, release the first, then
 * check which key and rows remain.
 */
#include "openai/key_flows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "openai/memory_credential_store.h"
#include "openai/usage_cache.h"
#include "support/openai_rows.h"
#include "support/scratch_folder.h"

namespace mb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fixed clock value that every context hands to the flows through its time callback.
constexpr std::int64_t kNow = 1'700'000'000;
// Long enough for any healthy thread; a broken test fails instead of hanging.
constexpr auto kPatience = 30s;

// The usage API as the key flows see it: an answer per key, and requests with a held key wait inside
// get() until the test releases that key.
class FakeUsageApi final : public net::HttpClient {
 public:
  // Frees any request still held, so a thread blocked inside get() does not wait out the whole
  // kPatience.
  ~FakeUsageApi() override { release_all(); }

  // Answers are keyed by the full header value "Bearer <key>", the form get() receives.
  void answer(const std::string& key, const std::vector<OpenAIRec>& rows) {
    std::lock_guard lock(mutex_);
    answers_["Bearer " + key] = net::HttpResponse{200, test::usage_answer(rows)};
  }
  // Makes requests with this key fail with the given HTTP status and body.
  void refuse(const std::string& key, long status, std::string body) {
    std::lock_guard lock(mutex_);
    answers_["Bearer " + key] = net::HttpError{net::HttpErrorKind::status, status, std::move(body), "HTTP"};
  }
  // Requests carrying this key block inside get() until release or release_all.
  void hold(const std::string& key) {
    std::lock_guard lock(mutex_);
    held_.insert("Bearer " + key);
  }
  void release(const std::string& key) {
    std::lock_guard lock(mutex_);
    held_.erase("Bearer " + key);
    // Wakes any get() waiting for its key to leave held_.
    changed_.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mutex_);
    held_.clear();
    changed_.notify_all();
  }
  // Waits until a request with the key waits in get().
  void wait_until_held(const std::string& key) {
    std::unique_lock lock(mutex_);
    // get() adds its key to waiting_ before it blocks, so once this returns the request has also
    // been recorded in sent_.
    if (!changed_.wait_for(lock, kPatience, [&] { return waiting_.count("Bearer " + key) > 0; })) {
      ADD_FAILURE() << "no request with " << key << " arrived";
    }
  }
  // Returns a copy of the Authorization values in arrival order, including requests that are still
  // held.
  std::vector<std::string> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  // Ignores the URL. The last Authorization header decides the answer, and none gives an empty
  // value. The request is recorded, announced to wait_until_held, then blocked while its key is
  // held, for up to kPatience. A key with no answer gets a 401 "unknown key".
  net::HttpResult get(const std::string&, const std::vector<net::HttpHeader>& headers) override {
    std::string authorization;
    for (const net::HttpHeader& h : headers) {
      if (h.name == "Authorization") authorization = h.value;
    }
    std::unique_lock lock(mutex_);
    sent_.push_back(authorization);
    waiting_.insert(authorization);
    changed_.notify_all();
    changed_.wait_for(lock, kPatience, [&] { return held_.count(authorization) == 0; });
    // waiting_ is a multiset because two requests with the same key can wait at once; erasing
    // through find removes only this request's copy.
    waiting_.erase(waiting_.find(authorization));
    if (const auto found = answers_.find(authorization); found != answers_.end()) return found->second;
    return net::HttpError{net::HttpErrorKind::status, 401, "unknown key", "HTTP 401"};
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, net::HttpResult> answers_;
  std::set<std::string> held_;
  std::multiset<std::string> waiting_;
  std::vector<std::string> sent_;
};

// A credential store that can stop a caller right after a secret has been stored, before it goes on.
class PausingStore final : public CredentialStore {
 public:
  // Only a reference to the inner store is kept; the fixture declares memory_ before store_, so
  // memory_ is built first and outlives it.
  explicit PausingStore(MemoryCredentialStore& inner) : inner_(inner) {}

  // Arms a pause for the next store of exactly this secret.
  void pause_after_storing(const std::string& secret) {
    std::lock_guard lock(mutex_);
    pause_on_ = secret;
  }
  // paused_ is never reset, so after the first pause this returns at once.
  void wait_until_paused() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kPatience, [&] { return paused_; })) ADD_FAILURE() << "no store paused";
  }
  // Clearing pause_on_ is the condition the paused store waits for.
  void resume() {
    std::lock_guard lock(mutex_);
    pause_on_.reset();
    changed_.notify_all();
  }

  // A successful open is wrapped so that stores pass through the pause. Errors, including an
  // injected open failure, pass through unchanged.
  std::variant<std::unique_ptr<CredentialEntry>, CredentialError> open_entry(
      std::string_view service, std::string_view account) override {
    auto opened = inner_.open_entry(service, account);
    if (auto* entry = std::get_if<std::unique_ptr<CredentialEntry>>(&opened)) {
      return std::make_unique<Entry>(*this, std::move(*entry));
    }
    return opened;
  }

 private:
  class Entry final : public CredentialEntry {
   public:
    Entry(PausingStore& store, std::unique_ptr<CredentialEntry> inner)
        : store_(store), inner_(std::move(inner)) {}
    std::variant<bool, CredentialError> is_stored() override { return inner_->is_stored(); }
    std::variant<std::string, CredentialError> read_secret(UnlockPrompt prompt) override {
      return inner_->read_secret(prompt);
    }
    std::optional<CredentialError> delete_secret() override { return inner_->delete_secret(); }

   protected:
    std::optional<CredentialError> store_checked_secret(std::string_view secret) override {
      // The inner store runs first, so the secret is already in memory_ while the caller is held.
      // The result is kept and returned only after resume().
      auto result = inner_->store_secret(secret);
      std::unique_lock lock(store_.mutex_);
      if (store_.pause_on_ == secret) {
        store_.paused_ = true;
        store_.changed_.notify_all();
        // wait_for releases mutex_, so resume() and wait_until_paused() can take it meanwhile.
        store_.changed_.wait_for(lock, kPatience, [&] { return !store_.pause_on_; });
      }
      return result;
    }

   private:
    PausingStore& store_;
    std::unique_ptr<CredentialEntry> inner_;
  };

  MemoryCredentialStore& inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> pause_on_;
  bool paused_ = false;
};

// A locked store whose unlock dialog stays open until the test answers it: declining, or unlocking a
// store that holds `secret`. Deletes go through without a dialog.
class DialogStore final : public CredentialStore {
 public:
  // Waits for exactly count dialogs to be open at the same time.
  void wait_for_open_dialogs(int count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kPatience, [&] { return open_ == count; })) ADD_FAILURE() << "no dialog";
  }
  // Answers without a secret, so each waiting read, and each later may_ask read, returns locked at
  // once.
  void decline() {
    std::lock_guard lock(mutex_);
    declined_ = true;
    changed_.notify_all();
  }
  // Answers by unlocking. The flag shared with decline() ends the wait, and secret_ makes the read
  // return the key.
  void accept(std::string secret) {
    std::lock_guard lock(mutex_);
    secret_ = std::move(secret);
    declined_ = true;
    changed_.notify_all();
  }
  // Counts every may_ask read, including those made after the dialog was answered, which do not
  // wait.
  int shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  // Every open succeeds with a fresh entry that ignores service and account; all entries share
  // this store's state.
  std::variant<std::unique_ptr<CredentialEntry>, CredentialError> open_entry(std::string_view,
                                                                             std::string_view) override {
    return std::make_unique<Entry>(*this);
  }

 private:
  class Entry final : public CredentialEntry {
   public:
    explicit Entry(DialogStore& store) : store_(store) {}
    std::variant<bool, CredentialError> is_stored() override {
      std::lock_guard lock(store_.mutex_);
      // Answers from removed_ alone, without a dialog, just as a locked keyring can still list its
      // entries.
      return !store_.removed_;
    }
    std::variant<std::string, CredentialError> read_secret(UnlockPrompt prompt) override {
      // Only may_ask opens a dialog; a never read falls straight through to locked.
      if (prompt == UnlockPrompt::may_ask) {
        std::unique_lock lock(store_.mutex_);
        ++store_.shown_;
        ++store_.open_;
        store_.changed_.notify_all();
        store_.changed_.wait_for(lock, kPatience, [&] { return store_.declined_; });
        --store_.open_;
        store_.changed_.notify_all();
        if (store_.secret_) return *store_.secret_;
      }
      return CredentialError{CredentialErrorKind::locked, std::string(kLockedText)};
    }
    // removed_ only changes is_stored. An accepted secret is still returned by reads afterwards,
    // so only the flows can stop a key read after a clear from being sent.
    std::optional<CredentialError> delete_secret() override {
      std::lock_guard lock(store_.mutex_);
      store_.removed_ = true;
      return std::nullopt;
    }

   protected:
    // Accepts and discards every store.
    std::optional<CredentialError> store_checked_secret(std::string_view) override { return std::nullopt; }

   private:
    DialogStore& store_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  int open_ = 0;
  int shown_ = 0;
  bool declined_ = false;  // the dialog has been answered
  std::optional<std::string> secret_;
  bool removed_ = false;
};

// kOldRows has one row and kNewRows two; a successful set returns the number of rows it fetched,
// which is why the sets below expect 1 or 2.
const std::vector<OpenAIRec> kOldRows = {{86400, "old-model", 1, 2, 3}};
const std::vector<OpenAIRec> kNewRows = {{172800, "new-model", 4, 5, 6}, {172800, "other", 7, 0, 0}};

class KeyFlowsTest : public testing::Test {
 protected:
  OpenAIContext context(const Folders& folders) {
    // Every fixture context shares store_ (the pausing wrapper) and epoch_, so a set or clear made
    // through one context affects refreshes made through another.
    return {folders, store_, api_, "https://api.openai.test", [] { return kNow; }, epoch_};
  }
  OpenAIContext context() { return context(folders_); }

  // Reads memory_ directly, bypassing the wrapper and any injected failure.
  std::optional<std::string> stored_key() const {
    return memory_.secret(kCredentialService, kOpenAIKeyAccount);
  }
  // Plants a key without any flow, so the epoch does not change.
  void store_key(std::string_view key) { memory_.put(kCredentialService, kOpenAIKeyAccount, key); }
  fs::path data_file(std::string_view name) const { return *folders_.data_dir / name; }
  void write_data_file(std::string_view name, std::string_view text) const {
    ASSERT_FALSE(write_file_atomic(data_file(name), text));
  }
  std::optional<std::string> cache_text() const { return read_file(data_file(kOpenAICacheFile)); }

  // Declared first because folders_ is built from its path; members are built in declaration
  // order.
  test::ScratchFolder scratch_;
  Folders folders_{scratch_.path(), scratch_ / "config" / "Meterbloom"};
  MemoryCredentialStore memory_;
  PausingStore store_{memory_};
  FakeUsageApi api_;
  OpenAIKeyEpoch epoch_;
};

// The store wins when it returns a key that is not blank after trimming, and the trim includes
// non-ASCII spaces and separators. Otherwise the file openai_key in the data folder is used,
// trimmed the same way. A blank or non-UTF-8 file, or no data folder with nothing in the store,
// gives no key.
TEST(OpenAILoadKey, AsksTheStoreFirstAndFallsBackToTheFile) {
  struct Case {
    std::string_view name;
    std::optional<std::string> in_store;
    std::optional<CredentialOp> failing;
    std::optional<std::string> in_file;
    bool data_folder;
    std::optional<std::string> expected;
  };
  const CredentialError broken{CredentialErrorKind::store_failed, "no Secret Service"};
  const Case cases[] = {
      {"store wins over the file", "sk-store", {}, "sk-file", true, "sk-store"},
      {"store key trimmed", " \u00A0sk-store\r\n", {}, "sk-file", true, "sk-store"},
      {"blank store key: the file, trimmed", " \t", {}, "sk-file\n", true, "sk-file"},
      {"no entry: the file", {}, {}, "\u3000sk-file\u2029", true, "sk-file"},
      {"store cannot open: the file", "sk-store", CredentialOp::open, "sk-file", true, "sk-file"},
      {"store cannot read: the file", "sk-store", CredentialOp::read, "sk-file", true, "sk-file"},
      {"nothing anywhere", {}, {}, {}, true, {}},
      {"blank file", {}, {}, " \n\t\u00A0", true, {}},
      {"file not UTF-8", {}, {}, "sk-\xFF\xFE", true, {}},
      {"no data folder", {}, {}, {}, false, {}},
      {"no data folder, key in the store", "sk-store", {}, {}, false, "sk-store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCredentialStore store;
    if (c.in_store) store.put(kCredentialService, kOpenAIKeyAccount, *c.in_store);
    if (c.failing) store.fail(*c.failing, broken);
    test::ScratchFolder scratch;
    // Without a data folder the flows have nowhere to look for the file; no such case writes one.
    const Folders folders{scratch.path(),
                          c.data_folder ? std::optional(scratch / "Meterbloom") : std::nullopt};
    if (c.in_file) {
      ASSERT_FALSE(write_file_atomic(scratch / "Meterbloom" / "openai_key", *c.in_file));
    }
    EXPECT_EQ(openai_load_key(store, folders), c.expected);
    // A key found in the file stays there and is not moved into the store.
    EXPECT_EQ(store.secret(kCredentialService, kOpenAIKeyAccount), c.in_store);
    if (c.in_file) {
      EXPECT_EQ(read_file(scratch / "Meterbloom" / "openai_key"), c.in_file);
    }
  }
}

// Asked on the event loop: it must never read the secret, nor ask the user to unlock the store.
TEST(OpenAIKeyStored, CountsAnEntryLockedOrNotAndTheFileWithoutAskingTheUser) {
  struct Case {
    std::string_view name;
    std::optional<std::string> in_store;
    bool locked;
    bool store_broken;
    std::optional<std::string> in_file;
    bool expected;
  };
  const Case cases[] = {
      {"entry", "sk-store", false, false, {}, true},
      {"locked entry", "sk-store", true, false, {}, true},
      {"file only", {}, false, false, "sk-file\n", true},
      {"blank file", {}, false, false, " \n", false},
      {"store cannot be asked: the file", "sk-store", false, true, "sk-file", true},
      {"store cannot be asked, no file", "sk-store", false, true, {}, false},
      {"nothing anywhere", {}, false, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCredentialStore store;
    if (c.in_store) store.put(kCredentialService, kOpenAIKeyAccount, *c.in_store);
    if (c.locked) store.lock();
    if (c.store_broken)
      store.fail(CredentialOp::read, {CredentialErrorKind::store_failed, "no Secret Service"});
    test::ScratchFolder scratch;
    const Folders folders{scratch.path(), scratch / "Meterbloom"};
    if (c.in_file) {
      ASSERT_FALSE(write_file_atomic(scratch / "Meterbloom" / "openai_key", *c.in_file));
    }
    EXPECT_EQ(openai_key_stored(store, folders), c.expected);
    // No case may show an unlock prompt, locked or not.
    EXPECT_EQ(store.prompts(), 0);
  }
}

TEST_F(KeyFlowsTest, SetKeyStoresTheTrimmedKeyDeletesTheFileAndCachesTheRowsOfItsFetch) {
  store_key("sk-old");
  write_data_file("openai_key", "sk-file");
  write_data_file(kOpenAICacheFile, serialize_openai_rec_list(kOldRows));
  api_.answer("sk-new", kNewRows);

  // The key is trimmed before it is sent and stored: exactly one request goes out with the trimmed
  // key, and the result is the two rows it fetched.
  EXPECT_EQ(openai_set_key(context(), " sk-new\u3000\n"), SetKeyResult(std::uint64_t{2}));
  EXPECT_EQ(api_.sent(), std::vector<std::string>{"Bearer sk-new"});
  EXPECT_EQ(stored_key(), "sk-new");
  // The plain-text file is deleted once the key is in the store.
  EXPECT_FALSE(fs::exists(data_file("openai_key")));
  EXPECT_EQ(load_openai_cache(folders_), kNewRows);
  EXPECT_EQ(openai_load_key(store_, folders_), "sk-new");
}

TEST_F(KeyFlowsTest, AKeyOfAnOrganisationThatUsedNothingIsStoredWithAnEmptyCache) {
  write_data_file(kOpenAICacheFile, serialize_openai_rec_list(kOldRows));
  api_.answer("sk-idle", {});
  // Zero rows is still a success; the old cache is replaced with an empty list rather than kept.
  EXPECT_EQ(openai_set_key(context(), "sk-idle"), SetKeyResult(std::uint64_t{0}));
  EXPECT_EQ(stored_key(), "sk-idle");
  EXPECT_EQ(cache_text(), "[]");
}

TEST_F(KeyFlowsTest, AFailedSetChangesNothing) {
  const std::string too_long(1281, 'k');
  api_.refuse("sk-revoked", 401, "invalid key");
  // The long key has a good answer, so the refusal can only come from the store's limit check.
  api_.answer(too_long, kNewRows);
  api_.answer("sk-good", kNewRows);
  const CredentialError locked{CredentialErrorKind::store_failed, "the keyring is locked"};
  const struct {
    std::string_view name;
    std::string key;
    std::optional<CredentialOp> failing;
    std::string expected;
  } cases[] = {
      {"rejected by the API", "sk-revoked", {}, "HTTP 401 (needs an Admin key with usage.read)invalid key"},
      {"blank", " \n ", {}, "OpenAI key not set"},
      {"store refuses", "sk-good", CredentialOp::store, "the keyring is locked"},
      {"entry cannot be opened", "sk-good", CredentialOp::open, "the keyring is locked"},
      {"too long for every store",
       too_long,
       {},
       "the key is too long for the credential store (1281 UTF-16 code units, at most 1280)"},
  };
  const std::string old_cache = serialize_openai_rec_list(kOldRows);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_key("sk-old");
    write_data_file("openai_key", "sk-file");
    write_data_file(kOpenAICacheFile, old_cache);
    // The failure is switched off again after the call, so the next case starts with a working
    // store.
    if (c.failing) memory_.fail(*c.failing, locked);

    EXPECT_EQ(openai_set_key(context(), c.key), SetKeyResult(OpenAIError{c.expected}));
    if (c.failing) memory_.succeed(*c.failing);
    // Whatever failed, the stored key, the file and the cache are exactly as before.
    EXPECT_EQ(stored_key(), "sk-old");
    EXPECT_EQ(read_file(data_file("openai_key")), "sk-file");
    EXPECT_EQ(cache_text(), old_cache);
  }
}

// A clear removes the key, openai_key and the cache, or, when the store still holds the key afterwards,
// nothing at all and says why. A store that cannot be reached holds nothing a read could find.
TEST_F(KeyFlowsTest, ClearRemovesKeyFileAndCacheOrNothingWhenTheStoreKeepsTheKey) {
  const CredentialError broken{CredentialErrorKind::store_failed, "no Secret Service"};
  struct Case {
    std::string_view name;
    std::vector<CredentialOp> failing;
    bool locked;  // the user declines to unlock
    std::optional<std::string> error;
    int prompts;
  };
  // Failures that leave the store unreachable count as a completed clear, even though the secret
  // physically remains, as checked at 601. A refused delete, or a declined unlock, keeps
  // everything and reports why.
  const Case cases[] = {
      {"removed", {}, false, {}, 0},
      {"store cannot be opened", {CredentialOp::open}, false, {}, 0},
      {"store cannot be reached at all", {CredentialOp::remove, CredentialOp::read}, false, {}, 0},
      {"store refuses the delete",
       {CredentialOp::remove},
       false,
       "The OpenAI key is still stored: no Secret Service",
       0},
      {"user declines to unlock",
       {},
       true,
       "The OpenAI key is still stored: the credential store is locked",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCredentialStore memory;
    OpenAIKeyEpoch epoch;
    const OpenAIContext clearing{folders_, memory, api_, "https://api.openai.test", [] { return kNow; },
                                 epoch};
    memory.put(kCredentialService, kOpenAIKeyAccount, "sk-old");
    write_data_file("openai_key", "sk-file");
    write_data_file(kOpenAICacheFile, serialize_openai_rec_list(kOldRows));
    write_data_file("settings.json", "{}");
    for (const CredentialOp op : c.failing) memory.fail(op, broken);
    if (c.locked) memory.lock();

    const std::optional<OpenAIError> answer = openai_clear_key(clearing);
    EXPECT_EQ(answer, c.error ? std::optional(OpenAIError{*c.error}) : std::nullopt);
    EXPECT_EQ(memory.prompts(), c.prompts);
    for (const CredentialOp op : c.failing) memory.succeed(op);
    const bool kept = c.error.has_value();
    // For unreachable stores the secret is still there despite the reported success, hence the
    // extra !c.failing.empty().
    EXPECT_EQ(memory.secret(kCredentialService, kOpenAIKeyAccount).has_value(), kept || !c.failing.empty());
    EXPECT_EQ(fs::exists(data_file("openai_key")), kept);
    EXPECT_EQ(cache_text(), kept ? std::optional(serialize_openai_rec_list(kOldRows)) : std::nullopt);
    // Clearing touches only its own files; settings.json must survive.
    EXPECT_TRUE(fs::exists(data_file("settings.json")));
    // A refusal of the removal's dialog counts for the refresh too: it does not ask again.
    if (c.locked) {
      // Shares the clearing context's epoch, which remembers the decline.
      refresh_openai_usage(clearing);
      EXPECT_EQ(memory.prompts(), 1);
    }
  }

  // Nothing stored, nothing there: completes all the same.
  memory_.put(kCredentialService, "other", "kept");
  EXPECT_EQ(openai_clear_key(context()), std::nullopt);
  EXPECT_EQ(memory_.secret(kCredentialService, "other"), "kept");
  EXPECT_EQ(openai_load_key(store_, folders_), std::nullopt);
  EXPECT_TRUE(load_openai_cache(folders_).empty());
}

TEST_F(KeyFlowsTest, WithoutADataFolderTheKeyIsStillSetAndCleared) {
  const Folders none{scratch_.path(), std::nullopt};
  api_.answer("sk-new", kNewRows);
  EXPECT_EQ(openai_set_key(context(none), "sk-new"), SetKeyResult(std::uint64_t{2}));
  EXPECT_EQ(stored_key(), "sk-new");
  refresh_openai_usage(context(none));
  // Two requests: the set's own fetch and the refresh's.
  EXPECT_EQ(api_.sent().size(), 2u);
  openai_clear_key(context(none));
  EXPECT_EQ(stored_key(), std::nullopt);
  // Nothing may be created anywhere under the scratch folder, not even the config folder.
  EXPECT_TRUE(fs::is_empty(scratch_.path()));
}

TEST_F(KeyFlowsTest, RefreshReplacesTheCacheOnlyAfterASuccessfulFetch) {
  const std::string old_cache = serialize_openai_rec_list(kOldRows);
  write_data_file(kOpenAICacheFile, old_cache);

  // Without any key no request is made, and the old cache stays.
  refresh_openai_usage(context());  // no key: no request
  EXPECT_TRUE(api_.sent().empty());
  EXPECT_EQ(cache_text(), old_cache);

  store_key("sk-revoked");
  api_.refuse("sk-revoked", 401, "");
  // A failed fetch leaves the cache as it was.
  refresh_openai_usage(context());
  EXPECT_EQ(api_.sent().size(), 1u);
  EXPECT_EQ(cache_text(), old_cache);

  // A key planted with surrounding whitespace is trimmed before it is sent.
  store_key(" sk-live\n");
  api_.answer("sk-live", kNewRows);
  refresh_openai_usage(context());
  EXPECT_EQ(api_.sent().back(), "Bearer sk-live");
  EXPECT_EQ(load_openai_cache(folders_), kNewRows);

  // The key of the file serves when the store has none; an answer without rows empties the cache.
  memory_.fail(CredentialOp::read, {CredentialErrorKind::store_failed, "locked"});
  write_data_file("openai_key", "sk-file\n");
  api_.answer("sk-file", {});
  refresh_openai_usage(context());
  EXPECT_EQ(api_.sent().back(), "Bearer sk-file");
  EXPECT_EQ(cache_text(), "[]");
}

// A user who declines to unlock the keyring is not asked again by every later refresh of the run; after
// the key has been set or cleared, a refresh may ask once more.
TEST_F(KeyFlowsTest, ARefreshAsksALockedStoreOnceUntilTheKeyIsSetOrCleared) {
  store_key("sk-live");
  api_.answer("sk-live", kNewRows);
  api_.answer("sk-new", kOldRows);
  memory_.lock();
  // Three refreshes against the locked store show one prompt and send nothing: the first is
  // declined, and the next two do not ask.
  for (int i = 0; i < 3; ++i) refresh_openai_usage(context());
  EXPECT_EQ(memory_.prompts(), 1);
  EXPECT_TRUE(api_.sent().empty());

  // Unlocked elsewhere: the next refresh reads the key without asking.
  memory_.unlock();
  refresh_openai_usage(context());
  EXPECT_EQ(api_.sent(), std::vector<std::string>{"Bearer sk-live"});
  EXPECT_EQ(load_openai_cache(folders_), kNewRows);
  memory_.lock();
  // Locked again, the earlier decline still holds, so no new prompt appears.
  refresh_openai_usage(context());
  EXPECT_EQ(memory_.prompts(), 1);

  // A successful set lets the next refresh ask once more, but only once: two refreshes add one
  // prompt.
  EXPECT_EQ(openai_set_key(context(), "sk-new"), SetKeyResult(std::uint64_t{1}));
  for (int i = 0; i < 2; ++i) refresh_openai_usage(context());
  EXPECT_EQ(memory_.prompts(), 2);

  // A clear does the same: two refreshes again add exactly one prompt.
  openai_clear_key(context());
  store_key("sk-live");
  for (int i = 0; i < 2; ++i) refresh_openai_usage(context());
  EXPECT_EQ(memory_.prompts(), 3);
  EXPECT_EQ(api_.sent().size(), 2u);  // the set's own fetch besides the one above
}

// After an automatic login the start's dialog may stay open for long; the refreshes meanwhile must not
// queue dialogs of their own behind it.
TEST_F(KeyFlowsTest, WhileOneRefreshWaitsForAnUnlockTheOthersDoNotAsk) {
  DialogStore dialogs;
  const OpenAIContext waiting{folders_, dialogs, api_, "https://api.openai.test", [] { return kNow; },
                              epoch_};
  // The first refresh opens a dialog and blocks. The two refreshes on this thread must return
  // without a dialog of their own, or they would wait for an answer that only comes after them,
  // until kPatience runs out.
  std::thread start([&] { refresh_openai_usage(waiting); });
  dialogs.wait_for_open_dialogs(1);
  refresh_openai_usage(waiting);
  refresh_openai_usage(waiting);
  dialogs.decline();
  start.join();
  // A refresh after the decline does not ask either: one dialog in total, and no key was ever
  // sent.
  refresh_openai_usage(waiting);
  EXPECT_EQ(dialogs.shown(), 1);
  EXPECT_TRUE(api_.sent().empty());
}

// A refresh whose unlock dialog is answered after the user removed the key must not send that key.
TEST_F(KeyFlowsTest, AKeyReadAfterAClearIsNotSent) {
  DialogStore dialogs;
  const OpenAIContext waiting{folders_, dialogs, api_, "https://api.openai.test", [] { return kNow; },
                              epoch_};
  api_.answer("sk-old", kOldRows);
  std::thread refresh([&] { refresh_openai_usage(waiting); });
  dialogs.wait_for_open_dialogs(1);
  // The clear goes through while the dialog is open, since this store deletes without a dialog.
  EXPECT_EQ(openai_clear_key(waiting), std::nullopt);
  // The key is handed out after the clear, so only the flows can keep it from being sent.
  dialogs.accept("sk-old");
  refresh.join();
  EXPECT_TRUE(api_.sent().empty());
  EXPECT_EQ(cache_text(), std::nullopt);
}

// A refresh that started before a clear must not bring the usage of the removed key back.
TEST_F(KeyFlowsTest, AClearDuringARefreshDropsTheRefreshsRows) {
  store_key("sk-old");
  api_.answer("sk-old", kOldRows);
  api_.hold("sk-old");
  // The refresh's request is held inside get(); the clear happens while it waits, and then its
  // answer arrives.
  std::thread refresh([&] { refresh_openai_usage(context()); });
  api_.wait_until_held("sk-old");

  openai_clear_key(context());
  api_.release("sk-old");
  refresh.join();
  // The held refresh's rows must be dropped: no cache file comes back.
  EXPECT_FALSE(fs::exists(data_file(kOpenAICacheFile)));
  EXPECT_EQ(stored_key(), std::nullopt);
}

// A refresh with the older key must not overwrite the rows of the newer one.
TEST_F(KeyFlowsTest, ASetDuringARefreshKeepsTheNewKeysRows) {
  store_key("sk-old");
  api_.answer("sk-old", kOldRows);
  api_.answer("sk-new", kNewRows);
  api_.hold("sk-old");
  std::thread refresh([&] { refresh_openai_usage(context()); });
  api_.wait_until_held("sk-old");

  // The set's own fetch for sk-new is not held and finishes first; the held refresh then returns
  // rows for sk-old, which must not overwrite them.
  EXPECT_EQ(openai_set_key(context(), "sk-new"), SetKeyResult(std::uint64_t{2}));
  api_.release("sk-old");
  refresh.join();
  EXPECT_EQ(load_openai_cache(folders_), kNewRows);
  EXPECT_EQ(stored_key(), "sk-new");
}

// Only a set that stores its key makes earlier refreshes stale: after a failed one the stored key and
// its rows are still current.
TEST_F(KeyFlowsTest, AFailedSetDuringARefreshLetsTheRefreshWrite) {
  store_key("sk-old");
  api_.answer("sk-old", kOldRows);
  api_.refuse("sk-typo", 401, "");
  api_.hold("sk-old");
  std::thread refresh([&] { refresh_openai_usage(context()); });
  api_.wait_until_held("sk-old");

  // The set fails at the API, stores nothing, and must not make the held refresh stale.
  EXPECT_TRUE(std::holds_alternative<OpenAIError>(openai_set_key(context(), "sk-typo")));
  api_.release("sk-old");
  refresh.join();
  EXPECT_EQ(load_openai_cache(folders_), kOldRows);
}

// Two sets at once: whichever stores its key last must also leave its rows, never the other's.
TEST_F(KeyFlowsTest, OverlappingSetsLeaveAKeyWithItsOwnRows) {
  api_.answer("sk-first", kOldRows);
  api_.answer("sk-second", kNewRows);
  // The first set stores its key and then stops before writing its rows.
  store_.pause_after_storing("sk-first");
  std::thread first([&] { openai_set_key(context(), "sk-first"); });
  store_.wait_until_paused();
  // The second set now runs while the first has stored its key but not yet written its rows; it may
  // only go as far as its fetch until the first is done.
  std::thread second([&] { openai_set_key(context(), "sk-second"); });
  // This only gives the second set time to get as far as it can; the check below holds in either
  // order.
  std::this_thread::sleep_for(100ms);
  store_.resume();
  first.join();
  second.join();

  ASSERT_TRUE(stored_key());
  // Whichever key ended up stored, the cache must hold the rows fetched with it.
  EXPECT_EQ(load_openai_cache(folders_), *stored_key() == "sk-first" ? kOldRows : kNewRows) << *stored_key();
}

TEST_F(KeyFlowsTest, TheSetKeyJobOwnsItsKeyAndRunsOnAnyThread) {
  api_.answer("sk-job", kNewRows);
  std::string key = " sk-job ";
  // The job takes the key by value, so overwriting the caller's string later cannot change what it
  // stores; the stored key is also trimmed.
  std::packaged_task<SetKeyResult()> job = openai_set_key_job(context(), std::move(key));
  key.assign("overwritten");
  std::future<SetKeyResult> result = job.get_future();
  std::thread pool_thread(std::move(job));
  pool_thread.join();
  EXPECT_EQ(result.get(), SetKeyResult(std::uint64_t{2}));
  EXPECT_EQ(stored_key(), "sk-job");
}

// Every summary reads the cache while refreshes replace it: a reader sees one whole list or the other.
TEST_F(KeyFlowsTest, AReaderSeesAllOldRowsOrAllNewRowsNeverAMixture) {
  // Reads that lie wholly inside the writer's run; the writer goes on until enough of them happened.
  constexpr int kOverlappingReads = 100;
  // A list of 500 rows makes each save long enough that a reader could catch a partly written
  // file.
  std::vector<OpenAIRec> many(500, kNewRows[0]);
  save_openai_cache(folders_, kOldRows);
  std::atomic<bool> writing{false};
  std::atomic<bool> done{false};
  std::atomic<int> overlapping{0};
  // The writer alternates between the one-row and the 500-row list. It makes at least 200 saves
  // and keeps going until 100 overlapping reads are counted or kPatience passes.
  std::thread writer([&] {
    writing = true;
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    for (int i = 0;
         i < 200 || (overlapping < kOverlappingReads && std::chrono::steady_clock::now() < give_up); ++i) {
      save_openai_cache(folders_, i % 2 ? kOldRows : many);
    }
    done = true;
  });
  int mixed = 0;
  while (!done) {
    // Sampled before the load, so a read counts as overlapping only if it began after the writer
    // started and ended before done.
    const bool started_while_writing = writing;
    const std::vector<OpenAIRec> seen = load_openai_cache(folders_);
    // Any list other than one of the two whole lists counts as a mixture.
    if (seen != kOldRows && seen != many) ++mixed;
    if (started_while_writing && !done) ++overlapping;
  }
  writer.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_GE(overlapping, kOverlappingReads) << "too few reads overlapped the writes to show anything";
}

TEST_F(KeyFlowsTest, TheKeyIsInNoFileWrittenAndInNoErrorText) {
  const std::string key = "sk-admin-Zq8vN3-unique-4711";
  // The file has to be gone after the set; the scan below checks that no file named openai_key
  // remains.
  write_data_file("openai_key", key);  // the user's own file; the flows only ever delete it
  api_.answer(key, kNewRows);
  EXPECT_EQ(openai_set_key(context(), key), SetKeyResult(std::uint64_t{2}));
  refresh_openai_usage(context());

  // A server that echoes the key, and a store that refuses it.
  const std::string echoed = "sk-admin-echo-9931";
  // This server puts the key into its error body, so the flow must not copy the body into its
  // message unchanged.
  api_.refuse(echoed, 403, "Bearer " + echoed + " not allowed");
  // 1309 characters, so the store's limit refuses it after the API has accepted it.
  const std::string long_key = "sk-admin-" + std::string(1300, 'x');
  api_.answer(long_key, {});
  std::vector<std::string> errors;
  for (const std::string& k : {echoed, long_key}) {
    const SetKeyResult result = openai_set_key(context(), k);
    ASSERT_TRUE(std::holds_alternative<OpenAIError>(result));
    const std::string& text = std::get<OpenAIError>(result).message;
    // Looks for the first 16 characters, so even a shortened copy of the key in the message is
    // caught.
    EXPECT_EQ(text.find(k.substr(0, 16)), std::string::npos) << text;
  }

  // Every regular file left under scratch, the cache and any other written file, must contain none
  // of the three keys.
  for (const auto& entry : fs::recursive_directory_iterator(scratch_.path())) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    EXPECT_NE(entry.path().filename(), "openai_key");
    const std::string text = read_file(entry.path()).value_or("");
    for (const std::string& k : {key, echoed, long_key}) EXPECT_EQ(text.find(k), std::string::npos);
  }
}

}  // namespace
}  // namespace mb
