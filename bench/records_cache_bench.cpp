// Warm load of the records cache (no log changed since the last call) against the bare directory walk
// with one lstat per log file, which is the floor a warm load cannot go below; plus the heap the cache
// holds per record.
#include <benchmark/benchmark.h>
#include <date/tz.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "usage/log_files.h"
#include "usage/records_cache.h"

namespace {

namespace fs = std::filesystem;

constexpr int kProjects = 60;
constexpr int kLogsPerProject = 30;
constexpr int kAgents = 10;
constexpr int kLogsPerAgent = 20;
constexpr int kRecordsPerLog = 100;
constexpr int kLogs = kProjects * kLogsPerProject + kAgents * kLogsPerAgent;
constexpr int kRecords = kLogs * kRecordsPerLog;

fs::path g_profile;
mb::Folders g_folders;
int g_parses = 0;

void write_small(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "{\"type\":\"user\"}\n";
}

// Many small logs across folders, with a few files the walk must pass over.
void make_tree() {
  char pattern[] = "/tmp/mb-records-cache-bench-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  g_profile = pattern;
  g_folders = mb::Folders{g_profile, std::nullopt};
  const fs::path claude = g_profile / ".claude/projects";
  for (int p = 0; p < kProjects; ++p) {
    const fs::path project = claude / ("-home-dev-project-" + std::to_string(p));
    for (int f = 0; f < kLogsPerProject; ++f) {
      // A third of the sessions sit one folder deeper, as sub-agent logs do.
      const fs::path folder = f % 3 == 0 ? project / "subagents" : project;
      write_small(folder / ("session-" + std::to_string(f) + ".jsonl"));
    }
    write_small(project / "notes.txt");
  }
  const fs::path openclaw = g_profile / ".openclaw/agents";
  for (int a = 0; a < kAgents; ++a)
    for (int f = 0; f < kLogsPerAgent; ++f)
      write_small(openclaw / ("agent-" + std::to_string(a)) / "sessions" /
                  ("s-" + std::to_string(f) + ".jsonl"));
}

// Stands in for the parsers: kRecords records whose model and project texts are shared, as parsed
// records' are.
std::vector<mb::UsageRecord> fake_parse(const mb::Folders&, const mb::TimeZone&) {
  ++g_parses;
  std::vector<mb::SharedText> models, projects;
  for (int m = 0; m < 8; ++m) models.emplace_back("claude-model-" + std::to_string(m) + "-20250101");
  for (int p = 0; p < kProjects + kAgents; ++p) projects.emplace_back("project-" + std::to_string(p));
  std::vector<mb::UsageRecord> records;
  for (int i = 0; i < kRecords; ++i) {
    mb::UsageRecord r;
    r.model = models[i % models.size()];
    r.project = projects[(i / kRecordsPerLog) % projects.size()];
    r.timestamp = {{1'700'000'000 + i, 0}, 3600};
    r.input = i;
    r.output = 2 * i;
    records.push_back(std::move(r));
  }
  return records;
}

mb::TimeZone utc() {
  return std::bit_cast<mb::TimeZone>(date::locate_zone("UTC"));
}

std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // small chunks plus mmapped ones (the large record list)
}

void BM_BareWalkAndLstat(benchmark::State& state) {
  const fs::path roots[] = {*mb::claude_projects_dir(g_folders), *mb::openclaw_agents_dir(g_folders)};
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const fs::path& root : roots) {
      mb::walk_tree(root, [&](const mb::WalkEntry& entry) {
        if (!mb::is_log_file(entry.path)) return;
        struct stat st {};
        if (lstat(entry.path.c_str(), &st) == 0) bytes += st.st_size;
      });
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["logs"] = kLogs;
}
BENCHMARK(BM_BareWalkAndLstat)->Unit(benchmark::kMicrosecond);

void BM_WarmLoad(benchmark::State& state) {
  mb::RecordsCache cache;
  const mb::TimeZone zone = utc();
  cache.load(g_folders, zone, fake_parse);
  const int parses = g_parses;
  for (auto _ : state) {
    mb::UsageRecords records = cache.load(g_folders, zone, fake_parse);
    benchmark::DoNotOptimize(records.size());
  }
  if (g_parses != parses) state.SkipWithError("a warm load parsed again");
  state.counters["records"] = kRecords;
}
BENCHMARK(BM_WarmLoad)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}
  // The median when the runs are repeated, else the single run.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        real_ns_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double time(const std::string& name) const {
    const auto it = real_ns_.find(name);
    return it == real_ns_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> real_ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  make_tree();

  // What the cache keeps alive after a parse: the record list and the shared texts.
  {
    mb::RecordsCache cache;
    const std::size_t before = heap_in_use();
    cache.load(g_folders, utc(), fake_parse);
    const std::size_t held = heap_in_use() - before;
    std::printf("records cache: %d records, sizeof(UsageRecord) = %zu, heap held %.1f bytes per record\n",
                kRecords, sizeof(mb::UsageRecord), static_cast<double>(held) / kRecords);
  }

  RatioReporter reporter(isatty(STDOUT_FILENO) ? RatioReporter::OO_ColorTabular : RatioReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double walk = reporter.time("BM_BareWalkAndLstat"), warm = reporter.time("BM_WarmLoad");
  if (walk > 0 && warm > 0) std::printf("warm load / bare walk+lstat: %.2f (%d logs)\n", warm / walk, kLogs);
  benchmark::Shutdown();
  fs::remove_all(g_profile);
  return 0;
}
