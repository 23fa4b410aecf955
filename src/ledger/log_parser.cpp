/*
 * Parses both log formats along one path: a job lister walks the folders, interning texts through
 * the merger, and hands each log file to a pipeline that starts with the first file. Finishing the
 * pipeline merges every file in the order it was listed, and the merger's records are returned.
 */
#include "ledger/log_parser.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "ledger/log_jobs.h"
#include "ledger/parse_pipeline.h"
#include "ledger/record_merger.h"

namespace mb {

namespace {

unsigned thread_count(const ParseOptions& options) {
  if (options.threads != 0) return options.threads;
  // hardware_concurrency may report 0, so at least one thread is used.
  return std::max(std::thread::hardware_concurrency(), 1u);
}

using ListJobs = void (*)(const Folders&, const InternText&, const VisitJob&);

std::vector<UsageRecord> parse_logs(ListJobs list, const Folders& folders, const TimeZone& zone,
                                    const ParseOptions& options) {
  RecordMerger merger;
  try {
    std::optional<ParsePipeline> pipeline;  // started with the first file
    list(
        folders, [&](std::string_view text) { return merger.intern(text); },
        [&](LogFileJob job) {
          // Without any log file no pipeline is built and no worker starts.
          if (!pipeline) pipeline.emplace(zone, thread_count(options), options.chunk_bytes, merger);
          pipeline->submit(std::move(job));
        });
    if (pipeline) pipeline->finish();
  } catch (...) {
    // Out of memory or threads: keep what was merged.
  }
  // Records merged before an exception are still returned.
  return merger.take();
}

}  // namespace

std::vector<UsageRecord> parse_claude_code_logs(const Folders& folders, const TimeZone& zone,
                                                const ParseOptions& options) {
  return parse_logs(claude_code_jobs, folders, zone, options);
}

std::vector<UsageRecord> parse_openclaw_logs(const Folders& folders, const TimeZone& zone,
                                             const ParseOptions& options) {
  // A captureless lambda converts to the ListJobs pointer that parse_logs takes.
  return parse_logs([](const Folders& f, const InternText& intern,
                       const VisitJob& visit) { openclaw_jobs(f, intern, visit); },
                    folders, zone, options);
}

}  // namespace mb
