#pragma once
// The production wiring of the core, in one place: the folders of the environment, the machine's time
// zone, the system clock, the libcurl client with its 20-second time-out, the remote addresses, the
// OpenAI key epoch, the background threads and the command context. The shell builds one at start-up
// and keeps it for the life of the process; meterbloom-invoke builds one per run.
//
// The credential store is the caller's: the shell passes the Secret Service store
// (platform/linux/secret_service_store.h), which lives in meterbloom_platform because it needs GLib.
// It must outlive every thread the services start, which in the shell means the whole process.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "app/app_handle.h"
#include "app/background_threads.h"
#include "app/commands.h"
#include "app/spend_reader.h"
#include "app/thread_facility.h"
#include "app/worker_pool.h"
#include "ledger/local_time.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "openai/credential_store.h"
#include "store/data_files.h"
#include "summary/summary.h"

namespace mb {

// The current instant; read once per summary.
using InstantClock = std::function<Instant()>;
Instant system_instant();

struct AppServicesOptions {
  // Production: the system clock and TimeZone::local(). Tests and meterbloom-invoke fix them.
  InstantClock clock;
  std::optional<TimeZone> zone;
  // Production: system_thread_facility().
  std::optional<ThreadFacility> threads;
  std::size_t command_workers = kCommandWorkers;
};

// What the services reach outside the process, when a test supplies it instead of the environment.
struct AppEnvironment {
  Folders folders;
  net::Endpoints endpoints;
  // Null for the libcurl client with its 20-second time-out; shared with the threads that use it.
  std::shared_ptr<net::HttpClient> http;
};

// Folders and endpoints from the environment, the libcurl client.
AppEnvironment environment_from_process();

class AppServices {
 public:
  AppServices(CredentialStore& store, AppEnvironment environment, AppServicesOptions options = {});
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;
  // Waits for the key commands' jobs still queued or running; detached threads keep what they use alive.
  ~AppServices();

  const Folders& folders() const;
  // A fresh spend summary at the clock's current instant.
  Summary build_summary() const;
  // The figures the tooltip and the budget alert read.
  SpendReader spend() const;
  const BackgroundThreads& threads() const { return threads_; }
  const CommandContext& commands() const { return commands_; }
  // Whether an OpenAI key is stored (the setup step's test for the first refresh). Reads no secret and
  // never asks the user to unlock anything: the setup step runs on the event loop.
  bool openai_key_stored() const;
  // Reads the logs into the records cache on a detached thread, ahead of the first summary, which then
  // finds them read or waits for the read under way and shares it. Answers false, having reported why,
  // when no thread can be started: the first summary then reads them itself.
  bool start_loading_records() const;

 private:
  struct Parts;
  static BackgroundJobs background_jobs(const std::shared_ptr<Parts>& parts);

  std::shared_ptr<Parts> parts_;  // shared with the detached threads' jobs
  ThreadFacility facility_;
  WorkerPool jobs_;  // destroyed before the parts: its jobs use them
  BackgroundThreads threads_;
  CommandContext commands_;
};

// The setup step's work that needs no desktop, in its order: registers LastHide, LaunchReveal and
// BudgetAlertState, writes pricing_overrides.example.json when it is missing, starts a price
// synchronisation when sync_remote_pricing is on and an OpenAI refresh when a key is stored. The shell
// then builds its tray (tooltip: tray_tooltip_text of tray_today_amount of services.spend()) and starts
// the tick thread. Throws SpawnError, fatal for the setup step, when a thread cannot be created.
void setup_core(const AppServices& services, AppHandle& app);

}  // namespace mb
