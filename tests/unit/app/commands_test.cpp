/*
 * Drives the command layer through invoke_command and dispatch_command against a fixture of
 * scratch folders, an in-memory credential store, a scripted usage API, a two-worker pool and a
 * fake app. Each test takes a fresh CommandContext from context(), whose summary and price-sync
 * hooks only count their calls, so tests can prove what a command did or skipped. The result() and
 * error() helpers split the answer variant and flag the unexpected side. After each command the
 * settings, key, cache and overrides files are read back to confirm exactly what was written or
 * left alone.
 */
#include "app/commands.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/background_threads.h"
#include "app/command_args.h"
#include "json/json_reader.h"
#include "openai/memory_credential_store.h"
#include "openai/usage_cache.h"
#include "openai/usage_fetch.h"
#include "pricing/price_override_templates.h"
#include "store/settings.h"
#include "support/fake_app.h"
#include "support/openai_rows.h"
#include "support/scratch_folder.h"

namespace mb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixed clock handed to OpenAIContext; usage rows stamped kNow - 86'400 fall one day before it.
constexpr std::int64_t kNow = 1'700'000'000;
// What get_settings answers when no settings file exists: every field at its default.
constexpr std::string_view kDefaultSettingsJson =
    R"({"monthly_budget":null,"sync_remote_pricing":false,"last_pricing_sync":null})";

// Creates the parent folders first, so tests can write into data folders no command has made yet;
// binary mode keeps the bytes exact for later comparisons.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Passes read_file's optional through, so a missing file compares unequal to any expected text.
std::optional<std::string> read_text(const fs::path& path) {
  return read_file(path);
}

// The usage API as set_openai_key sees it: rows for one key, a refusal for every other, and on request
// a request that waits inside get() until the test lets it go, or one that throws.
class FakeUsageApi final : public net::HttpClient {
 public:
  // Wakes any get() still waiting on held_, so a worker is not left blocked until the 20-second
  // timeout.
  ~FakeUsageApi() override { release(); }

  // Sets the single key that earns a 200 answer and the rows that answer carries; any other bearer
  // value gets a 401.
  void answer(std::string key, std::vector<OpenAIRec> rows) {
    const std::lock_guard lock(mutex_);
    key_ = std::move(key);
    rows_ = std::move(rows);
  }
  // Makes later get() calls block after announcing themselves, until release() is called.
  void hold() {
    const std::lock_guard lock(mutex_);
    held_ = true;
  }
  // Clears held_ and wakes every waiter: both get() calls waiting to proceed and, through the same
  // variable, anything watching waiting_.
  void release() {
    const std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Blocks the test until some get() has set waiting_; gives false after 20 seconds, so an ASSERT
  // stops the test instead of hanging.
  bool wait_until_waiting() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return waiting_; });
  }
  // get() will throw right after counting the request, before it ever sets waiting_.
  void throw_on_get() {
    const std::lock_guard lock(mutex_);
    throws_ = true;
  }
  // Counts every get() call, including ones that threw.
  int requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

  // The URL is ignored; only the Authorization header decides the answer. The request is counted
  // first, then waiting_ is raised and announced, then wait_for releases the lock until held_ is
  // false, which is immediate when hold() was never called.
  net::HttpResult get(const std::string&, const std::vector<net::HttpHeader>& headers) override {
    std::unique_lock lock(mutex_);
    ++requests_;
    if (throws_) throw std::runtime_error("the client broke its promise");
    waiting_ = true;
    changed_.notify_all();
    // Even if never released, the wait ends after 20 seconds and the request is answered normally.
    changed_.wait_for(lock, 20s, [&] { return !held_; });
    waiting_ = false;
    for (const auto& header : headers) {
      // The header must equal "Bearer " + key_ exactly: with key_ "sk-admin", only "Bearer
      // sk-admin" matches; any extra spaces or another key fall through to the 401.
      if (header.name == "Authorization" && header.value == "Bearer " + key_) {
        return net::HttpResponse{200, test::usage_answer(rows_)};
      }
    }
    // set_openai_key's error for a wrong key begins with this "HTTP 401" text, as a later test
    // checks.
    return net::HttpError{net::HttpErrorKind::status, 401, "unknown key", "HTTP 401"};
  }

 private:
  // Mutable so the const requests() can still lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string key_;
  std::vector<OpenAIRec> rows_;
  bool held_ = false;
  bool waiting_ = false;
  bool throws_ = false;
  int requests_ = 0;
};

// Gives every test its own scratch tree and fakes; commands reach them only through the
// CommandContext built below.
class CommandsTest : public testing::Test {
 protected:
  // The profile folder must exist because detected_sources looks for tool folders under it.
  CommandsTest() { fs::create_directories(folders_.profile.value()); }

  // Built anew on each call but holding references to the fixture's store, client, epoch and pool,
  // so every command in a test shares that state; the clock always reads kNow.
  CommandContext context() {
    return CommandContext{
        .folders = folders_,
        .openai = OpenAIContext{folders_, store_, http_, "https://api.test", [] { return kNow; }, epoch_},
        .build_summary =
            [this] {
              // Counted so tests can check how many times a command built a summary.
              ++summaries_;
              return summary_;
            },
        .spawn_price_sync =
            [this] {
              // Only counts and reports success; no synchronisation actually runs.
              ++price_syncs_;
              return true;
            },
        .jobs = pool_,
    };
  }

  // Runs the command and gives back its answer whether it is a result or an error.
  CommandAnswer invoke(std::string_view name, std::string_view args = "{}") {
    return invoke_command(context(), app_, name, args);
  }
  // The answer's JSON text; fails the test on an error answer.
  std::string result(std::string_view name, std::string_view args = "{}") {
    const CommandAnswer answer = invoke(name, args);
    // An error answer here is recorded as a test failure, and the empty string returned keeps
    // later comparisons failing too.
    if (const auto* error = std::get_if<CommandError>(&answer)) {
      ADD_FAILURE() << name << " answered the error " << error->message;
      return {};
    }
    return std::get<CommandResult>(answer).json;
  }
  // Mirror of result(): a success answer is the failure here, and the error message is what comes
  // back.
  std::string error(std::string_view name, std::string_view args = "{}") {
    const CommandAnswer answer = invoke(name, args);
    if (const auto* ok = std::get_if<CommandResult>(&answer)) {
      ADD_FAILURE() << name << " answered " << ok->json;
      return {};
    }
    return std::get<CommandError>(answer).message;
  }

  // The path helpers return optionals that are dereferenced unchecked, so call these only while
  // folders_ can still yield the path.
  fs::path settings_file() const { return *settings_path(folders_); }
  fs::path data_file(std::string_view name) const { return *app_data_file(folders_, name); }

  // Declared before folders_ because folders_ is built from it, and members are constructed in
  // declaration order.
  test::ScratchFolder scratch_;
  Folders folders_{scratch_ / "home", scratch_ / "config" / "Meterbloom"};
  MemoryCredentialStore store_;
  FakeUsageApi http_;
  OpenAIKeyEpoch epoch_;
  // Two workers, so a held set_openai_key job does not occupy the whole pool.
  WorkerPool pool_{2};
  test::FakeApp app_;
  // Returned by build_summary; tests set its month before each get_summary call.
  Summary summary_;
  int summaries_ = 0;
  int price_syncs_ = 0;
};

// Case changes, surrounding spaces, the empty name and plugin-style names must all be rejected.
// dispatch_command returns false without ever calling the answer callback, while invoke_command
// answers "Command <name> not found".
TEST_F(CommandsTest, OnlyTheExactNamesAreCommands) {
  for (const std::string_view name :
       {"Get_Summary", "get_summary ", " get_summary", "getSummary", "", "summary", "plugin:opener|open"}) {
    SCOPED_TRACE(name);
    bool answered = false;
    EXPECT_FALSE(dispatch_command(context(), app_, name, "{}", [&](CommandAnswer) { answered = true; }));
    EXPECT_FALSE(answered);
    EXPECT_EQ(error(name), "Command " + std::string(name) + " not found");
  }
  // No rejected name reached a command body, so no summary was ever built.
  EXPECT_EQ(summaries_, 0);
}

// Each bad argument names the key, the command and the reason; type checks happen before any
// effect.
TEST_F(CommandsTest, ArgumentErrorsNameTheKeyTheCommandAndTheReason) {
  const struct {
    std::string_view command;
    std::string_view args;
    std::string_view expected;
  } cases[] = {
      {"set_monthly_budget", R"({"budget":"150"})",
       "invalid args `budget` for command `set_monthly_budget`: invalid type: string, expected a number or "
       "null"},
      {"set_monthly_budget", R"({"budget":true})",
       "invalid args `budget` for command `set_monthly_budget`: invalid type: boolean, expected a number or "
       "null"},
      {"set_monthly_budget", R"({"budget":[150]})",
       "invalid args `budget` for command `set_monthly_budget`: invalid type: array, expected a number or "
       "null"},
      {"set_monthly_budget", R"({"budget":{"amount":150}})",
       "invalid args `budget` for command `set_monthly_budget`: invalid type: object, expected a number or "
       "null"},
      // The last of two keys counts.
      {"set_monthly_budget", R"({"budget":150,"budget":"150"})",
       "invalid args `budget` for command `set_monthly_budget`: invalid type: string, expected a number or "
       "null"},
      {"set_monthly_budget", "[150]",
       "invalid args `budget` for command `set_monthly_budget`: invalid type: array, expected an object of "
       "arguments"},
      {"set_sync_remote_pricing", "{}",
       "invalid args `on` for command `set_sync_remote_pricing`: command set_sync_remote_pricing missing "
       "required key on"},
      {"set_sync_remote_pricing", R"({"On":true})",
       "invalid args `on` for command `set_sync_remote_pricing`: command set_sync_remote_pricing missing "
       "required key on"},
      {"set_sync_remote_pricing", R"({"on":null})",
       "invalid args `on` for command `set_sync_remote_pricing`: invalid type: null, expected a boolean"},
      {"set_sync_remote_pricing", R"({"on":1})",
       "invalid args `on` for command `set_sync_remote_pricing`: invalid type: number, expected a boolean"},
      {"set_sync_remote_pricing", R"({"on":"true"})",
       "invalid args `on` for command `set_sync_remote_pricing`: invalid type: string, expected a boolean"},
      {"set_openai_key", "{}",
       "invalid args `key` for command `set_openai_key`: command set_openai_key missing required key key"},
      {"set_openai_key", R"({"key":null})",
       "invalid args `key` for command `set_openai_key`: invalid type: null, expected a string"},
      {"set_openai_key", R"({"key":12345})",
       "invalid args `key` for command `set_openai_key`: invalid type: number, expected a string"},
  };
  // A settings file exists beforehand so the test can show that failed calls leave it
  // byte-for-byte unchanged.
  write_text(settings_file(), R"({"monthly_budget":100})");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.command << " " << c.args);
    // Covers duplicate keys (the last one wins), a non-object argument, a missing or miscased key,
    // and wrong JSON types.
    EXPECT_EQ(error(c.command, c.args), c.expected);
  }
  // Arguments that are no JSON at all name the reader's complaint.
  EXPECT_EQ(
      error("set_sync_remote_pricing", R"({"on":tru})")
          .rfind("invalid args `on` for command `set_sync_remote_pricing`: arguments are not valid JSON: ",
                 0),
      0u);
  // 1e400 overflows a double, so the reader rejects it as invalid JSON instead of turning it into
  // infinity.
  EXPECT_EQ(
      error("set_monthly_budget", R"({"budget":1e400})")
          .rfind("invalid args `budget` for command `set_monthly_budget`: arguments are not valid JSON: ", 0),
      0u);
  // Nothing happened: the settings are as they were, no synchronisation, no request.
  EXPECT_EQ(read_text(settings_file()), R"({"monthly_budget":100})");
  // The rejected set_sync_remote_pricing calls started no synchronisation.
  EXPECT_EQ(price_syncs_, 0);
  // The rejected set_openai_key calls sent no request and stored no key.
  EXPECT_EQ(http_.requests(), 0);
  EXPECT_EQ(store_.secret(kCredentialService, kOpenAIKeyAccount), std::nullopt);
}

// Argument-free commands ignore what they are given, even text that is not JSON or is empty.
TEST_F(CommandsTest, CommandsWithoutArgumentsIgnoreWhateverTheCallCarries) {
  write_text(settings_file(), R"({"monthly_budget":100})");
  // The stored 100 is answered as 100.0, and the missing fields are filled with defaults in the
  // answer only; the file is not rewritten, as the final check shows.
  const std::string expected =
      R"({"monthly_budget":100.0,"sync_remote_pricing":false,"last_pricing_sync":null})";
  for (const std::string_view args : {"{}", R"({"budget":5})", "[1,2]", "not json", ""}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(result("get_settings", args), expected);
    EXPECT_EQ(result("detected_sources", args), "[]");
  }
  EXPECT_EQ(read_text(settings_file()), R"({"monthly_budget":100})");
}

// With a budget of 200, the level follows the month's share of it: 139.99 gives 0.69995, still ok;
// 140 gives 0.7, warn; 180 gives 0.9, critical; 200 and above is over. With no budget, a zero or
// negative budget, or an unreadable file, the level is none.
TEST_F(CommandsTest, GetSummaryAddsTheBudgetAndItsLevel) {
  const struct {
    std::optional<std::string_view> settings;  // the file's text; none for no file
    double month;
    std::string_view budget;  // as the answer writes it
    std::string_view status;
  } cases[] = {
      {std::nullopt, 500, "null", "none"},
      {R"({"monthly_budget":200})", 0, "200.0", "ok"},
      {R"({"monthly_budget":200})", 139.99, "200.0", "ok"},
      {R"({"monthly_budget":200})", 140, "200.0", "warn"},
      {R"({"monthly_budget":200})", 179.99, "200.0", "warn"},
      {R"({"monthly_budget":200})", 180, "200.0", "critical"},
      {R"({"monthly_budget":200})", 199.99, "200.0", "critical"},
      {R"({"monthly_budget":200})", 200, "200.0", "over"},
      {R"({"monthly_budget":200})", 250, "200.0", "over"},
      // Hand-edited budgets: kept as stored, but no level.
      {R"({"monthly_budget":0})", 50, "0.0", "none"},
      {R"({"monthly_budget":-5})", 50, "-5.0", "none"},
      // No double holds 1e400: the file counts as malformed, so the defaults apply.
      {R"({"monthly_budget":1e400})", 50, "null", "none"},
      {R"({"monthly_budget":"200"})", 50, "null", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.settings.value_or("(no file)") << " month " << c.month);
    // Each case starts from no file, so an earlier case's settings cannot carry over.
    fs::remove(settings_file());
    if (c.settings) write_text(settings_file(), *c.settings);
    summary_.month = c.month;
    // Cleared so the status in the answer must come from the command, not from a value left over
    // by the previous case.
    summary_.budget_status.reset();
    // get_summary builds exactly one summary per call.
    const int before = summaries_;

    const std::string json = result("get_summary");
    EXPECT_EQ(summaries_, before + 1);
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    // The answer is parsed so that budget can be compared as minified JSON text, where 200 appears
    // as 200.0.
    ASSERT_EQ(json::parse(parser, json).get(root), simdjson::SUCCESS) << json;
    EXPECT_EQ(simdjson::minify(root["budget"].value()), c.budget);
    EXPECT_EQ(json::text(root["budget_status"].value()), c.status);
    EXPECT_EQ(json::number(root["month"].value()), c.month);
  }
}

// Zero, negative, null and missing budgets are all stored as null; any positive amount is stored
// as given. The other settings are kept, and unknown keys such as "on" are ignored.
TEST_F(CommandsTest, SetMonthlyBudgetStoresOnlyAnAmountAboveZero) {
  const struct {
    std::string_view args;
    std::string_view stored;  // monthly_budget in the answer and in the file afterwards
  } cases[] = {
      {"{}", "null"},
      {R"({"budget":null})", "null"},
      {R"({"budget":0})", "null"},
      {R"({"budget":-3})", "null"},
      {R"({"budget":150})", "150.0"},
      {R"({"budget":0.01})", "0.01"},
      {R"({"budget":1e300,"on":"ignored"})", "1e300"},
      {R"({"budget":123456789012345678901234567890})", "1.2345678901234568e29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Each case resets the file to budget 100 with pricing sync on and a last sync of 7, so
    // keeping those two fields is visible in every answer.
    write_text(settings_file(), R"({"monthly_budget":100,"sync_remote_pricing":true,"last_pricing_sync":7})");
    const std::string expected = R"({"monthly_budget":)" + std::string(c.stored) +
                                 R"(,"sync_remote_pricing":true,"last_pricing_sync":7})";
    EXPECT_EQ(result("set_monthly_budget", c.args), expected);
    EXPECT_EQ(read_text(settings_file()), expected);
  }
  // Changing the budget never starts a price synchronisation.
  EXPECT_EQ(price_syncs_, 0);
}

// Every call with true starts one synchronisation, even when the setting is already on; a call
// with false starts none and simply saves the setting.
TEST_F(CommandsTest, SetSyncRemotePricingStartsOneSynchronisationPerCallWithTrue) {
  write_text(settings_file(), R"({"last_pricing_sync":1600000000})");
  const std::string on =
      R"({"monthly_budget":null,"sync_remote_pricing":true,"last_pricing_sync":1600000000})";
  const std::string off =
      R"({"monthly_budget":null,"sync_remote_pricing":false,"last_pricing_sync":1600000000})";

  EXPECT_EQ(result("set_sync_remote_pricing", R"({"on":true})"), on);
  EXPECT_EQ(price_syncs_, 1);
  EXPECT_EQ(result("set_sync_remote_pricing", R"({"on":true})"), on);  // already on: another run
  EXPECT_EQ(price_syncs_, 2);
  EXPECT_EQ(result("set_sync_remote_pricing", R"({"on":false})"), off);
  EXPECT_EQ(price_syncs_, 2);
  EXPECT_EQ(read_text(settings_file()), off);
}

// Uses a real BackgroundThreads whose spawn always throws a system_error. Turning sync on must
// still save the setting and answer it, never run the fetch, and report exactly one line
// containing kSpawnFailedText.
TEST_F(CommandsTest, SetSyncRemotePricingAnswersTheSavedSettingsWhenNoThreadCanStart) {
  std::mutex mutex;
  std::vector<std::string> reports;
  bool fetched = false;
  const BackgroundThreads threads(
      BackgroundJobs{.spend = {},
                     .fetch_remote_rates = [&] { return fetched = true; },
                     .mark_pricing_synced = [] {},
                     .refresh_openai_usage = [] {}},
      ThreadFacility{
          .spawn =
              [](std::function<void()>) {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
              },
          .wait = [](std::chrono::seconds) { return false; },
          .report =
              [&](std::string_view line) {
                const std::lock_guard lock(mutex);
                reports.emplace_back(line);
              },
      });
  CommandContext failing = context();
  // Only the price-sync hook is rerouted; every other part of the context is the fixture's.
  failing.spawn_price_sync = [&threads] { return threads.spawn_price_sync(); };

  const CommandAnswer answer = invoke_command(failing, app_, "set_sync_remote_pricing", R"({"on":true})");
  ASSERT_TRUE(std::holds_alternative<CommandResult>(answer));
  EXPECT_EQ(std::get<CommandResult>(answer).json,
            R"({"monthly_budget":null,"sync_remote_pricing":true,"last_pricing_sync":null})");
  // Read back from disk: the setting was saved even though no thread could start.
  EXPECT_EQ(load_settings(folders_).sync_remote_pricing, true);
  EXPECT_FALSE(fetched);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(kSpawnFailedText), std::string::npos) << reports[0];
}

// The first call writes kOverridesTemplate and opens the file; the second keeps the user's edits
// and opens it again, so each call opens exactly once.
TEST_F(CommandsTest, OpenOverridesFileCreatesItOnceAndOpensIt) {
  const fs::path overrides = data_file("pricing_overrides.json");
  EXPECT_EQ(result("open_overrides_file"), "null");
  EXPECT_EQ(read_text(overrides), std::string(kOverridesTemplate));
  EXPECT_EQ(app_.fake_opener().opened(), std::vector<std::string>{overrides.string()});

  write_text(overrides, R"({"my-model":[1,2,null,null,null]})");
  EXPECT_EQ(result("open_overrides_file"), "null");
  EXPECT_EQ(read_text(overrides), R"({"my-model":[1,2,null,null,null]})");
  EXPECT_EQ(app_.fake_opener().opened().size(), 2u);
}

// The opener's message is passed through word for word, and the template was already written
// before the open failed.
TEST_F(CommandsTest, OpenOverridesFileAnswersTheOpenersErrorAndKeepsTheFile) {
  app_.fake_opener().fail_with("no application is registered for this file type");
  EXPECT_EQ(error("open_overrides_file"), "no application is registered for this file type");
  EXPECT_EQ(read_text(data_file("pricing_overrides.json")), std::string(kOverridesTemplate));
}

// Without a data folder, the command answers "no config dir" and nothing is opened.
TEST_F(CommandsTest, OpenOverridesFileWithoutADataFolderOpensNothing) {
  folders_.data_dir.reset();
  EXPECT_EQ(error("open_overrides_file"), "no config dir");
  EXPECT_TRUE(app_.fake_opener().opened().empty());
}

// The answer always lists claude_code, openclaw, openai in that order, whatever order they appear
// on disk. A plain file counts at .openclaw/agents, while .claude/projects must resolve to a
// folder, whether directly or through a symlink.
TEST_F(CommandsTest, DetectedSourcesListsWhatIsThereInAFixedOrder) {
  const fs::path home = *folders_.profile;
  EXPECT_EQ(result("detected_sources"), "[]");

  store_.put(kCredentialService, kOpenAIKeyAccount, "sk-admin");
  EXPECT_EQ(result("detected_sources"), R"(["openai"])");

  write_text(home / ".openclaw" / "agents", "a plain file counts");
  EXPECT_EQ(result("detected_sources"), R"(["openclaw","openai"])");

  fs::create_directories(scratch_ / "elsewhere");
  fs::create_directories(home / ".claude");
  fs::create_directory_symlink(scratch_ / "elsewhere", home / ".claude" / "projects");
  EXPECT_EQ(result("detected_sources"), R"(["claude_code","openclaw","openai"])");

  fs::remove(scratch_ / "elsewhere");  // a dangling link is no folder
  // A locked keyring is not asked to unlock (this runs on the event loop): its entry counts as stored.
  store_.lock();
  // Only the dangling link changed, so claude_code drops out while the locked store still counts
  // as openai.
  EXPECT_EQ(result("detected_sources"), R"(["openclaw","openai"])");
  EXPECT_EQ(store_.prompts(), 0);
  // A store that cannot be asked at all counts as no key.
  store_.fail(CredentialOp::read, {CredentialErrorKind::store_failed, "no Secret Service"});
  // A read failure removes openai only because no key file exists yet.
  EXPECT_EQ(result("detected_sources"), R"(["openclaw"])");

  // A key from the openai_key file counts as well.
  write_text(data_file("openai_key"), "sk-from-file\n");
  // The key file brings openai back even while the store cannot be read.
  EXPECT_EQ(result("detected_sources"), R"(["openclaw","openai"])");

  folders_.profile.reset();
  // With no profile folder, the home-folder tools drop out, but the data-folder key still counts.
  EXPECT_EQ(result("detected_sources"), R"(["openai"])");
}

// The key is trimmed, so "  sk-admin\n" becomes "sk-admin" and matches the fake. The fetch returns
// two rows, so the answer is "2". The key goes into the store, the old key file is removed, and
// both rows land in the cache.
TEST_F(CommandsTest, SetOpenAIKeyStoresAKeyThatFetchesAndAnswersTheRowCount) {
  http_.answer("sk-admin", {{kNow - 86'400, "gpt-4o", 10, 5, 0}, {kNow - 86'400, "o3", 1, 2, 3}});
  write_text(data_file("openai_key"), "sk-old");

  EXPECT_EQ(result("set_openai_key", R"({"key":"  sk-admin\n"})"), "2");
  EXPECT_EQ(store_.secret(kCredentialService, kOpenAIKeyAccount), "sk-admin");
  EXPECT_FALSE(fs::exists(data_file("openai_key")));
  EXPECT_EQ(load_openai_cache(folders_).size(), 2u);
}

// A key of only whitespace answers kOpenAIKeyNotSetText, a key the API refuses answers its HTTP
// 401 error, and a store failure answers the store's own message even though the fetch worked. In
// none of these cases is a key or a cache file saved.
TEST_F(CommandsTest, SetOpenAIKeyAnswersTheFlowsErrorsAndStoresNothing) {
  http_.answer("sk-admin", {});
  EXPECT_EQ(error("set_openai_key", R"({"key":" \t "})"), kOpenAIKeyNotSetText);
  EXPECT_EQ(error("set_openai_key", R"({"key":"sk-wrong"})").rfind("HTTP 401", 0), 0u);

  store_.fail(CredentialOp::store, {CredentialErrorKind::store_failed, "the keyring is locked"});
  EXPECT_EQ(error("set_openai_key", R"({"key":"sk-admin"})"), "the keyring is locked");

  EXPECT_EQ(store_.secret(kCredentialService, kOpenAIKeyAccount), std::nullopt);
  EXPECT_FALSE(fs::exists(data_file("openai_usage_cache.json")));
}

// While the held request waits inside get(), other commands are answered on the calling thread;
// after release, the job answers "1" for its single row, from another thread.
TEST_F(CommandsTest, SetOpenAIKeyRunsOffTheCallingThreadWhileOtherCommandsAreAnswered) {
  http_.answer("sk-admin", {{kNow - 86'400, "gpt-4o", 10, 5, 0}});
  http_.hold();
  std::promise<CommandAnswer> answered;
  const auto caller = std::this_thread::get_id();
  std::thread::id answering;
  ASSERT_TRUE(
      dispatch_command(context(), app_, "set_openai_key", R"({"key":"sk-admin"})", [&](CommandAnswer answer) {
        answering = std::this_thread::get_id();
        answered.set_value(std::move(answer));
      }));
  // Ensures the job is really inside get() before the other commands run, so the two truly
  // overlap.
  ASSERT_TRUE(http_.wait_until_waiting());
  // The job waits on the network; the calling thread goes on answering.
  EXPECT_EQ(result("get_settings"), kDefaultSettingsJson);
  EXPECT_EQ(result("set_monthly_budget", R"({"budget":5})"),
            R"({"monthly_budget":5.0,"sync_remote_pricing":false,"last_pricing_sync":null})");

  // Only now can the job's request finish; the answer is then expected within 20 seconds.
  http_.release();
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  const CommandAnswer answer = future.get();
  ASSERT_TRUE(std::holds_alternative<CommandResult>(answer));
  EXPECT_EQ(std::get<CommandResult>(answer).json, "1");
  EXPECT_NE(answering, caller);
}

// An exception from the client becomes an error made of kKeyTaskFailedPrefix plus the exception's
// message, and no key is stored. A second call through the same pool_ with a working client
// answers "0" for its empty rows.
TEST_F(CommandsTest, ASetOpenAIKeyJobThatEndsAbnormallyAnswersThatTheTaskFailed) {
  http_.throw_on_get();
  EXPECT_EQ(error("set_openai_key", R"({"key":"sk-admin"})"),
            std::string(kKeyTaskFailedPrefix) + "the client broke its promise");
  EXPECT_EQ(store_.secret(kCredentialService, kOpenAIKeyAccount), std::nullopt);

  // The pool goes on serving later calls.
  FakeUsageApi working;
  working.answer("sk-admin", {});
  const CommandContext base = context();
  // Positional aggregate initialisation: folders, openai, build_summary, spawn_price_sync, jobs,
  // in the order CommandContext declares them.
  const CommandContext later{
      base.folders, OpenAIContext{folders_, store_, working, "https://api.test", [] { return kNow; }, epoch_},
      base.build_summary, base.spawn_price_sync, pool_};
  const CommandAnswer answer = invoke_command(later, app_, "set_openai_key", R"({"key":"sk-admin"})");
  ASSERT_TRUE(std::holds_alternative<CommandResult>(answer));
  EXPECT_EQ(std::get<CommandResult>(answer).json, "0");
}

// A pool whose thread factory always throws: the answer is an error starting with the task-failed
// prefix and "failed to spawn thread", and no request is ever sent.
TEST_F(CommandsTest, SetOpenAIKeyAnswersWhenNoWorkerCanStart) {
  WorkerPool no_threads(1, [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  const CommandContext base = context();
  const CommandContext starved{base.folders, base.openai, base.build_summary, base.spawn_price_sync,
                               no_threads};
  const CommandAnswer answer = invoke_command(starved, app_, "set_openai_key", R"({"key":"sk-admin"})");
  ASSERT_TRUE(std::holds_alternative<CommandError>(answer));
  EXPECT_EQ(std::get<CommandError>(answer).message.rfind(
                std::string(kKeyTaskFailedPrefix) + "failed to spawn thread", 0),
            0u)
      << std::get<CommandError>(answer).message;
  EXPECT_EQ(http_.requests(), 0);
}

// Clearing removes the stored key, the key file and the usage cache, after which no source is
// detected; a second clear with nothing left still answers null.
TEST_F(CommandsTest, ClearOpenAIKeyRemovesTheKeyTheFileAndTheCache) {
  store_.put(kCredentialService, kOpenAIKeyAccount, "sk-admin");
  write_text(data_file("openai_key"), "sk-file");
  save_openai_cache(folders_, {{kNow, "gpt-4o", 1, 1, 0}});

  EXPECT_EQ(result("clear_openai_key"), "null");
  EXPECT_EQ(store_.secret(kCredentialService, kOpenAIKeyAccount), std::nullopt);
  EXPECT_FALSE(fs::exists(data_file("openai_key")));
  EXPECT_FALSE(fs::exists(data_file("openai_usage_cache.json")));
  EXPECT_EQ(result("detected_sources"), "[]");
  // Clearing again, with nothing left, still answers null.
  EXPECT_EQ(result("clear_openai_key"), "null");
}

// Removing the key may wait on an unlock dialog: it runs off the calling thread, and a key the store
// keeps is an error that leaves everything as it was.
TEST_F(CommandsTest, ClearOpenAIKeyRunsOffTheCallingThreadAndAnswersAKeyItCouldNotRemove) {
  store_.put(kCredentialService, kOpenAIKeyAccount, "sk-admin");
  write_text(data_file("openai_key"), "sk-file");
  save_openai_cache(folders_, {{kNow, "gpt-4o", 1, 1, 0}});
  store_.lock();  // the user declines to unlock it

  std::promise<CommandAnswer> answered;
  std::thread::id answering;
  ASSERT_TRUE(dispatch_command(context(), app_, "clear_openai_key", "{}", [&](CommandAnswer answer) {
    answering = std::this_thread::get_id();
    answered.set_value(std::move(answer));
  }));
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  const CommandAnswer answer = future.get();
  ASSERT_TRUE(std::holds_alternative<CommandError>(answer));
  // The store's locked state appears after a fixed lead-in saying the key is still stored.
  EXPECT_EQ(std::get<CommandError>(answer).message,
            "The OpenAI key is still stored: the credential store is locked");
  // The answer came from a worker, not from the thread that dispatched it.
  EXPECT_NE(answering, std::this_thread::get_id());
  // Nothing was removed: the key file and the cache survive alongside the key the store kept, so
  // detected_sources still lists openai.
  EXPECT_EQ(store_.secret(kCredentialService, kOpenAIKeyAccount), "sk-admin");
  EXPECT_EQ(read_text(data_file("openai_key")), "sk-file");
  EXPECT_EQ(load_openai_cache(folders_).size(), 1u);
  EXPECT_EQ(result("detected_sources"), R"(["openai"])");
}

// When a command run in place throws, dispatch_command still returns true and calls the answer
// callback exactly once, with "command failed: <name>: " followed by the exception's message.
TEST_F(CommandsTest, AnInPlaceCommandThatThrowsIsStillAnsweredOnce) {
  CommandContext broken = context();
  broken.build_summary = []() -> Summary { throw std::runtime_error("records cache broke"); };
  int answers = 0;
  std::string message;
  EXPECT_TRUE(dispatch_command(broken, app_, "get_summary", "{}", [&](CommandAnswer answer) {
    ++answers;
    if (auto* e = std::get_if<CommandError>(&answer)) message = e->message;
  }));
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(message, "command failed: get_summary: records cache broke");
}

}  // namespace
}  // namespace mb
