#include "app/app_services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "openai/memory_credential_store.h"
#include "openai/usage_cache.h"
#include "support/fake_app.h"
#include "support/openai_rows.h"
#include "support/scratch_folder.h"
#include "usage/settings.h"

namespace mb {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace mb
