#pragma once
// The program's own worker threads: the one-minute tick (tooltip, budget alert, every tenth tick an
// OpenAI refresh), the price synchronisation and the OpenAI refresh. Every thread runs detached; none is
// joined or stopped.
#include <functional>
#include <memory>

#include "app/app_handle.h"
#include "app/spend_reader.h"
#include "app/thread_facility.h"

namespace mb {

// The ledger and OpenAI operations the threads run. None reports an error of its own; each may be called
// from any thread.
struct BackgroundJobs {
  SpendReader spend;
  // Fetches the remote price list and stores its cache file; true when it gave a table.
  std::function<bool()> fetch_remote_rates;
  // Records the current time as last_pricing_sync, under the settings lock.
  std::function<void()> mark_pricing_synced;
  // One refresh of the OpenAI usage cache; does nothing without a stored key.
  std::function<void()> refresh_openai_usage;
};

// The seconds between two ticks.
inline constexpr std::chrono::seconds kTickInterval{60};
// Every this many ticks the tick thread starts an OpenAI refresh.
inline constexpr unsigned kTicksPerOpenAIRefresh = 10;

// A cheap, copyable handle; the threads it starts keep what they need alive on their own, so it may be
// dropped while they run. Runs of one kind (price synchronisation, OpenAI refresh) are serialised: a run
// started while another of its kind is busy waits for it and then runs in full, so two runs never replace
// the same file at once and no trigger is lost.
class BackgroundThreads {
 public:
  BackgroundThreads(BackgroundJobs jobs, ThreadFacility facility);

  // Each starts one detached thread; each throws SpawnError when the thread cannot be created.
  void spawn_tick_thread(std::shared_ptr<AppHandle> app) const;
  void spawn_price_sync_thread() const;
  void spawn_openai_refresh_thread() const;

  // The entry of set_sync_remote_pricing, which must answer the saved settings whatever happens here:
  // false when no thread could be created; the failure is reported and nothing else happens.
  bool spawn_price_sync() const noexcept;

  // The tick loop: wait, tooltip, budget alert check, every tenth tick an OpenAI refresh. Returns only
  // when the facility's wait says stop (tests); a refresh thread that cannot be created ends the loop
  // with SpawnError.
  void run_tick_loop(AppHandle& app) const;
  // One synchronisation: fetch the price list, and record the time when it gave a table.
  void price_sync_job() const;
  void openai_refresh_job() const;

 private:
  struct Shared;

  // The entries of the three threads. The tick thread owns its copy of the application handle.
  void tick_thread_main(const std::shared_ptr<AppHandle>& app) const;
  void price_sync_thread_main() const;
  void openai_refresh_thread_main() const;

  std::shared_ptr<Shared> shared_;
};

}  // namespace mb
