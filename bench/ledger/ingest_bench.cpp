// Log ingestion on one synthetic tree, all cases in one run so they read the same bytes:
//  (a) read_validate: read every log file in chunks and check it as UTF-8 (the floor any parser pays),
//      on one thread and on all;
//  (b) cold_parse/threads:N: both parsers from scratch, on one thread and on all;
//  (c) warm_load: load_usage_records when no log changed since the previous call, served from the
//      process's records cache; reports x_walk_stat, its time as a multiple of (d) (goal: at most 3),
//      and bytes_per_record, the heap the cache holds per record, shared texts included;
//  (d) walk_stat: walk both roots and lstat every log file (what a parse-free change check costs).
// Every case reports MB/s of log bytes; the parses also report their speed relative to (a). (d) runs
// before (c) so that (c) can be set against it; a summary line of both is printed at the end.
//
// Environment: MB_BENCH_TREE_MB sets the tree's size (default 200); MB_BENCH_TREE_DIR uses an existing
// profile folder instead of generating one (it is then left in place).
//
// Also a small tool:
//   ingest_bench --write-tree DIR [MB]      writes a synthetic profile folder and exits
//   ingest_bench --parse DIR [THREADS [CHUNK_BYTES [PASSES]]]
//                                           parses it (once) and prints records, time and peak memory
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/utf8.h"
#include "ledger/log_files.h"
#include "ledger/log_parser.h"
#include "ledger/records_cache.h"
#include "support/memory_use.h"
#include "support/synthetic_logs.h"

namespace {

using mb::bench::heap_in_use;
using mb::bench::peak_rss;
using Clock = std::chrono::steady_clock;

struct Tree {
  std::filesystem::path profile;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  bool generated = false;

  ~Tree() {
    if (generated) {
      std::error_code ignored;
      std::filesystem::remove_all(profile, ignored);
    }
  }
};

mb::Folders folders_of(const std::filesystem::path& profile) {
  return mb::Folders{profile, profile / "data"};
}

// Calls visit(path) for every log file below both roots, in walk order.
template <class Visit>
void each_log_file(const std::filesystem::path& profile, Visit&& visit) {
  const mb::Folders folders = folders_of(profile);
  for (const auto& root : {mb::claude_projects_dir(folders), mb::openclaw_agents_dir(folders)}) {
    mb::walk_tree(*root, [&](const mb::WalkEntry& entry) {
      if (mb::is_log_file(entry.name)) visit(entry.path);
    });
  }
}

Tree& tree() {
  static Tree tree = [] {
    Tree t;
    if (const char* dir = std::getenv("MB_BENCH_TREE_DIR")) {
      t.profile = dir;
    } else {
      std::uint64_t megabytes = 200;
      if (const char* size = std::getenv("MB_BENCH_TREE_MB")) megabytes = std::strtoull(size, nullptr, 10);
      std::string pattern = (std::filesystem::temp_directory_path() / "mb-bench-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
      t.profile = pattern;
      t.generated = true;
      mb::bench::write_synthetic_logs(t.profile, megabytes << 20);
    }
    each_log_file(t.profile, [&](const std::string& path) {
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0) t.bytes += static_cast<std::uint64_t>(info.st_size);
      ++t.files;
    });
    return t;
  }();
  return tree;
}

double g_read_validate_seconds = 0;           // per pass, from case (a), the fastest chunk size
double g_parallel_read_validate_seconds = 0;  // per pass, (a) on all threads
double g_walk_stat_seconds = 0;               // per pass, from case (d)
double g_warm_load_seconds = 0;               // per pass, from case (c)

void report(benchmark::State& state, double seconds) {
  const double per_pass = seconds / static_cast<double>(state.iterations());
  const double megabytes = static_cast<double>(tree().bytes) / 1e6;
  state.counters["MB/s"] = megabytes / per_pass;
  state.counters["tree_MB"] = megabytes;
  state.counters["files"] = static_cast<double>(tree().files);
  if (g_read_validate_seconds > 0) state.counters["vs_read_validate"] = g_read_validate_seconds / per_pass;
  if (g_parallel_read_validate_seconds > 0) {
    state.counters["vs_parallel_read_validate"] = g_parallel_read_validate_seconds / per_pass;
  }
}

// Page-aligned, since the kernel copies into a buffer that lines up with the page cache much faster.
struct AlignedBuffer {
  explicit AlignedBuffer(std::size_t size)
      : data(static_cast<char*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096))) {}
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer() { std::free(data); }
  char* get() const { return data; }
  char* data;
};

// Reads one file in chunks through `buffer` (chunk + 4 bytes) and checks it as UTF-8.
bool read_and_validate(const std::string& path, char* buffer, std::size_t chunk) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t carried = 0;  // the start of a character cut off by the chunk's end
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer + carried, chunk);
    if (n <= 0) {
      ok = ok && n == 0 && mb::json::valid_utf8(std::string_view(buffer, carried));
      break;
    }
    const std::size_t end = carried + static_cast<std::size_t>(n);
    std::size_t whole = end;  // after the last character that ends inside the buffer
    for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
      const auto c = static_cast<unsigned char>(buffer[end - back]);
      if ((c & 0xC0) == 0x80) continue;
      const std::size_t length = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (length > back) whole = end - back;
      break;
    }
    ok = ok && mb::json::valid_utf8(std::string_view(buffer, whole));
    carried = end - whole;
    std::memmove(buffer, buffer + whole, carried);
  }
  ::close(fd);
  return ok;
}

void read_validate(benchmark::State& state) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  const AlignedBuffer buffer(chunk + 4);
  const auto start = Clock::now();
  for (auto _ : state) {
    std::uint64_t valid = 0;
    each_log_file(tree().profile,
                  [&](const std::string& path) { valid += read_and_validate(path, buffer.get(), chunk); });
    benchmark::DoNotOptimize(valid);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The parses are compared with the fastest way of reading on one thread.
  const double per_pass = seconds / static_cast<double>(state.iterations());
  if (g_read_validate_seconds == 0 || per_pass < g_read_validate_seconds) g_read_validate_seconds = per_pass;
  report(state, seconds);
  state.counters.erase("vs_read_validate");
}

// The same on all hardware threads, files handed out in walk order: the ceiling of a parallel parse.
void read_validate_parallel(benchmark::State& state) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  const unsigned threads = std::max(std::thread::hardware_concurrency(), 1u);
  std::vector<std::string> files;
  each_log_file(tree().profile, [&](const std::string& path) { files.push_back(path); });
  const auto start = Clock::now();
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> valid{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        const AlignedBuffer buffer(chunk + 4);
        for (std::size_t i; (i = next++) < files.size();)
          valid += read_and_validate(files[i], buffer.get(), chunk);
      });
    }
    for (std::thread& worker : workers) worker.join();
    benchmark::DoNotOptimize(valid.load());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  g_parallel_read_validate_seconds = seconds / static_cast<double>(state.iterations());
  report(state, seconds);
  state.counters.erase("vs_read_validate");
  state.counters.erase("vs_parallel_read_validate");
}

void cold_parse(benchmark::State& state) {
  const mb::ParseOptions options{static_cast<unsigned>(state.range(0))};
  const mb::Folders folders = folders_of(tree().profile);
  const mb::TimeZone zone = mb::TimeZone::utc();
  std::size_t records = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    records = mb::parse_claude_code_logs(folders, zone, options).size();
    records += mb::parse_openclaw_logs(folders, zone, options).size();
  }
  report(state, std::chrono::duration<double>(Clock::now() - start).count());
  state.counters["records"] = static_cast<double>(records);
}

void walk_stat(benchmark::State& state) {
  const auto start = Clock::now();
  for (auto _ : state) {
    std::uint64_t size = 0;
    each_log_file(tree().profile, [&](const std::string& path) {
      struct stat info {};
      if (::lstat(path.c_str(), &info) == 0) size += static_cast<std::uint64_t>(info.st_size);
    });
    benchmark::DoNotOptimize(size);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  g_walk_stat_seconds = seconds / static_cast<double>(state.iterations());
  report(state, seconds);
  state.counters.erase("vs_read_validate");
  state.counters.erase("vs_parallel_read_validate");
}

// The records of the first, parsing call and the heap the cache kept from it.
struct CacheFill {
  mb::UsageRecords records;
  double bytes_per_record = 0;
};

CacheFill fill_cache(const mb::Folders& folders, const mb::TimeZone& zone) {
  // Parse once beforehand, so that what the parsers set up once per process is not counted.
  benchmark::DoNotOptimize(mb::parse_claude_code_logs(folders, zone).size() +
                           mb::parse_openclaw_logs(folders, zone).size());
  const std::size_t before = heap_in_use();
  CacheFill fill{mb::load_usage_records(folders, zone, mb::records_cache())};
  const double held = static_cast<double>(heap_in_use()) - static_cast<double>(before);
  if (!fill.records.empty()) fill.bytes_per_record = held / static_cast<double>(fill.records.size());
  return fill;
}

void warm_load(benchmark::State& state) {
  const mb::Folders folders = folders_of(tree().profile);
  const mb::TimeZone zone = mb::TimeZone::utc();
  // Only the first run of this case parses; the benchmark calls it again to settle the iterations.
  static const CacheFill fill = fill_cache(folders, zone);
  bool parsed_again = false;
  const auto start = Clock::now();
  for (auto _ : state) {
    const mb::UsageRecords records = mb::load_usage_records(folders, zone, mb::records_cache());
    parsed_again |= records.shared() != fill.records.shared();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (parsed_again) {
    state.SkipWithError("the logs were parsed again: the tree changed during the run");
    return;
  }
  g_warm_load_seconds = seconds / static_cast<double>(state.iterations());
  report(state, seconds);
  state.counters.erase("vs_read_validate");
  state.counters.erase("vs_parallel_read_validate");
  state.counters["records"] = static_cast<double>(fill.records.size());
  state.counters["bytes_per_record"] = fill.bytes_per_record;
  if (g_walk_stat_seconds > 0) state.counters["x_walk_stat"] = g_warm_load_seconds / g_walk_stat_seconds;
}

int parse_once(const std::filesystem::path& profile, unsigned threads, std::size_t chunk_bytes, int repeat) {
  const mb::Folders folders = folders_of(profile);
  const mb::TimeZone zone = mb::TimeZone::local();
  const std::uint64_t before = peak_rss();
  mb::ParseOptions options{threads};
  if (chunk_bytes != 0) options.chunk_bytes = chunk_bytes;
  std::vector<mb::UsageRecord> claude, openclaw;
  double seconds = 1e9;  // the fastest of the passes
  for (int pass = 0; pass < std::max(repeat, 1); ++pass) {
    claude.clear();
    openclaw.clear();
    const auto start = Clock::now();
    claude = mb::parse_claude_code_logs(folders, zone, options);
    openclaw = mb::parse_openclaw_logs(folders, zone, options);
    seconds = std::min(seconds, std::chrono::duration<double>(Clock::now() - start).count());
  }
  const std::uint64_t after = peak_rss();
  const std::uint64_t record_bytes = (claude.capacity() + openclaw.capacity()) * sizeof(mb::UsageRecord);
  std::printf("records: %zu Claude Code + %zu OpenClaw\n", claude.size(), openclaw.size());
  std::printf("time: %.3f s\n", seconds);
  std::printf(
      "peak RSS before: %.1f MB, after: %.1f MB, record vectors: %.1f MB, above them: %.1f MB\n",
      static_cast<double>(before) / 1e6, static_cast<double>(after) / 1e6,
      static_cast<double>(record_bytes) / 1e6,
      (static_cast<double>(after) - static_cast<double>(before) - static_cast<double>(record_bytes)) / 1e6);
  return 0;
}

}  // namespace

BENCHMARK(read_validate)
    ->ArgName("chunk")
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(read_validate_parallel)
    ->ArgName("chunk")
    ->Arg(1 << 20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(cold_parse)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u)))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(walk_stat)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(warm_load)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--write-tree") == 0) {
    const std::uint64_t megabytes = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 200;
    const auto written = mb::bench::write_synthetic_logs(argv[2], megabytes << 20);
    std::printf("%llu log files, %.1f MB, %llu Claude Code and %llu OpenClaw messages\n",
                static_cast<unsigned long long>(written.files), static_cast<double>(written.bytes) / 1e6,
                static_cast<unsigned long long>(written.claude_messages),
                static_cast<unsigned long long>(written.openclaw_messages));
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--parse") == 0) {
    return parse_once(argv[2], argc >= 4 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 0,
                      argc >= 5 ? std::strtoull(argv[4], nullptr, 10) : 0,
                      argc >= 6 ? std::atoi(argv[5]) : 1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (g_walk_stat_seconds > 0 && g_warm_load_seconds > 0) {
    std::printf("warm load %.2f ms, walk+lstat %.2f ms: %.2fx (%llu log files, sizeof(UsageRecord) %zu)\n",
                g_warm_load_seconds * 1e3, g_walk_stat_seconds * 1e3,
                g_warm_load_seconds / g_walk_stat_seconds, static_cast<unsigned long long>(tree().files),
                sizeof(mb::UsageRecord));
  }
  benchmark::Shutdown();
  return 0;
}
