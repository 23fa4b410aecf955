#include "app/background_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/tray_tooltip.h"
#include "support/fake_app.h"

namespace mb {
namespace {

using namespace std::chrono_literals;

// Counters and report lines shared by the test and the worker threads. Workers hold it through a
// shared_ptr, so a detached thread that is still winding down never outlives it.
class Probe {
 public:
  void bump(const std::string& name) {
    {
      const std::lock_guard lock(mutex_);
      ++counts_[name];
    }
    changed_.notify_all();
  }
  int count(const std::string& name) {
    const std::lock_guard lock(mutex_);
    return counts_[name];
  }
  void report(std::string_view line) {
    {
      const std::lock_guard lock(mutex_);
      reports_.emplace_back(line);
    }
    changed_.notify_all();
  }
  std::vector<std::string> reports() {
    const std::lock_guard lock(mutex_);
    return reports_;
  }
  // Waits until the counter reaches n; false after a generous time-out (a hang, not a slow machine).
  bool wait_count(const std::string& name, int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return counts_[name] >= n; });
  }
  bool wait_reports(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return reports_.size() >= n; });
  }
  // A gate that jobs can wait at until the test opens it.
  void wait_gate() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return gate_open_; });
  }
  void open_gate() {
    {
      const std::lock_guard lock(mutex_);
      gate_open_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> counts_;
  std::vector<std::string> reports_;
  bool gate_open_ = false;
};

enum class Spawn {
  threads,  // real detached threads
  inline_,  // the body runs at once on the caller's thread
  fail,     // no thread can be created
};

// The test's thread facility: the wait answers true `ticks` times, then false; it never sleeps.
ThreadFacility test_facility(std::shared_ptr<Probe> probe, Spawn spawn, int ticks = 0) {
  ThreadFacility facility;
  facility.spawn = [probe, spawn](std::function<void()> body) {
    switch (spawn) {
      case Spawn::threads:
        std::thread([probe, body = std::move(body)] {
          probe->bump("started");
          body();
        }).detach();
        return;
      case Spawn::inline_:
        probe->bump("started");
        body();
        return;
      case Spawn::fail:
        throw std::system_error(EAGAIN, std::generic_category());
    }
  };
  facility.wait = [probe, ticks](std::chrono::seconds duration) {
    EXPECT_EQ(duration, 60s);
    probe->bump("wait");
    return probe->count("wait") <= ticks;
  };
  facility.report = [probe](std::string_view line) { probe->report(line); };
  return facility;
}

// Jobs that count their calls; month and today follow the number of waits so far (tick k: today k,
// month 10 k).
BackgroundJobs counting_jobs(std::shared_ptr<Probe> probe, std::optional<double> budget = std::nullopt) {
  return BackgroundJobs{
      .spend =
          {
              .load_settings =
                  [probe, budget] {
                    probe->bump("alert");
                    Settings settings;
                    settings.monthly_budget = budget;
                    return settings;
                  },
              .today = [probe] { return static_cast<double>(probe->count("wait")); },
              .month = [probe] { return 10.0 * probe->count("wait"); },
          },
      .fetch_remote_rates =
          [probe] {
            probe->bump("fetch");
            return true;
          },
      .mark_pricing_synced = [probe] { probe->bump("synced"); },
      .refresh_openai_usage = [probe] { probe->bump("refresh"); },
  };
}

TEST(TickLoop, WaitsThenUpdatesTheTooltipChecksTheBudgetAndRefreshesEveryTenthTick) {
  enum class Tray { present, missing, failing };
  for (const Tray tray : {Tray::present, Tray::missing, Tray::failing}) {
    SCOPED_TRACE(static_cast<int>(tray));
    auto probe = std::make_shared<Probe>();
    test::FakeApp app;
    if (tray == Tray::missing) app.remove_tray();
    if (tray == Tray::failing) app.fake_tray().fail_with("tray gone");

    // The refresh, started inline, records how many alert checks preceded it.
    std::vector<int> refreshed_after;
    BackgroundJobs jobs = counting_jobs(probe);
    jobs.refresh_openai_usage = [&] { refreshed_after.push_back(probe->count("alert")); };
    const BackgroundThreads tick(jobs, test_facility(probe, Spawn::inline_, 35));
    tick.run_tick_loop(app);

    EXPECT_EQ(probe->count("wait"), 36);  // the 36th wait ends the loop
    EXPECT_EQ(probe->count("alert"), 35);
    EXPECT_EQ(refreshed_after, (std::vector<int>{10, 20, 30}));
    std::vector<std::string> expected_tooltips;
    if (tray != Tray::missing) {
      // Each tick writes the amount read after its wait: the first wait precedes the first update.
      for (int k = 1; k <= 35; ++k) expected_tooltips.push_back(tray_tooltip_text(k));
    }
    EXPECT_EQ(app.fake_tray().tooltips(), expected_tooltips);
  }
}

TEST(TickLoop, NoticesALevelRiseAtTheNextTick) {
  auto probe = std::make_shared<Probe>();
  const BackgroundThreads threads(counting_jobs(probe, 200.0), test_facility(probe, Spawn::inline_, 25));
  test::FakeApp app;
  threads.run_tick_loop(app);
  // The month is 10 k at tick k: 70 % at tick 14, 90 % at 18, 100 % at 20.
  const std::vector<test::FakeNotifier::Shown> expected = {
      {"70% of monthly budget used", "$140 of $200 this month."},
      {"90% of monthly budget used", "$180 of $200 this month."},
      {"Budget exceeded", "$200 of your $200 monthly budget used (100%)."},
  };
  EXPECT_EQ(app.fake_notifier().shown(), expected);
}

TEST(TickLoop, ARefreshThreadThatCannotBeCreatedEndsOnlyTheTickThread) {
  auto probe = std::make_shared<Probe>();
  // The tick thread itself is real; every thread it asks for fails.
  ThreadFacility facility = test_facility(probe, Spawn::threads, 1000);
  const auto real_spawn = facility.spawn;
  facility.spawn = [probe, real_spawn](std::function<void()> body) {
    if (probe->count("started") > 0) throw std::system_error(EAGAIN, std::generic_category());
    real_spawn(std::move(body));
  };
  const BackgroundThreads threads(counting_jobs(probe), facility);
  auto app = std::make_shared<test::FakeApp>();
  threads.spawn_tick_thread(app);

  ASSERT_TRUE(probe->wait_reports(1));
  const auto reports = probe->reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("failed to spawn thread"), std::string::npos) << reports[0];
  EXPECT_EQ(probe->count("wait"), 10);
  EXPECT_EQ(probe->count("refresh"), 0);
  EXPECT_EQ(app->fake_tray().tooltips().size(), 10u);

  // The rest of the program goes on: other jobs still run.
  threads.price_sync_job();
  EXPECT_EQ(probe->count("synced"), 1);
}

TEST(Spawn, ThreadsThatCannotBeCreatedAreFatalForTheStarter) {
  auto probe = std::make_shared<Probe>();
  const BackgroundThreads threads(counting_jobs(probe), test_facility(probe, Spawn::fail));
  const std::function<void()> starters[] = {
      [&] { threads.spawn_price_sync_thread(); },
      [&] { threads.spawn_openai_refresh_thread(); },
      [&] { threads.spawn_tick_thread(std::make_shared<test::FakeApp>()); },
  };
  for (const auto& start : starters) {
    try {
      start();
      ADD_FAILURE() << "no SpawnError";
    } catch (const SpawnError& e) {
      EXPECT_EQ(std::string_view(e.what()).substr(0, kSpawnFailedText.size()), kSpawnFailedText);
    }
  }
  EXPECT_TRUE(probe->reports().empty());
}

TEST(Spawn, ThePriceSyncOfTheCommandReportsAFailureInsteadOfThrowing) {
  auto probe = std::make_shared<Probe>();
  EXPECT_FALSE(BackgroundThreads(counting_jobs(probe), test_facility(probe, Spawn::fail)).spawn_price_sync());
  ASSERT_EQ(probe->reports().size(), 1u);
  EXPECT_NE(probe->reports()[0].find("failed to spawn thread"), std::string::npos);
  EXPECT_EQ(probe->count("fetch"), 0);

  EXPECT_TRUE(
      BackgroundThreads(counting_jobs(probe), test_facility(probe, Spawn::threads)).spawn_price_sync());
  EXPECT_TRUE(probe->wait_count("synced", 1));
  EXPECT_EQ(probe->reports().size(), 1u);
}

TEST(PriceSyncJob, RecordsTheTimeOnlyWhenTheFetchGaveATable) {
  auto probe = std::make_shared<Probe>();
  BackgroundJobs jobs = counting_jobs(probe);
  jobs.fetch_remote_rates = [probe] {
    probe->bump("fetch");
    return probe->count("fetch") != 2;  // the second fetch fails
  };
  const BackgroundThreads threads(jobs, test_facility(probe, Spawn::inline_));
  for (int i = 0; i < 3; ++i) threads.spawn_price_sync_thread();
  EXPECT_EQ(probe->count("fetch"), 3);
  EXPECT_EQ(probe->count("synced"), 2);
}

TEST(Jobs, AFailureEscapingAJobEndsOnlyItsThread) {
  const struct {
    const char* name;
    std::function<void()> raise;
    std::string_view reported;
  } cases[] = {
      {"std::exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {"other", [] { throw 42; }, "unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto probe = std::make_shared<Probe>();
    BackgroundJobs jobs = counting_jobs(probe);
    jobs.fetch_remote_rates = [probe, raise = c.raise] {
      probe->bump("fetch");
      if (probe->count("fetch") == 1) raise();
      return true;
    };
    jobs.refresh_openai_usage = [probe, raise = c.raise] {
      probe->bump("refresh");
      if (probe->count("refresh") == 1) raise();
    };
    const BackgroundThreads threads(jobs, test_facility(probe, Spawn::threads));
    threads.spawn_price_sync_thread();
    threads.spawn_openai_refresh_thread();
    ASSERT_TRUE(probe->wait_reports(2));
    for (const auto& line : probe->reports()) {
      EXPECT_NE(line.find(c.reported), std::string::npos) << line;
    }
    // The failed runs left their locks free: the next runs of both kinds complete.
    threads.spawn_price_sync_thread();
    threads.spawn_openai_refresh_thread();
    EXPECT_TRUE(probe->wait_count("synced", 1));
    EXPECT_TRUE(probe->wait_count("refresh", 2));
    EXPECT_EQ(probe->reports().size(), 2u);
  }
}

TEST(Jobs, RunsOfOneKindNeverOverlapAndNoneIsDropped) {
  constexpr int kRuns = 4;
  for (const bool price_sync : {true, false}) {
    SCOPED_TRACE(price_sync ? "price sync" : "OpenAI refresh");
    auto probe = std::make_shared<Probe>();
    auto active = std::make_shared<std::atomic<int>>(0);
    auto most = std::make_shared<std::atomic<int>>(0);
    // Every run counts itself in and out; the first waits at the gate while the others are started.
    const auto run = [probe, active, most] {
      const int now = ++*active;
      int seen = most->load();
      while (now > seen && !most->compare_exchange_weak(seen, now)) {
      }
      probe->bump("entered");
      if (probe->count("entered") == 1) probe->wait_gate();
      --*active;
    };
    BackgroundJobs jobs = counting_jobs(probe);
    jobs.fetch_remote_rates = [run] {
      run();
      return true;
    };
    jobs.refresh_openai_usage = run;
    {
      // The handle goes away while its threads still run.
      const BackgroundThreads threads(jobs, test_facility(probe, Spawn::threads));
      for (int i = 0; i < kRuns; ++i) {
        if (price_sync) {
          threads.spawn_price_sync_thread();
        } else {
          threads.spawn_openai_refresh_thread();
        }
      }
    }
    ASSERT_TRUE(probe->wait_count("started", kRuns));
    ASSERT_TRUE(probe->wait_count("entered", 1));
    // Time for a run that is not held back to get in beside the first; serialised runs pass anyway.
    std::this_thread::sleep_for(20ms);
    probe->open_gate();
    ASSERT_TRUE(probe->wait_count("entered", kRuns));
    if (price_sync) {
      EXPECT_TRUE(probe->wait_count("synced", kRuns));
    }
    EXPECT_EQ(most->load(), 1);
    EXPECT_TRUE(probe->reports().empty());
  }
}

}  // namespace
}  // namespace mb
