// The spend summary on two synthetic trees, every case in one run so they read the same bytes:
//  - realistic: about MB_BENCH_TREE_MB megabytes of logs (default 200; 1024 for the full-size run),
//    most bytes in tool results, a few tens of thousands of messages per gigabyte;
//  - dense: MB_BENCH_DENSE_RECORDS usage records (default 1,000,000) in MB_BENCH_DENSE_FILES log files
//    (default 3,000), little else.
// Per tree:
//  walk_stat     walk both log roots and lstat every log file: the floor of any change check;
//  cold_parse_and_summary
//                both parsers from scratch (as the records cache calls them) and build_summary with an
//                empty records cache (the parse plus everything after it), taking turns;
//  warm_load     the records cache's answer when no log changed, alone;
//  warm_summary  build_summary when no log changed: the warm load, the three small files, pricing
//                and summing.
// The data folder holds what a user's would: an overrides file, a remote price cache of 2,000 models
// and an OpenAI cache of 30 days. The walk and the warm cases are repeated and their fastest repetition
// counts; the cold case runs six rounds and the fastest of each side counts. Goals printed at the end:
// warm_summary under 30 ms and at most 3x walk_stat; the cold summary less than 10 % above the cold
// parse.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ledger/log_files.h"
#include "ledger/log_parser.h"
#include "ledger/records_cache.h"
#include "openai/usage_cache.h"
#include "pricing/rate_json.h"
#include "summary/summary.h"
#include "support/synthetic_logs.h"

namespace {

namespace fs = std::filesystem;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

struct Tree {
  std::string name;
  fs::path profile;
  mb::bench::SyntheticTree written;
  std::size_t records = 0;
  mb::Instant now;  // an hour after the newest record, so every period holds some

  mb::Folders folders() const { return mb::Folders{profile, profile / "data"}; }
};

mb::TimeZone bench_zone() {
  return mb::TimeZone::named("Europe/Berlin").value_or(mb::TimeZone::utc());
}

// The small files every build reads.
void write_data_files(const mb::Folders& folders, mb::Instant now) {
  mb::write_file_atomic(*mb::app_data_file(folders, "pricing_overrides.json"),
                        R"({"claude-opus-4-1":{"input":14,"output":70},"gpt-5":[1.25,10,null,null,0.125]})");
  mb::RateMap remote;
  for (int i = 0; i < 2000; ++i) {
    const double input = 0.1 + (i % 50) * 0.2;
    remote["vendor-" + std::to_string(i % 40) + "/model-" + std::to_string(i)] =
        mb::Rate{input, input * 4, input * 1.25, input * 2, input / 10};
  }
  remote["gpt-5-mini"] = mb::Rate{0.25, 2, 0.25, 0.25, 0.025};
  mb::write_file_atomic(*mb::app_data_file(folders, "pricing_remote_cache.json"),
                        mb::serialize_rate_map(remote));
  std::vector<mb::OpenAIRec> rows;
  const std::int64_t today = now.seconds / 86'400 * 86'400;
  for (int day = 0; day < 30; ++day) {
    for (const char* model : {"gpt-4o", "gpt-4o-mini", "o3", "gpt-4.1"}) {
      rows.push_back({today - day * 86'400, model, 1'000'000 + day, 200'000, 300'000});
    }
  }
  mb::save_openai_cache(folders, rows);
}

Tree make_tree(std::string name, const fs::path& root, bool dense) {
  Tree tree;
  tree.profile = root / name;
  tree.name = std::move(name);
  std::printf("writing the %s tree... ", tree.name.c_str());
  std::fflush(stdout);
  tree.written =
      dense ? mb::bench::write_dense_synthetic_logs(tree.profile,
                                                    env_number("MB_BENCH_DENSE_RECORDS", 1'000'000),
                                                    env_number("MB_BENCH_DENSE_FILES", 3'000))
            : mb::bench::write_synthetic_logs(tree.profile, env_number("MB_BENCH_TREE_MB", 200) << 20);
  mb::RecordsCache cache;
  const mb::UsageRecords records = mb::load_usage_records(tree.folders(), bench_zone(), cache);
  tree.records = records.size();
  std::int64_t newest = 0;
  for (const mb::UsageRecord& r : records) newest = std::max(newest, r.timestamp.instant.seconds);
  tree.now = {newest + 3600, 0};
  write_data_files(tree.folders(), tree.now);
  std::printf("%llu files, %.1f MB, %zu usage records\n", static_cast<unsigned long long>(tree.written.files),
              static_cast<double>(tree.written.bytes) / 1e6, tree.records);
  return tree;
}

void walk_stat(benchmark::State& state, const Tree& tree) {
  const mb::Folders folders = tree.folders();
  const fs::path roots[] = {*mb::claude_projects_dir(folders), *mb::openclaw_agents_dir(folders)};
  for (auto _ : state) {
    std::uint64_t bytes = 0;
    for (const fs::path& root : roots) {
      mb::walk_tree(root, [&](const mb::WalkEntry& entry) {
        if (!mb::is_log_file(entry.path)) return;
        struct stat st {};
        if (lstat(entry.path.c_str(), &st) == 0) bytes += static_cast<std::uint64_t>(st.st_size);
      });
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["files"] = static_cast<double>(tree.written.files);
}

// The cold parse and the cold summary take turns, each going first every other round, so that other
// work on the machine weighs on both alike; the fastest round of each is kept.
struct ColdTimes {
  double parse_ms = 0;
  double summary_ms = 0;
};
std::map<std::string, ColdTimes> g_cold;

void cold(benchmark::State& state, const Tree& tree) {
  const mb::SummaryInputs inputs{tree.folders(), bench_zone(), tree.now};
  const auto parse = [&] {
    std::vector<mb::UsageRecord> records = mb::parse_claude_code_logs(inputs.folders, inputs.zone);
    std::vector<mb::UsageRecord> openclaw = mb::parse_openclaw_logs(inputs.folders, inputs.zone);
    benchmark::DoNotOptimize(records.size() + openclaw.size());
  };
  const auto summary = [&] {
    mb::RecordsCache cache;
    benchmark::DoNotOptimize(mb::build_summary(inputs, cache).month);
  };
  const auto milliseconds = [](auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  ColdTimes best{1e300, 1e300};
  bool parse_first = true;
  for (auto _ : state) {
    const double first = milliseconds([&] { parse_first ? parse() : summary(); });
    const double second = milliseconds([&] { parse_first ? summary() : parse(); });
    best.parse_ms = std::min(best.parse_ms, parse_first ? first : second);
    best.summary_ms = std::min(best.summary_ms, parse_first ? second : first);
    state.SetIterationTime((first + second) / 1e3);
    parse_first = !parse_first;
  }
  g_cold[tree.name] = best;
  state.counters["parse_ms"] = best.parse_ms;
  state.counters["summary_ms"] = best.summary_ms;
  state.counters["records"] = static_cast<double>(tree.records);
}

void warm_load(benchmark::State& state, const Tree& tree) {
  const mb::Folders folders = tree.folders();
  const mb::TimeZone zone = bench_zone();
  mb::RecordsCache cache;
  mb::load_usage_records(folders, zone, cache);
  for (auto _ : state) {
    const mb::UsageRecords records = mb::load_usage_records(folders, zone, cache);
    benchmark::DoNotOptimize(records.size());
  }
}

void warm_summary(benchmark::State& state, const Tree& tree) {
  const mb::SummaryInputs inputs{tree.folders(), bench_zone(), tree.now};
  mb::RecordsCache cache;
  const mb::Summary first = mb::build_summary(inputs, cache);
  for (auto _ : state) {
    const mb::Summary summary = mb::build_summary(inputs, cache);
    benchmark::DoNotOptimize(summary.month);
  }
  state.counters["records"] = static_cast<double>(first.records);
  state.counters["month_usd"] = first.month;
}

// Other work on the machine only ever slows a run down, so the fastest repetition is the one compared.
double fastest(const std::vector<double>& times) {
  return times.empty() ? 0 : *std::min_element(times.begin(), times.end());
}

// Keeps and shows only the fastest repetition of every case.
class TimeKeeper : public benchmark::ConsoleReporter {
 public:
  explicit TimeKeeper(OutputOptions options) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (run.error_occurred || (!single && run.aggregate_name != "min")) continue;
      // Real time per iteration, in the unit every case is registered with (milliseconds).
      ms_[run.run_name.function_name] = run.GetAdjustedRealTime();
      shown.push_back(run);
    }
    ConsoleReporter::ReportRuns(shown);
  }
  double ms(const std::string& name) const {
    const auto it = ms_.find(name);
    return it == ms_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  char pattern[] = "/tmp/mb-summary-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  const std::vector<Tree> trees = {make_tree("realistic", root, false), make_tree("dense", root, true)};

  for (const Tree& tree : trees) {
    const auto add = [&](const char* name, void (*fn)(benchmark::State&, const Tree&), int repetitions) {
      return benchmark::RegisterBenchmark((tree.name + "/" + name).c_str(), fn, tree)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(repetitions)
          ->ComputeStatistics("min", fastest)
          ->ReportAggregatesOnly(true);
    };
    add("walk_stat", walk_stat, 3);
    benchmark::RegisterBenchmark((tree.name + "/cold_parse_and_summary").c_str(), cold, tree)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(6);
    add("warm_load", warm_load, 3);
    add("warm_summary", warm_summary, 3);
  }

  TimeKeeper keeper(isatty(STDOUT_FILENO) ? TimeKeeper::OO_ColorTabular : TimeKeeper::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&keeper);
  for (const Tree& tree : trees) {
    const auto ms = [&](const char* name) { return keeper.ms(tree.name + "/" + name); };
    if (ms("warm_summary") > 0 && ms("walk_stat") > 0) {
      std::printf("%s: warm summary %.2f ms (goal < 30), %.2fx the bare walk (goal <= 3)\n",
                  tree.name.c_str(), ms("warm_summary"), ms("warm_summary") / ms("walk_stat"));
    }
    if (const auto it = g_cold.find(tree.name); it != g_cold.end() && it->second.parse_ms > 0) {
      std::printf("%s: cold summary %.0f ms, %+.1f %% over the cold parse of %.0f ms (goal < 10 %%)\n",
                  tree.name.c_str(), it->second.summary_ms,
                  (it->second.summary_ms / it->second.parse_ms - 1) * 100, it->second.parse_ms);
    }
  }
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
