#include "app/app_services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "openai/memory_credential_store.h"
#include "openai/usage_cache.h"
#include "pricing/rate_json.h"
#include "store/settings.h"
#include "support/fake_app.h"
#include "support/openai_rows.h"
#include "support/scratch_folder.h"

namespace mb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kNow = 1'736'938'800;  // 2025-01-15 11:00 UTC, a Wednesday
constexpr std::string_view kPriceList = "http://127.0.0.1:9/prices.json";
constexpr std::string_view kOpenAIBase = "http://127.0.0.1:9";

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Answers the price list and the usage API at the two test addresses, and records every address asked.
class FakeRemote final : public net::HttpClient {
 public:
  net::HttpResult get(const std::string& url, const std::vector<net::HttpHeader>&) override {
    const std::lock_guard lock(mutex_);
    urls_.push_back(url);
    if (url == kPriceList) {
      return net::HttpResponse{
          200, R"({"some-model":{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6}})"};
    }
    if (url.starts_with(kOpenAIBase)) {
      return net::HttpResponse{200, test::usage_answer({{kNow - 86'400, "gpt-4o", 10, 5, 0}})};
    }
    return net::HttpError{net::HttpErrorKind::status, 404, "", "HTTP 404"};
  }
  std::vector<std::string> urls() const {
    const std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
};

class AppServicesTest : public testing::Test {
 protected:
  // Threads run their body at once, on the caller's thread, so a test sees their whole effect.
  AppServicesOptions options(std::int64_t now = kNow) {
    return AppServicesOptions{
        .clock =
            [now] {
              return Instant{now, 0};
            },
        .zone = TimeZone::named("Europe/Berlin"),
        .threads = ThreadFacility{
            .spawn =
                [this](std::function<void()> body) {
                  ++spawned_;
                  body();
                },
            .wait = [](std::chrono::seconds) { return false; },
            .report = [](std::string_view line) { ADD_FAILURE() << line; },
        },
    };
  }
  AppEnvironment environment() {
    return AppEnvironment{folders_, net::Endpoints{std::string(kPriceList), std::string(kOpenAIBase)},
                          remote_};
  }

  test::ScratchFolder scratch_;
  Folders folders_{scratch_ / "home", scratch_ / "config" / "Meterbloom"};
  MemoryCredentialStore store_;
  std::shared_ptr<FakeRemote> remote_ = std::make_shared<FakeRemote>();
  test::FakeApp app_;
  int spawned_ = 0;
};

TEST_F(AppServicesTest, SetupWithNothingStoredStartsNoThread) {
  const AppServices services(store_, environment(), options());
  setup_core(services, app_);
  EXPECT_EQ(spawned_, 0);
  EXPECT_TRUE(remote_->urls().empty());
  EXPECT_TRUE(fs::exists(folders_.data_dir.value() / "pricing_overrides.example.json"));
}

TEST_F(AppServicesTest, SetupSynchronisesPricesAndRefreshesOpenAIWithTheWiredParts) {
  save_settings(folders_,
                Settings{.monthly_budget = {}, .sync_remote_pricing = true, .last_pricing_sync = {}});
  store_.put(kCredentialService, kOpenAIKeyAccount, "sk-admin");
  const AppServices services(store_, environment(), options());
  setup_core(services, app_);

  EXPECT_EQ(spawned_, 2);
  EXPECT_EQ(remote_->urls(),
            (std::vector<std::string>{
                std::string(kPriceList),
                std::string(kOpenAIBase) + "/v1/organization/usage/completions?start_time=" +
                    std::to_string(kNow - 2'592'000) + "&bucket_width=1d&group_by=model&limit=180",
            }));
  // The synchronisation time comes from the services' clock, the files from their folders.
  EXPECT_EQ(load_settings(folders_).last_pricing_sync, kNow);
  EXPECT_TRUE(fs::exists(folders_.data_dir.value() / "pricing_remote_cache.json"));
  EXPECT_EQ(load_openai_cache(folders_).size(), 1u);
}

// The setup step runs on the event loop: it starts the refresh without unlocking the keyring, and only
// the refresh, on its own thread, asks the user, once. A refusal holds for the later refreshes.
TEST_F(AppServicesTest, ALockedKeyringIsAskedOnlyByTheFirstRefresh) {
  store_.put(kCredentialService, kOpenAIKeyAccount, "sk-admin");
  store_.lock();
  const AppServices services(store_, environment(), options());
  setup_core(services, app_);
  EXPECT_EQ(spawned_, 1);
  EXPECT_EQ(store_.prompts(), 1);

  services.threads().openai_refresh_job();
  services.threads().openai_refresh_job();
  EXPECT_EQ(store_.prompts(), 1);
  EXPECT_TRUE(remote_->urls().empty());
}

TEST_F(AppServicesTest, SummariesReadTheClockAndZoneTheyWereGiven) {
  // 2025-01-15 00:30 in Berlin, 2025-01-14 23:30 UTC: today in Berlin, yesterday in UTC.
  write_text(folders_.profile.value() / ".claude" / "projects" / "p" / "s.jsonl",
             R"({"timestamp":"2025-01-14T23:30:00Z","message":{"id":"m1","model":"claude-opus-4-5",)"
             R"("usage":{"input_tokens":1000000}}})"
             "\n");
  const AppServices today(store_, environment(), options());
  EXPECT_EQ(today.build_summary().today, 5.0);
  EXPECT_EQ(today.spend().today(), 5.0);
  EXPECT_EQ(today.spend().month(), 5.0);
  const AppServices next_day(store_, environment(), options(kNow + 86'400));
  EXPECT_EQ(next_day.build_summary().today, 0.0);
  EXPECT_EQ(next_day.build_summary().week, 5.0);
}

// One Claude Code record of today: 1,000,000 input tokens of claude-opus-4-5 are $5.
fs::path write_opus_log(const Folders& folders, std::string_view input_tokens) {
  const fs::path log = folders.profile.value() / ".claude" / "projects" / "p" / "s.jsonl";
  write_text(log, std::string(R"({"timestamp":"2025-01-15T09:00:00Z","message":{"id":"m1","model":)") +
                      R"("claude-opus-4-5","usage":{"input_tokens":)" + std::string(input_tokens) + "}}}\n");
  return log;
}

TEST_F(AppServicesTest, RecordsLoadedAheadAreTheOnesTheNextSummaryUses) {
  const fs::path log = write_opus_log(folders_, "1000000");  // $5 today
  const AppServices services(store_, environment(), options());
  EXPECT_TRUE(services.start_loading_records());
  EXPECT_EQ(spawned_, 1);
  // The same size and modification time with other tokens: only a summary that reads the file again
  // sees $10, one served by the records read ahead still sees $5.
  const auto written = fs::last_write_time(log);
  write_opus_log(folders_, "2000000");
  fs::last_write_time(log, written);
  EXPECT_EQ(services.build_summary().today, 5.0);
}

TEST_F(AppServicesTest, LoadingAheadThatCannotStartIsReportedAndTheSummaryReadsTheLogsItself) {
  write_opus_log(folders_, "1000000");
  std::vector<std::string> reports;
  AppServicesOptions failing = options();
  failing.threads->spawn = [](std::function<void()>) {
    throw std::system_error(EAGAIN, std::generic_category());
  };
  failing.threads->report = [&reports](std::string_view line) { reports.emplace_back(line); };
  const AppServices services(store_, environment(), std::move(failing));
  EXPECT_FALSE(services.start_loading_records());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(
      reports[0].starts_with("meterbloom: the logs are read with the first summary: failed to spawn thread"))
      << reports[0];
  EXPECT_EQ(services.build_summary().today, 5.0);
}

struct Call {
  std::string_view name;
  std::string_view args = "{}";
};

// Runs the command on a thread of its own and waits far longer than any answer takes: a command that
// never returns is reported by name before the test's time-out ends the run.
std::string answer_of(const AppServices& services, AppHandle& app, const Call& call) {
  auto answer = std::async(std::launch::async, [&] {
    const CommandAnswer reply = invoke_command(services.commands(), app, call.name, call.args);
    if (const auto* result = std::get_if<CommandResult>(&reply)) return result->json;
    return "error: " + std::get<CommandError>(reply).message;
  });
  if (answer.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << call.name << " has not answered after 30 s";
  }
  return answer.get();
}

// A data file that is a named pipe, a link to /dev/zero or longer than the size cap: every command
// that reads it answers at once, as it would with no file (an oversized file reads like a malformed
// one, which these commands treat the same). The same content in a regular file behind a link is read.
TEST_F(AppServicesTest, DataFilesThatAreNotRegularOrTooLongReadAsMissing) {
  write_text(folders_.profile.value() / ".claude" / "projects" / "p" / "s.jsonl",
             R"({"timestamp":"2025-01-15T10:00:00Z","message":{"id":"m1","model":"claude-opus-4-5",)"
             R"("usage":{"input_tokens":1000000}}})"
             "\n"
             R"({"timestamp":"2025-01-15T10:00:00Z","message":{"id":"m2","model":"remote-only-model",)"
             R"("usage":{"input_tokens":1000000}}})"
             "\n");
  const struct {
    std::string_view file;
    std::string content;  // a valid file that changes every answer below
    std::vector<Call> calls;
  } files[] = {
      {"settings.json",
       serialize_settings(
           Settings{.monthly_budget = 25.0, .sync_remote_pricing = true, .last_pricing_sync = 12345}),
       {{"get_settings"}, {"get_summary"}, {"set_monthly_budget", R"({"budget":7})"}}},
      {"pricing_overrides.json", R"({"claude-opus-4-5":{"input":1,"output":1}})", {{"get_summary"}}},
      {"pricing_remote_cache.json",
       serialize_rate_map({{"remote-only-model", Rate{9, 9, 9, 9, 9}}}),
       {{"get_summary"}}},
      {"openai_usage_cache.json",
       serialize_openai_rec_list({{kNow - 3600, "gpt-4o", 1000000, 0, 0}}),
       {{"get_summary"}}},
      {"openai_key", "sk-from-the-file", {{"detected_sources"}}},
  };
  const fs::path data_dir = folders_.data_dir.value();
  fs::create_directories(data_dir);
  const AppServices services(store_, environment(), options());
  // White space after the content keeps it valid, so only the length tells the two files apart.
  const auto padded = [](std::string content, std::size_t size) {
    content.resize(size, ' ');
    return content;
  };

  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const fs::path path = data_dir / f.file;
    const auto answers = [&] {
      std::vector<std::string> out;
      for (const Call& call : f.calls) out.push_back(answer_of(services, app_, call));
      // set_monthly_budget replaces the file; start afresh for the next form.
      fs::remove(path);
      fs::remove(fs::path(path).replace_extension("tmp"));
      return out;
    };
    const std::vector<std::string> missing = answers();

    write_text(scratch_ / "elsewhere" / f.file, padded(f.content, 1 << 20));
    fs::create_symlink(scratch_ / "elsewhere" / f.file, path);
    const std::vector<std::string> linked = answers();
    ASSERT_EQ(linked.size(), missing.size());
    for (std::size_t i = 0; i < linked.size(); ++i) EXPECT_NE(linked[i], missing[i]) << f.calls[i].name;

    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(answers(), missing) << "a named pipe";

    fs::create_symlink("/dev/zero", path);
    EXPECT_EQ(answers(), missing) << "a link to /dev/zero";

    write_text(path, padded(f.content, kMaxDataFileBytes + 1));
    EXPECT_EQ(answers(), missing) << "one byte over the cap";
  }
}

}  // namespace
}  // namespace mb
