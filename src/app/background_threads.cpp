#include "app/background_threads.h"

#include <cstdint>
#include <mutex>
#include <utility>

#include "app/budget_alerts.h"
#include "app/tray_tooltip.h"

namespace mb {

struct BackgroundThreads::Shared {
  // A constructor of its own: clang 14 has no parenthesised aggregate initialisation for make_shared.
  Shared(BackgroundJobs j, ThreadFacility f) : jobs(std::move(j)), facility(std::move(f)) {}
  BackgroundJobs jobs;
  ThreadFacility facility;
  // One lock per kind of job, held around the whole run: both the cache file and the settings entry
  // are then written in the order in which the runs end.
  std::mutex price_sync_mutex;
  std::mutex openai_refresh_mutex;
};

BackgroundThreads::BackgroundThreads(BackgroundJobs jobs, ThreadFacility facility)
    : shared_(std::make_shared<Shared>(std::move(jobs), std::move(facility))) {}

void BackgroundThreads::spawn_tick_thread(std::shared_ptr<AppHandle> app) const {
  spawn_detached(shared_->facility, [self = *this, app = std::move(app)] { self.tick_thread_main(app); });
}

void BackgroundThreads::spawn_price_sync_thread() const {
  spawn_detached(shared_->facility, [self = *this] { self.price_sync_thread_main(); });
}

void BackgroundThreads::spawn_openai_refresh_thread() const {
  spawn_detached(shared_->facility, [self = *this] { self.openai_refresh_thread_main(); });
}

void BackgroundThreads::tick_thread_main(const std::shared_ptr<AppHandle>& app) const {
  run_tick_loop(*app);
}

void BackgroundThreads::price_sync_thread_main() const {
  price_sync_job();
}

void BackgroundThreads::openai_refresh_thread_main() const {
  openai_refresh_job();
}

bool BackgroundThreads::spawn_price_sync() const noexcept {
  try {
    spawn_price_sync_thread();
    return true;
  } catch (const std::exception& e) {
    try {
      shared_->facility.report(std::string("meterbloom: price synchronisation not started: ") + e.what());
    } catch (...) {
      // The command answers all the same.
    }
    return false;
  }
}

void BackgroundThreads::run_tick_loop(AppHandle& app) const {
  std::uint32_t count = 0;  // wraps around after its largest value
  while (shared_->facility.wait(kTickInterval)) {
    const double amount = tray_today_amount(shared_->jobs.spend);
    if (const auto tray = app.tray_icon(kMainTrayId)) (void)tray->set_tooltip(tray_tooltip_text(amount));
    check_budget_alert(app, shared_->jobs.spend);
    ++count;
    if (count % kTicksPerOpenAIRefresh == 0) spawn_openai_refresh_thread();
  }
}

void BackgroundThreads::price_sync_job() const {
  const std::lock_guard lock(shared_->price_sync_mutex);
  // The table itself is dropped: every summary reads the cache file the fetch has written.
  if (shared_->jobs.fetch_remote_rates()) shared_->jobs.mark_pricing_synced();
}

void BackgroundThreads::openai_refresh_job() const {
  const std::lock_guard lock(shared_->openai_refresh_mutex);
  shared_->jobs.refresh_openai_usage();
}

}  // namespace mb
