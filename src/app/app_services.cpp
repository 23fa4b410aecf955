/*
 * Wires the production core around one shared Parts object: records cache, folders, endpoints,
 * HTTP client, credential store, time zone, clock and OpenAI key epoch. Background jobs, the
 * command context and detached threads all reach these parts through it. The constructor fills
 * defaults for whatever the environment and options leave empty: the libcurl client, the local
 * zone, the system clock and the system thread facility. It then builds the worker pool, the
 * background threads and the command context in member order. setup_core runs after construction
 * to register shell state, write the overrides example and start the first sync and refresh
 * threads.
 */
#include "app/app_services.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "app/shell_state.h"
#include "ledger/records_cache.h"
#include "openai/key_flows.h"
#include "pricing/price_override_templates.h"
#include "pricing/remote_prices.h"
#include "store/settings.h"

namespace mb {

// The long-lived parts every command, job and thread works with.
struct AppServices::Parts {
  // A null client from the environment is replaced with the libcurl client, so http is never null
  // afterwards.
  Parts(CredentialStore& store, AppEnvironment environment, TimeZone zone, InstantClock clock)
      : records(records_cache()),
        folders(std::move(environment.folders)),
        endpoints(std::move(environment.endpoints)),
        http(environment.http ? std::move(environment.http) : std::make_shared<net::CurlHttpClient>()),
        store(store),
        zone(zone),
        clock(std::move(clock)) {}

  // Reads the clock once per call, so one summary sees a single instant, and shares the
  // process-wide parse.
  Summary summary() const { return mb::build_summary(SummaryInputs{folders, zone, clock()}, records); }

  OpenAIContext openai() {
    // The clock lambda captures this, so the context is valid only while these Parts live.
    return OpenAIContext{folders, store, *http, endpoints.openai_api_base, [this] { return clock().seconds; },
                         epoch};
  }

  // The process-wide records cache: every summary of the process shares its parse.
  RecordsCache& records;
  const Folders folders;
  const net::Endpoints endpoints;
  const std::shared_ptr<net::HttpClient> http;
  CredentialStore& store;
  const TimeZone zone;
  const InstantClock clock;
  OpenAIKeyEpoch epoch;
};

// Uses floor rather than truncation to keep the nanosecond part non-negative: -1.25 s becomes -2 s
// plus 750000000 ns.
Instant system_instant() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  const auto whole = floor<seconds>(since_epoch);
  return Instant{whole.count(),
                 static_cast<std::uint32_t>(duration_cast<nanoseconds>(since_epoch - whole).count())};
}

AppEnvironment environment_from_process() {
  return AppEnvironment{folders_from_environment(), net::endpoints_from_environment(), nullptr};
}

// Each job holds the parts, so a detached thread never outlives what it works with.
BackgroundJobs AppServices::background_jobs(const std::shared_ptr<Parts>& parts) {
  // Each lambda copies the shared pointer, keeping Parts alive for as long as any job exists.
  return BackgroundJobs{
      .spend =
          SpendReader{
              .load_settings = [parts] { return load_settings(parts->folders); },
              .today = [parts] { return parts->summary().today; },
              .month = [parts] { return parts->summary().month; },
          },
      .fetch_remote_rates =
          [parts] {
            // Only whether the fetch produced a value is reported; the rates themselves are not
            // returned.
            return fetch_remote_rates(*parts->http, parts->endpoints.price_list_url, parts->folders)
                .has_value();
          },
      .mark_pricing_synced = [parts] { mark_pricing_synced(parts->folders, parts->clock().seconds); },
      .refresh_openai_usage = [parts] { refresh_openai_usage(parts->openai()); },
  };
}

// Initialisation follows declaration order: commands_ uses parts_, jobs_ and threads_, and
// build_summary holds a raw pointer valid only while this object owns parts_.
AppServices::AppServices(CredentialStore& store, AppEnvironment environment, AppServicesOptions options)
    : parts_(std::make_shared<Parts>(
          store, std::move(environment), options.zone ? *options.zone : TimeZone::local(),
          options.clock ? std::move(options.clock) : InstantClock(system_instant))),
      facility_(options.threads ? std::move(*options.threads) : system_thread_facility()),
      jobs_(options.command_workers),
      threads_(background_jobs(parts_), facility_),
      commands_(CommandContext{
          .folders = parts_->folders,
          .openai = parts_->openai(),
          .build_summary = [parts = parts_.get()] { return parts->summary(); },
          .spawn_price_sync = [threads = threads_] { return threads.spawn_price_sync(); },
          .jobs = jobs_,
      }) {}

// Members are destroyed in reverse order, so jobs_ finishes its queued jobs before parts_ drops
// this object's reference.
AppServices::~AppServices() = default;

const Folders& AppServices::folders() const {
  return parts_->folders;
}

Summary AppServices::build_summary() const {
  return parts_->summary();
}

SpendReader AppServices::spend() const {
  // Builds a fresh set of jobs and keeps only the reader, whose lambdas hold their own reference
  // to the parts.
  return background_jobs(parts_).spend;
}

bool AppServices::openai_key_stored() const {
  return mb::openai_key_stored(parts_->store, parts_->folders);
}

bool AppServices::start_loading_records() const {
  try {
    // The lambda copies parts_, so the detached load cannot outlive the cache and folders it uses;
    // its result is dropped.
    spawn_detached(facility_, [parts = parts_] {
      (void)load_usage_records(parts->folders, parts->zone, parts->records);
    });
    return true;
  } catch (const std::exception& e) {
    // Reporting may itself throw; the inner catch swallows that so false is still returned.
    try {
      facility_.report(std::string("meterbloom: the logs are read with the first summary: ") + e.what());
    } catch (...) {
      // The start goes on all the same.
    }
    return false;
  }
}

void setup_core(const AppServices& services, AppHandle& app) {
  register_shell_state(app.states());
  ensure_overrides_example_file(services.folders());
  // Settings are read from disk at this point, so the first sync follows the stored choice.
  if (load_settings(services.folders()).sync_remote_pricing) services.threads().spawn_price_sync_thread();
  // The key is not handed on: the refresh reads it again.
  if (services.openai_key_stored()) services.threads().spawn_openai_refresh_thread();
}

}  // namespace mb
