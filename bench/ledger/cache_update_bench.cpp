// What a change to the logs costs the records cache, on one synthetic tree, all cases in one run:
//  (e) cold_load: load_usage_records on a fresh RecordsCache, the page cache warm (the tree is parsed
//      once before the first timed load); reports the records, the heap the cache holds per record
//      and the peak memory of the process after it;
//  (a) warm_load: load_usage_records when nothing changed since the previous call;
//  (b) append_largest: one new assistant message appended to the largest Claude Code log, then a load;
//  (c) append_smallest: the same on the smallest Claude Code log that yields a record on its own;
//  (d) new_session: a new Claude Code session of about 1 MB written into an existing project folder,
//      then a load. Between two iterations the file is removed and the cache loaded once more, so that
//      each iteration adds one file to the tree as it was.
//  (f) chain: the largest Claude Code log as a session resumed again and again: it grows by 750 new
//      assistant messages between copies, each copy a new file in its folder holding the session as it
//      then stood, so every copy shares its ids with the growing session; with 0, 5, 11 and 22 copies
//      (in one run, the copies made in turn), 50 new messages are appended to the session before each
//      timed load (MB_BENCH_CHANGES loads per step), and the tree with the copies is also loaded cold
//      (three times, the median; bytes per record as in (e)). Goal: with 22 copies such a load takes
//      at most three times the load with none, plus 10 ms.
// (a)-(d) and (f) share one cache that has already loaded the tree. Each iteration of (b)-(d) makes a real
// change and times only the load; its ms figures are medians over the iterations. They are set against
// the cold load (vs_cold, goal at most 1/20) and against three warm loads plus reading the changed bytes
// once (vs_warm_plus_read, goal at most 1); the read (open, pread into a page-aligned buffer, close) is
// timed in the same iteration, after the load, the page cache warm. After every load, outside the
// timing, the records are checked: their number must have grown by exactly the new message ids and
// their token total by exactly the new tokens, or the run stops with a message. A summary of the figures
// and goals is printed at the end.
//
// Environment: MB_BENCH_TREE_MB sets the tree's size (default 200); MB_BENCH_TREE_DIR uses an existing
// profile folder instead of generating one. An existing tree is left as it was found: appended files
// are cut back to their size and get their times back, added files are removed, the project folder
// gets its times back; also when a check fails or the run is stopped by a signal (INT, TERM, HUP, QUIT, or
// PIPE when the output goes to a reader that quit).
// MB_BENCH_CHANGES sets the iterations of (b)-(d) (default 20).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "ledger/log_files.h"
#include "ledger/log_parser.h"
#include "ledger/records_cache.h"
#include "support/memory_use.h"
#include "support/synthetic_logs.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A failed step or check stops the run: main undoes the changes and exits with the message.
[[noreturn]] void fail(const std::string& message) {
  throw std::runtime_error(message);
}

// ---- Undoing the run's changes -------------------------------------------------------------------

// Each change to the tree is written down before it is made, so that the end of the run, a failed
// check or a signal can undo it, with calls that are safe inside a signal handler.
struct Undo {
  volatile sig_atomic_t armed = 0;
  char path[PATH_MAX] = {};
  bool remove = false;            // a file the run added: removed
  off_t size = -1;                // otherwise cut back to this size (-1: a folder, left alone)
  struct timespec times[2] = {};  // and given back its access and modification times
};

constexpr int kMaxChainCopies = 22;
enum UndoSlot {
  kLargest,
  kSmallest,
  kNewSession,
  kChainCopy,  // the copies of (f), kMaxChainCopies slots from here
  kChainFolder = kChainCopy + kMaxChainCopies,
  kProjectFolder,
  kUndoSlots
};
// Undone in this order: added files go before their folder's times, and the project folder's times
// noted first go last should (f) share its folder.
Undo g_undo[kUndoSlots];

// Notes how an existing file or folder is now, once; later calls keep the first note.
void note_existing(UndoSlot slot, const std::string& path) {
  Undo& undo = g_undo[slot];
  if (undo.armed) return;
  struct stat info {};
  if (path.size() >= sizeof undo.path || ::lstat(path.c_str(), &info) != 0) {
    fail("cannot note the state of " + path);
  }
  std::memcpy(undo.path, path.c_str(), path.size() + 1);
  undo.remove = false;
  undo.size = S_ISDIR(info.st_mode) ? -1 : info.st_size;
  undo.times[0] = info.st_atim;
  undo.times[1] = info.st_mtim;
  undo.armed = 1;
}

void note_added(UndoSlot slot, const std::string& path) {
  Undo& undo = g_undo[slot];
  if (path.size() >= sizeof undo.path) fail("path too long: " + path);
  undo.armed = 0;
  std::memcpy(undo.path, path.c_str(), path.size() + 1);
  undo.remove = true;
  undo.armed = 1;
}

// True when every noted change was undone.
bool undo_all() noexcept {
  bool ok = true;
  for (Undo& undo : g_undo) {
    if (!undo.armed) continue;
    if (undo.remove) {
      ok = (::unlink(undo.path) == 0 || errno == ENOENT) && ok;
    } else {
      if (undo.size >= 0) ok = ::truncate(undo.path, undo.size) == 0 && ok;
      ok = ::utimensat(AT_FDCWD, undo.path, undo.times, AT_SYMLINK_NOFOLLOW) == 0 && ok;
    }
    undo.armed = 0;
  }
  return ok;
}

extern "C" void undo_and_reraise(int signal) {
  undo_all();
  ::raise(signal);  // the handler was installed with SA_RESETHAND: this one ends the process
}

void undo_on_signals() {
  struct sigaction action {};
  action.sa_handler = undo_and_reraise;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(signal, &action, nullptr);
}

// ---- The tree --------------------------------------------------------------------------------

void write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) fail("cannot write " + path + ": " + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

struct LogFile {
  std::string path;
  std::uint64_t size = 0;
};

struct Fixture {
  std::filesystem::path profile;
  bool generated = false;
  std::filesystem::path scratch;  // a profile of its own for parsing single files
  mb::Folders folders;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  LogFile largest;
  LogFile smallest;
  std::filesystem::path project_folder;  // where new sessions go

  Fixture() = default;
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;
  ~Fixture() {
    std::error_code ignored;
    if (generated) std::filesystem::remove_all(profile, ignored);
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
  }
};

std::filesystem::path make_temp_folder(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / name).string();
  if (!::mkdtemp(pattern.data())) fail("cannot create a folder in " + pattern);
  return pattern;
}

// What a parse yields, reduced to what a broken cache would get wrong.
struct Tally {
  std::uint64_t records = 0;
  std::int64_t tokens = 0;  // input + output + cache writes + cache reads over all records
};

template <class Records>
Tally tally(const Records& records) {
  Tally t;
  for (const mb::UsageRecord& record : records) {
    ++t.records;
    t.tokens += record.input + record.output + record.cache_write + record.cache_read;
  }
  return t;
}

// The Claude Code records of `bytes` logged alone as a session of a project folder named `folder`.
Tally tally_alone(const std::filesystem::path& scratch, const std::string& folder, std::string_view bytes) {
  std::error_code ignored;
  std::filesystem::remove_all(scratch / ".claude", ignored);
  const std::filesystem::path dir = scratch / ".claude" / "projects" / folder;
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "session.jsonl").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create " + path);
  write_all(fd, bytes, path);
  ::close(fd);
  return tally(mb::parse_claude_code_logs(mb::Folders{scratch, scratch / "data"}, mb::TimeZone::utc()));
}

std::string read_whole(const std::string& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + path);
  char buffer[1 << 16];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

bool ends_with_newline(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  char last = 0;
  const bool ok = ::fstat(fd, &info) == 0 && info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1;
  ::close(fd);
  return ok && last == '\n';
}

// The log files below the Claude Code root that the run may append to: plain files whose last line is
// complete (a line cut short would swallow the appended one).
std::vector<LogFile> claude_logs(const mb::Folders& folders) {
  std::vector<LogFile> files;
  mb::walk_tree(*mb::claude_projects_dir(folders), [&](const mb::WalkEntry& entry) {
    struct stat info {};
    if (!mb::is_log_file(entry.name) || ::lstat(entry.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      return;
    if (ends_with_newline(entry.path))
      files.push_back({entry.path, static_cast<std::uint64_t>(info.st_size)});
  });
  return files;
}

Fixture& fixture() {
  // Held by pointer: a copy of a Fixture would remove the generated tree when the original goes.
  static const std::unique_ptr<Fixture> fixture = [] {
    auto owner = std::make_unique<Fixture>();
    Fixture& t = *owner;
    if (const char* dir = std::getenv("MB_BENCH_TREE_DIR")) {
      t.profile = dir;
    } else {
      std::uint64_t megabytes = 200;
      if (const char* size = std::getenv("MB_BENCH_TREE_MB")) megabytes = std::strtoull(size, nullptr, 10);
      t.profile = make_temp_folder("mb-bench-XXXXXX");
      t.generated = true;
      mb::bench::write_synthetic_logs(t.profile, megabytes << 20);
    }
    t.folders = mb::Folders{t.profile, t.profile / "data"};
    t.scratch = make_temp_folder("mb-bench-scratch-XXXXXX");
    for (const auto& root : {mb::claude_projects_dir(t.folders), mb::openclaw_agents_dir(t.folders)}) {
      mb::walk_tree(*root, [&](const mb::WalkEntry& entry) {
        struct stat info {};
        if (!mb::is_log_file(entry.name) || ::stat(entry.path.c_str(), &info) != 0) return;
        t.bytes += static_cast<std::uint64_t>(info.st_size);
        ++t.files;
      });
    }

    std::vector<LogFile> logs = claude_logs(t.folders);
    if (logs.empty()) fail("no Claude Code log file to append to below " + t.profile.string());
    std::sort(logs.begin(), logs.end(), [](const LogFile& a, const LogFile& b) {
      return a.size != b.size ? a.size < b.size : a.path < b.path;
    });
    t.largest = logs.back();
    for (const LogFile& log : logs) {
      if (tally_alone(t.scratch, "project", read_whole(log.path)).records > 0) {
        t.smallest = log;
        break;
      }
    }
    if (t.smallest.path.empty()) fail("no Claude Code log file yields a record");

    const std::filesystem::path projects = *mb::claude_projects_dir(t.folders);
    std::vector<std::filesystem::path> folders;
    for (const auto& entry : std::filesystem::directory_iterator(projects)) {
      if (entry.is_directory() && !entry.is_symlink()) folders.push_back(entry.path());
    }
    if (folders.empty()) fail("no project folder below " + projects.string());
    t.project_folder = *std::min_element(folders.begin(), folders.end());
    return owner;
  }();
  return *fixture;
}

// ---- Changes -------------------------------------------------------------------------------------

// The working folder a session in the project folder of `log` logs: the generator names the folder
// after it ("/home/dev/work/project-3" in "-home-dev-work-project-3").
std::string cwd_of(const std::filesystem::path& log) {
  const std::filesystem::path projects = *mb::claude_projects_dir(fixture().folders);
  const std::string folder = log.lexically_relative(projects).begin()->string();
  constexpr std::string_view kPrefix = "-home-dev-work-";
  return "/home/dev/work/" + (folder.starts_with(kPrefix) ? folder.substr(kPrefix.size()) : folder);
}

std::uint64_t g_changes = 0;  // message ids and sessions added so far; keeps every one distinct

std::string utc_timestamp_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

// One finished assistant message as Claude Code logs it, under a message id no log holds.
struct AssistantLine {
  std::string bytes;
  std::int64_t tokens = 0;
};

AssistantLine assistant_line(const std::string& cwd) {
  const std::uint64_t n = ++g_changes;
  const std::string tag = std::to_string(::getpid()) + "x" + std::to_string(n);
  const std::int64_t input = 3, output = 120 + static_cast<std::int64_t>(n);
  const std::int64_t cache_write = 1'500 + static_cast<std::int64_t>(n);
  const std::int64_t cache_read = 40'000 + 3 * static_cast<std::int64_t>(n);
  AssistantLine line;
  line.tokens = input + output + cache_write + cache_read;
  line.bytes = R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":")" + cwd +
               R"(","sessionId":"cache-update-bench","version":"2.0.14","gitBranch":"main",)" +
               R"("message":{"id":"msg_01CacheUpdateBench)" + tag +
               R"(","type":"message","role":"assistant","model":"claude-sonnet-4-5-20250929",)" +
               R"("content":[{"type":"text","text":"The build passes now; the flaky test waited on a )" +
               R"(timer that never fired."}],"stop_reason":"end_turn","stop_sequence":null,)" +
               R"("usage":{"input_tokens":)" + std::to_string(input) + R"(,"cache_creation_input_tokens":)" +
               std::to_string(cache_write) + R"(,"cache_read_input_tokens":)" + std::to_string(cache_read) +
               R"(,"cache_creation":{"ephemeral_5m_input_tokens":)" + std::to_string(cache_write) +
               R"(,"ephemeral_1h_input_tokens":0},"output_tokens":)" + std::to_string(output) +
               R"(,"service_tier":"standard"}},"requestId":"req_011CacheUpdateBench)" + tag +
               R"(","type":"assistant","uuid":"cache-update-bench-)" + tag + R"(","timestamp":")" +
               utc_timestamp_now() + "\"}\n";
  return line;
}

void append(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + path + ": " + std::strerror(errno));
  write_all(fd, bytes, path);
  ::close(fd);
}

// Page-aligned, as a reader that cares for speed would use.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::size_t size)
      : size_((size + 4095) / 4096 * 4096), data_(static_cast<char*>(std::aligned_alloc(4096, size_))) {}
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer() { std::free(data_); }
  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  char* data_;
};

// The time to open a file, read `length` bytes from `offset` and close it: the least any reader of
// the changed bytes pays.
double time_read(const std::string& path, off_t offset, std::size_t length, const AlignedBuffer& buffer) {
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + path);
  std::size_t done = 0;
  while (done < length) {
    const std::size_t want = std::min(length - done, buffer.size());
    const ssize_t n = ::pread(fd, buffer.data(), want, offset + static_cast<off_t>(done));
    if (n <= 0) fail("cannot read " + path);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return seconds_since(start);
}

// ---- The cache under test ------------------------------------------------------------------------

// Made on first use: the zone database is not ready during static initialisation.
const mb::TimeZone& zone() {
  static const mb::TimeZone utc = mb::TimeZone::utc();
  return utc;
}

std::unique_ptr<mb::RecordsCache> g_cache;  // (a)-(d): loaded the tree before their first iteration
Tally g_expected;                           // what g_cache's next load must yield
std::optional<Tally> g_cold_tally;          // what the cold load found

mb::RecordsCache& steady_cache() {
  if (!g_cache) {
    g_cache = std::make_unique<mb::RecordsCache>();
    g_expected = tally(mb::load_usage_records(fixture().folders, zone(), *g_cache));
    if (g_cold_tally &&
        (g_cold_tally->records != g_expected.records || g_cold_tally->tokens != g_expected.tokens)) {
      fail("a second cache found other records than the cold load on the same tree");
    }
  }
  return *g_cache;
}

// Checks a load against what the change should give and takes it as the new expectation.
void expect(const mb::UsageRecords& records, const Tally& want, const std::string& after) {
  const Tally found = tally(records);
  if (found.records != want.records || found.tokens != want.tokens) {
    fail("the records are wrong after " + after + ": " + std::to_string(found.records) + " records with " +
         std::to_string(found.tokens) + " tokens, expected " + std::to_string(want.records) + " with " +
         std::to_string(want.tokens) + " (before the change: " + std::to_string(g_expected.records) +
         " with " + std::to_string(g_expected.tokens) + ")");
  }
  g_expected = found;
}

// ---- Figures ----------------------------------------------------------------------------------

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct ChangeFigures {
  double build = 0;          // median seconds of a load after the change
  double read = 0;           // median seconds to read the changed bytes
  double changed_bytes = 0;  // per change, on average
  double new_ids = 0;        // message ids per change, on average
  double vs_cold = 0;
  double vs_warm_plus_read = 0;
  bool ran = false;
};

double g_cold_seconds = 0;  // median of (e)
double g_warm_seconds = 0;  // median of (a)
double g_bytes_per_record = 0;
std::uint64_t g_peak_after_cold = 0;
ChangeFigures g_largest, g_smallest, g_new_session;

constexpr double kVsColdGoal = 1.0 / 20;
constexpr double kVsWarmPlusReadGoal = 1.0;
// The cache held 88 bytes per record (the records alone) before it kept per-file state; that state may
// add at most 64.
constexpr double kBytesPerRecordGoal = 88 + 64;

void report_change(benchmark::State& state, const std::vector<double>& builds,
                   const std::vector<double>& reads, double changed_bytes, double new_ids,
                   ChangeFigures& figures) {
  figures.ran = true;
  figures.build = median(builds);
  figures.read = median(reads);
  figures.changed_bytes = changed_bytes;
  figures.new_ids = new_ids;
  state.counters["ms"] = figures.build * 1e3;
  state.counters["read_ms"] = figures.read * 1e3;
  state.counters["changed_bytes"] = changed_bytes;
  state.counters["new_ids"] = new_ids;
  state.counters["records"] = static_cast<double>(g_expected.records);
  if (g_cold_seconds > 0) {
    figures.vs_cold = figures.build / g_cold_seconds;
    state.counters["vs_cold"] = figures.vs_cold;
  }
  if (g_warm_seconds > 0) {
    figures.vs_warm_plus_read = figures.build / (3 * g_warm_seconds + figures.read);
    state.counters["vs_warm_plus_read"] = figures.vs_warm_plus_read;
  }
}

// ---- The cases -------------------------------------------------------------------------------

void cold_load(benchmark::State& state) {
  const Fixture& f = fixture();
  // Parse once untimed: the page cache holds the tree and what the parsers set up once per process is
  // not counted.
  benchmark::DoNotOptimize(
      mb::load_usage_records(f.folders, zone(), *std::make_unique<mb::RecordsCache>()).size());
  std::vector<double> builds;
  bool first = true;
  for (auto _ : state) {
    const std::size_t heap_before = mb::bench::heap_in_use();
    const auto cache = std::make_unique<mb::RecordsCache>();
    const auto start = Clock::now();
    const mb::UsageRecords records = mb::load_usage_records(f.folders, zone(), *cache);
    builds.push_back(seconds_since(start));
    state.SetIterationTime(builds.back());
    const Tally found = tally(records);
    if (first) {
      // The cache and the records it handed out: everything a long-running process keeps.
      const double held = static_cast<double>(mb::bench::heap_in_use()) - static_cast<double>(heap_before);
      if (found.records > 0) g_bytes_per_record = held / static_cast<double>(found.records);
      g_cold_tally = found;
      first = false;
    } else if (found.records != g_cold_tally->records || found.tokens != g_cold_tally->tokens) {
      fail("two cold loads of the unchanged tree found different records");
    }
  }
  g_cold_seconds = median(builds);
  g_peak_after_cold = mb::bench::peak_rss();
  state.counters["ms"] = g_cold_seconds * 1e3;
  state.counters["tree_MB"] = static_cast<double>(f.bytes) / 1e6;
  state.counters["files"] = static_cast<double>(f.files);
  state.counters["records"] = static_cast<double>(g_cold_tally->records);
  state.counters["bytes_per_record"] = g_bytes_per_record;
  state.counters["peak_MB"] = static_cast<double>(g_peak_after_cold) / 1e6;
}

void warm_load(benchmark::State& state) {
  const Fixture& f = fixture();
  mb::RecordsCache& cache = steady_cache();
  std::vector<double> builds;
  for (auto _ : state) {
    const auto start = Clock::now();
    const mb::UsageRecords records = mb::load_usage_records(f.folders, zone(), cache);
    builds.push_back(seconds_since(start));
    state.SetIterationTime(builds.back());
    if (records.size() != g_expected.records) fail("a warm load found other records than the load before");
  }
  // The benchmark runs this case more than once to settle the iterations; the last run counts.
  g_warm_seconds = median(builds);
  state.counters["ms"] = g_warm_seconds * 1e3;
  state.counters["records"] = static_cast<double>(g_expected.records);
}

void append_to(benchmark::State& state, const LogFile& file, UndoSlot slot, ChangeFigures& figures) {
  const Fixture& f = fixture();
  mb::RecordsCache& cache = steady_cache();
  note_existing(slot, file.path);
  const AlignedBuffer buffer(1 << 16);
  std::vector<double> builds, reads;
  double changed = 0;
  for (auto _ : state) {
    const AssistantLine line = assistant_line(cwd_of(file.path));
    struct stat info {};
    if (::stat(file.path.c_str(), &info) != 0) fail("cannot stat " + file.path);
    append(file.path, line.bytes);

    const auto start = Clock::now();
    const mb::UsageRecords records = mb::load_usage_records(f.folders, zone(), cache);
    builds.push_back(seconds_since(start));
    state.SetIterationTime(builds.back());

    expect(records, Tally{g_expected.records + 1, g_expected.tokens + line.tokens},
           "appending a message to " + file.path);
    reads.push_back(time_read(file.path, info.st_size, line.bytes.size(), buffer));
    changed += static_cast<double>(line.bytes.size());
  }
  const auto iterations = static_cast<double>(state.iterations());
  report_change(state, builds, reads, changed / iterations, 1, figures);
}

void append_largest(benchmark::State& state) {
  append_to(state, fixture().largest, kLargest, g_largest);
  state.counters["file_MB"] = static_cast<double>(fixture().largest.size) / 1e6;
}

void append_smallest(benchmark::State& state) {
  append_to(state, fixture().smallest, kSmallest, g_smallest);
  state.counters["file_MB"] = static_cast<double>(fixture().smallest.size) / 1e6;
}

constexpr std::uint64_t kNewSessionBytes = 1 << 20;

// A generated session of about 1 MB: the first seed, counting from `seed`, whose session stays within
// a quarter more (a large tool result can make one several times larger).
mb::bench::SyntheticSession new_session_bytes(const std::string& cwd, std::uint64_t seed) {
  for (;; ++seed) {
    mb::bench::SyntheticSession session = mb::bench::synthetic_claude_session(cwd, kNewSessionBytes, seed);
    if (session.bytes.size() <= kNewSessionBytes / 4 * 5 && session.messages >= 3) return session;
  }
}

void new_session(benchmark::State& state) {
  const Fixture& f = fixture();
  mb::RecordsCache& cache = steady_cache();
  note_existing(kProjectFolder, f.project_folder.string());
  const AlignedBuffer buffer(kNewSessionBytes / 4 * 5);
  std::vector<double> builds, reads;
  double changed = 0;
  std::uint64_t seed = 0xCAC4E000;
  std::uint64_t ids = 0;
  for (auto _ : state) {
    const mb::bench::SyntheticSession session = new_session_bytes(cwd_of(f.project_folder / "x.jsonl"), seed);
    seed += 1000;
    const Tally alone = tally_alone(f.scratch, f.project_folder.filename().string(), session.bytes);
    if (alone.records != session.messages) {
      fail("the generated session yields " + std::to_string(alone.records) + " records on its own, not " +
           std::to_string(session.messages));
    }
    const std::string path = (f.project_folder / ("cache-update-bench-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(++g_changes) + ".jsonl"))
                                 .string();
    note_added(kNewSession, path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      g_undo[kNewSession].armed = 0;  // not ours to remove
      fail("cannot create " + path + ": " + std::strerror(errno));
    }
    write_all(fd, session.bytes, path);
    ::close(fd);

    const auto start = Clock::now();
    const mb::UsageRecords records = mb::load_usage_records(f.folders, zone(), cache);
    builds.push_back(seconds_since(start));
    state.SetIterationTime(builds.back());

    const Tally before = g_expected;
    expect(records, Tally{before.records + session.messages, before.tokens + alone.tokens},
           "adding the session " + path);
    reads.push_back(time_read(path, 0, session.bytes.size(), buffer));
    changed += static_cast<double>(session.bytes.size());
    ids += session.messages;

    // Back to the tree as it was, the cache included, for the next iteration.
    if (::unlink(path.c_str()) != 0) fail("cannot remove " + path);
    g_undo[kNewSession].armed = 0;
    expect(mb::load_usage_records(f.folders, zone(), cache), before, "removing the session " + path);
  }
  const auto iterations = static_cast<double>(state.iterations());
  report_change(state, builds, reads, changed / iterations, static_cast<double>(ids) / iterations,
                g_new_session);
}

int change_iterations() {
  if (const char* text = std::getenv("MB_BENCH_CHANGES")) return std::max(std::atoi(text), 1);
  return 20;
}

// ---- (f) A chain of resumed sessions -------------------------------------------------------------

constexpr int kChainSteps[] = {0, 5, 11, 22};
constexpr int kChainStepCount = 4;
constexpr int kLinesPerCopy = 750;
constexpr int kLinesPerLoad = 50;

struct ChainFigures {
  int copies = 0;
  double build = 0;  // median seconds of a load after 50 appended messages
  double cold = 0;   // median seconds of a cold load of the tree with the copies
  double bytes_per_record = 0;
  std::uint64_t records = 0;
  bool ran = false;
};
ChainFigures g_chain[kChainStepCount];

// Appends `count` new messages to `path` and says what they add.
Tally append_messages(const std::string& path, int count) {
  std::string bytes;
  Tally added;
  const std::string cwd = cwd_of(path);
  for (int i = 0; i < count; ++i) {
    const AssistantLine line = assistant_line(cwd);
    bytes += line.bytes;
    ++added.records;
    added.tokens += line.tokens;
  }
  append(path, bytes);
  return added;
}

void chain(benchmark::State& state) {
  const Fixture& f = fixture();
  mb::RecordsCache& cache = steady_cache();
  const std::string& session = f.largest.path;
  const std::filesystem::path folder = std::filesystem::path(session).parent_path();
  note_existing(kLargest, session);
  note_existing(kChainFolder, folder.string());
  const int loads = change_iterations();
  for (auto _ : state) {
    int copies = 0;
    for (int step = 0; step < kChainStepCount; ++step) {
      ChainFigures& figures = g_chain[step];
      while (copies < kChainSteps[step]) {
        const Tally grown = append_messages(session, kLinesPerCopy);
        expect(mb::load_usage_records(f.folders, zone(), cache),
               Tally{g_expected.records + grown.records, g_expected.tokens + grown.tokens},
               "growing " + session);
        const std::string copy = (folder / ("cache-update-bench-" + std::to_string(::getpid()) + "-copy-" +
                                            std::to_string(copies) + ".jsonl"))
                                     .string();
        note_added(static_cast<UndoSlot>(kChainCopy + copies), copy);
        const std::string bytes = read_whole(session);
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
          g_undo[kChainCopy + copies].armed = 0;  // not ours to remove
          fail("cannot create " + copy + ": " + std::strerror(errno));
        }
        write_all(fd, bytes, copy);
        ::close(fd);
        ++copies;
        // A copy repeats ids the session holds: no record more.
        expect(mb::load_usage_records(f.folders, zone(), cache), g_expected, "adding the copy " + copy);
      }
      std::vector<double> builds;
      for (int i = 0; i < loads; ++i) {
        const Tally added = append_messages(session, kLinesPerLoad);
        const auto start = Clock::now();
        const mb::UsageRecords records = mb::load_usage_records(f.folders, zone(), cache);
        builds.push_back(seconds_since(start));
        expect(records, Tally{g_expected.records + added.records, g_expected.tokens + added.tokens},
               "appending to " + session + " with " + std::to_string(copies) + " copies");
      }
      std::vector<double> colds;
      for (int i = 0; i < 3; ++i) {
        const std::size_t heap_before = mb::bench::heap_in_use();
        const auto fresh = std::make_unique<mb::RecordsCache>();
        const auto start = Clock::now();
        const mb::UsageRecords records = mb::load_usage_records(f.folders, zone(), *fresh);
        colds.push_back(seconds_since(start));
        if (i == 0 && !records.empty()) {
          figures.bytes_per_record =
              (static_cast<double>(mb::bench::heap_in_use()) - static_cast<double>(heap_before)) /
              static_cast<double>(records.size());
        }
        expect(records, g_expected, "a cold load with " + std::to_string(copies) + " copies");
      }
      figures.copies = copies;
      figures.build = median(builds);
      figures.cold = median(colds);
      figures.records = g_expected.records;
      figures.ran = true;
      const std::string tag = "copies_" + std::to_string(copies);
      state.counters[tag + "_ms"] = figures.build * 1e3;
      state.counters[tag + "_cold_ms"] = figures.cold * 1e3;
    }
    state.SetIterationTime(g_chain[kChainStepCount - 1].build);
  }
  // The copies go now: later cases and runs see the tree as it was (the session is cut back at the end).
  for (int copy = 0; copy < kMaxChainCopies; ++copy) {
    Undo& undo = g_undo[kChainCopy + copy];
    if (!undo.armed) continue;
    if (::unlink(undo.path) != 0) fail(std::string("cannot remove ") + undo.path);
    undo.armed = 0;
  }
  state.counters["session_MB"] = static_cast<double>(f.largest.size) / 1e6;
}

// Goal of (f): with the most copies, at most three times the load with none, plus 10 ms.
constexpr double kChainFactorGoal = 3;
constexpr double kChainSlackGoal = 0.010;

// ---- Summary ----------------------------------------------------------------------------------

const char* verdict(bool met) {
  return met ? "met" : "NOT met";
}

void print_change(const char* name, const ChangeFigures& figures) {
  if (!figures.ran) return;
  std::printf("  %-28s %10.3f ms  (%.0f new ids; read %.3f ms of %.0f bytes)", name, figures.build * 1e3,
              figures.new_ids, figures.read * 1e3, figures.changed_bytes);
  if (g_cold_seconds > 0) {
    std::printf("  vs_cold %.4f (goal <= %.3f: %s)", figures.vs_cold, kVsColdGoal,
                verdict(figures.vs_cold <= kVsColdGoal));
  }
  if (g_warm_seconds > 0) {
    std::printf("  vs_warm_plus_read %.2f (goal <= %.0f: %s)", figures.vs_warm_plus_read, kVsWarmPlusReadGoal,
                verdict(figures.vs_warm_plus_read <= kVsWarmPlusReadGoal));
  }
  std::printf("\n");
}

void print_summary(bool restored) {
  const Fixture& f = fixture();
  std::printf(
      "\n== cache update summary: %s tree of %.1f MB, %llu log files, %llu records; loads use %u threads\n",
      f.generated ? "generated" : "existing", static_cast<double>(f.bytes) / 1e6,
      static_cast<unsigned long long>(f.files), static_cast<unsigned long long>(g_expected.records),
      std::max(std::thread::hardware_concurrency(), 1u));
  if (g_cold_seconds > 0) {
    std::printf(
        "  %-28s %10.3f ms  (page cache warm)  peak memory after it %.1f MB, %.1f bytes per record "
        "(goal <= %.0f: %s)\n",
        "(e) cold load", g_cold_seconds * 1e3, static_cast<double>(g_peak_after_cold) / 1e6,
        g_bytes_per_record, kBytesPerRecordGoal, verdict(g_bytes_per_record <= kBytesPerRecordGoal));
  }
  if (g_warm_seconds > 0) std::printf("  %-28s %10.3f ms\n", "(a) warm load", g_warm_seconds * 1e3);
  print_change("(b) append to largest log", g_largest);
  print_change("(c) append to smallest log", g_smallest);
  print_change("(d) new 1 MB session", g_new_session);
  if (g_chain[0].ran) {
    std::printf("  (f) chain of copies of the largest log, a load after %d new messages / cold load:\n",
                kLinesPerLoad);
    for (const ChainFigures& figures : g_chain) {
      if (!figures.ran) continue;
      std::printf("      %2d copies %10.3f ms  cold %9.1f ms  %.1f bytes per record  %llu records\n",
                  figures.copies, figures.build * 1e3, figures.cold * 1e3, figures.bytes_per_record,
                  static_cast<unsigned long long>(figures.records));
    }
    const ChainFigures& most = g_chain[kChainStepCount - 1];
    if (most.ran) {
      const double limit = kChainFactorGoal * g_chain[0].build + kChainSlackGoal;
      std::printf("      %d copies vs none: %.3f ms (goal <= %.3f ms: %s)\n", most.copies, most.build * 1e3,
                  limit * 1e3, verdict(most.build <= limit));
    }
  }
  std::printf("  largest log %s (%.1f MB), smallest log with a record %s (%.1f kB)\n", f.largest.path.c_str(),
              static_cast<double>(f.largest.size) / 1e6, f.smallest.path.c_str(),
              static_cast<double>(f.smallest.size) / 1e3);
  std::printf("  peak memory at the end %.1f MB; tree left as found: %s\n",
              static_cast<double>(mb::bench::peak_rss()) / 1e6, restored ? "yes" : "NO");
}

// Undoes the run's changes and checks that the appended files have their sizes and times back.
bool restore_tree() {
  struct Check {
    std::string path;
    off_t size;
    struct timespec mtime;
  };
  std::vector<Check> checks;
  for (const Undo& undo : g_undo) {
    if (undo.armed && !undo.remove) checks.push_back({undo.path, undo.size, undo.times[1]});
  }
  bool ok = undo_all();
  for (const Check& check : checks) {
    struct stat info {};
    ok = ok && ::lstat(check.path.c_str(), &info) == 0 && (check.size < 0 || info.st_size == check.size) &&
         info.st_mtim.tv_sec == check.mtime.tv_sec && info.st_mtim.tv_nsec == check.mtime.tv_nsec;
  }
  return ok;
}

}  // namespace

BENCHMARK(cold_load)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(warm_load)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(append_largest)->Iterations(change_iterations())->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(append_smallest)->Iterations(change_iterations())->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(new_session)->Iterations(change_iterations())->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(chain)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  undo_on_signals();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "\ncache_update_bench: %s\n", error.what());
    if (!undo_all()) std::fprintf(stderr, "cache_update_bench: could not undo every change to the tree\n");
    return 1;
  }
  const bool restored = restore_tree();
  print_summary(restored);
  benchmark::Shutdown();
  return restored ? 0 : 1;
}
