#include "ledger/log_ledger.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "ledger/log_files.h"
#include "ledger/log_jobs.h"
#include "ledger/log_line.h"
#include "ledger/worker_threads.h"

namespace mb {

namespace {

struct ReadTask {
  std::size_t job;         // index in the walk's jobs
  std::uint32_t file;      // the file's number
  std::uint64_t size = 0;  // as scanned, for reading the largest files first
};

unsigned thread_count(const ParseOptions& options) {
  if (options.threads != 0) return options.threads;
  return std::max(std::thread::hardware_concurrency(), 1u);
}

// Runs read(task, reader) for every task, on up to `threads` threads each with its own reader, the
// largest files first so that one big file does not finish long after the rest.
template <class Read>
void read_all(std::vector<ReadTask>& tasks, unsigned threads, const TimeZone& zone, std::size_t chunk_bytes,
              const Read& read) {
  std::sort(tasks.begin(), tasks.end(), [](const ReadTask& a, const ReadTask& b) { return a.size > b.size; });
  std::atomic<std::size_t> next{0};
  run_on_threads(static_cast<unsigned>(std::min<std::size_t>(threads, tasks.size())), [&] {
    try {
      LogFileReader reader(zone, chunk_bytes);
      for (std::size_t i; (i = next.fetch_add(1)) < tasks.size();) read(tasks[i], reader);
    } catch (...) {
      next = tasks.size();
      throw;
    }
  });
}

}  // namespace

LogLedger::LogLedger(const ParseOptions& options) : options_(options) {}

void LogLedger::reset() {
  files_.clear();
  free_numbers_.clear();
  by_path_.clear();
  index_ = IdIndex([this](IdHolder holder) { return id_of(holder); });
  shared_order_.clear();
}

std::uint32_t LogLedger::new_file(const LogFileJob& job, bool registered) {
  std::uint32_t number;
  if (!free_numbers_.empty()) {
    number = free_numbers_.back();
    free_numbers_.pop_back();
  } else {
    number = static_cast<std::uint32_t>(files_.size());
    files_.emplace_back();
  }
  File& file = files_[number];
  file = File{};
  file.path = job.path;
  file.source = job.source;
  file.project = job.project;
  file.serial = next_serial_++;
  file.registered = registered;
  if (registered) by_path_.emplace(job.path, number);
  return number;
}

void LogLedger::holders_of(IdHolder holder, std::vector<IdHolder>& out) const {
  const Source source = files_[holder.file].source;
  out.clear();
  index_.holders(
      id_of(holder), [&](IdHolder h) { return files_[h.file].source == source; }, out);
}

void LogLedger::index_ids(std::uint32_t number) {
  const LogFileResult& result = *files_[number].result;
  for (std::uint32_t entry = 0; entry < result.entries(); ++entry) {
    if (result.id(entry).empty()) continue;
    holders_of({number, entry}, scratch_);
    if (!scratch_.empty()) {
      ++files_[number].shared_ids;
      if (scratch_.size() == 1) ++files_[scratch_.front().file].shared_ids;
      for (const IdHolder& holder : scratch_) files_[holder.file].dirty = true;
    }
    index_.insert({number, entry});
  }
}

void LogLedger::unindex_ids(std::uint32_t number) {
  const LogFileResult& result = *files_[number].result;
  for (std::uint32_t entry = 0; entry < result.entries(); ++entry) {
    if (result.id(entry).empty()) continue;
    // Still readable from the file's result, which lets the remaining holders be found.
    index_.erase({number, entry});
    holders_of({number, entry}, scratch_);
    if (!scratch_.empty()) {
      --files_[number].shared_ids;
      if (scratch_.size() == 1) --files_[scratch_.front().file].shared_ids;
      for (const IdHolder& holder : scratch_) files_[holder.file].dirty = true;
    }
  }
}

void LogLedger::check_shared_order() {
  std::vector<std::uint32_t> shared;
  for (std::uint32_t number = 0; number < files_.size(); ++number) {
    if (files_[number].result && files_[number].shared_ids > 0) shared.push_back(number);
  }
  std::sort(shared.begin(), shared.end(),
            [this](std::uint32_t a, std::uint32_t b) { return files_[a].position < files_[b].position; });
  std::unordered_map<std::uint64_t, std::size_t> before;
  for (std::size_t i = 0; i < shared_order_.size(); ++i) before.emplace(shared_order_[i], i);
  bool reordered = false;
  std::size_t last = 0;
  for (const std::uint32_t number : shared) {
    const auto found = before.find(files_[number].serial);
    if (found == before.end()) continue;
    if (found->second < last) reordered = true;
    last = found->second;
  }
  if (reordered) {
    for (const std::uint32_t number : shared) files_[number].dirty = true;
  }
  shared_order_.clear();
  for (const std::uint32_t number : shared) shared_order_.push_back(files_[number].serial);
}

void LogLedger::rebuild_runs(std::uint32_t number) {
  File& file = files_[number];
  const std::shared_ptr<const LogFileResult>& result = file.result;
  const std::vector<UsageRecord>& records = result->records();
  file.runs.clear();
  file.owned_bytes = 0;
  if (file.shared_ids == 0) {
    file.runs.push_back({result, records});
    return;
  }
  // What becomes of each record: kept as it is, left out where an earlier file holds the id, or given
  // the counts of a later file whose lines of the id reached a larger sum.
  enum class Fate : std::uint8_t { keep, drop, recount };
  std::vector<Fate> fates(records.size(), Fate::keep);
  auto recounted = std::make_shared<std::vector<UsageRecord>>();
  for (std::uint32_t entry = 0; entry < records.size(); ++entry) {
    scratch_.clear();
    if (!result->id(entry).empty()) holders_of({number, entry}, scratch_);
    if (scratch_.size() <= 1) continue;
    std::sort(scratch_.begin(), scratch_.end(), [this](const IdHolder& a, const IdHolder& b) {
      return files_[a.file].position < files_[b.file].position;
    });
    if (scratch_.front().file != number) {
      fates[entry] = Fate::drop;
      continue;
    }
    TokenCounts best = result->counts(entry);
    for (std::size_t k = 1; k < scratch_.size(); ++k) {
      const TokenCounts counts = files_[scratch_[k].file].result->counts(scratch_[k].entry);
      if (token_sum(counts) > token_sum(best)) best = counts;
    }
    if (best == result->counts(entry)) continue;
    fates[entry] = Fate::recount;
    set_counts(recounted->emplace_back(records[entry]), best);
  }
  // Stretches of kept records stay in the file's own block; recounted ones come from a block of their own.
  std::shared_ptr<const std::vector<UsageRecord>> owned = std::move(recounted);
  const std::span<const UsageRecord> kept(records), changed(*owned);
  std::size_t next_changed = 0;
  for (std::size_t i = 0; i < records.size();) {
    std::size_t j = i;
    while (j < records.size() && fates[j] == fates[i]) ++j;
    if (fates[i] == Fate::keep) {
      file.runs.push_back({result, kept.subspan(i, j - i)});
    } else if (fates[i] == Fate::recount) {
      file.runs.push_back({owned, changed.subspan(next_changed, j - i)});
      next_changed += j - i;
    }
    i = j;
  }
  file.owned_bytes = owned->capacity() * sizeof(UsageRecord);
}

UsageRecords::Shared LogLedger::refresh(const Folders& folders, const TimeZone& zone, const LogScan& scan) {
  if (zone_ != zone) {
    // Every record's local time depends on the zone.
    reset();
    zone_ = zone;
  }

  // The files to read, in the order the parsers read them, with what each is now: the walk's own
  // metadata for a plain file, the target's for a link. The Claude Code parser walks exactly the tree
  // the scan walked, so its files are the scan's; the OpenClaw parser reads only the agents' sessions
  // folders, and follows links to them: those reached through a link are walked again, the others
  // come from the scan too.
  std::vector<LogFileJob> jobs;
  std::vector<const ScannedLogFile*> scanned_as;
  const InternText intern = [this](std::string_view text) { return projects_.intern(text); };
  if (const auto root = claude_projects_dir(folders)) {
    for (std::size_t i = 0; i < scan.claude_files; ++i) {
      jobs.push_back(claude_code_job(root->native(), scan.files[i].path, intern));
      scanned_as.push_back(&scan.files[i]);
    }
  }
  // The scan's OpenClaw files by the sessions folder they lie in (root/agent/sessions), in walk order.
  std::unordered_map<std::string_view, std::vector<const ScannedLogFile*>> by_sessions;
  std::unordered_map<std::string_view, const ScannedLogFile*> openclaw_scanned;
  if (const auto root = openclaw_agents_dir(folders)) {
    const std::string& root_text = root->native();
    const std::size_t below_root = root_text.size() + (root_text.ends_with('/') ? 0 : 1);
    for (std::size_t i = scan.claude_files; i < scan.files.size(); ++i) {
      const std::string_view path = scan.files[i].path;
      openclaw_scanned.emplace(path, &scan.files[i]);
      const std::size_t agent_end = path.find('/', below_root);
      if (agent_end == std::string_view::npos || !path.substr(agent_end + 1).starts_with("sessions/"))
        continue;
      by_sessions[path.substr(0, agent_end + 1 + std::string_view("sessions").size())].push_back(
          &scan.files[i]);
    }
  }
  const std::unordered_set<std::string_view> listed_folders(scan.openclaw_sessions.begin(),
                                                            scan.openclaw_sessions.end());
  const ListedSessions listed = [&](const std::string& sessions,
                                    const std::function<void(const std::string&)>& each) {
    if (!listed_folders.contains(sessions)) return false;
    if (const auto found = by_sessions.find(sessions); found != by_sessions.end()) {
      for (const ScannedLogFile* file : found->second) each(file->path);
    }
    return true;
  };
  openclaw_jobs(
      folders, intern,
      [&](LogFileJob job) {
        const auto found = openclaw_scanned.find(job.path);
        scanned_as.push_back(found == openclaw_scanned.end() ? nullptr : found->second);
        jobs.push_back(std::move(job));
      },
      listed);
  const auto identity_now = [&](std::size_t i) -> std::optional<FileIdentity> {
    if (scanned_as[i] && !scanned_as[i]->is_link) return scanned_as[i]->identity;
    struct stat info {};
    if (::stat(jobs[i].path.c_str(), &info) != 0) return std::nullopt;
    return identity_of(info);
  };

  for (File& file : files_) file.seen = file.dirty = false;
  std::vector<std::uint32_t> numbers(jobs.size());
  std::vector<ReadTask> tasks;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const LogFileJob& job = jobs[i];
    const std::optional<FileIdentity> now = identity_now(i);
    std::uint32_t number;
    const auto found = by_path_.find(job.path);
    if (found != by_path_.end() && !files_[found->second].seen) {
      number = found->second;
      File& file = files_[number];
      if (file.source != job.source || file.project != job.project) {
        file.source = job.source;
        file.project = job.project;
        tasks.push_back({i, number, now ? now->size : 0});
      } else if (!now || file.result->identity != *now) {
        tasks.push_back({i, number, now ? now->size : 0});
      }
    } else {
      // A path the walk gave twice (a folder listed while a file in it was renamed) is read twice, as
      // the parser would; the second is kept for this build only.
      number = new_file(job, found == by_path_.end());
      tasks.push_back({i, number, now ? now->size : 0});
    }
    numbers[i] = number;
    files_[number].seen = true;
    files_[number].position = i;
  }

  // Read the new and changed files, on from where they stopped when they only grew.
  std::vector<std::shared_ptr<const LogFileResult>> fresh(files_.size());
  std::atomic<std::size_t> resumed{0};
  read_all(tasks, thread_count(options_), zone, options_.chunk_bytes,
           [&](const ReadTask& task, LogFileReader& reader) {
             const LogFileResult* previous = files_[task.file].result.get();
             auto result = std::make_shared<LogFileResult>(read_log_file(reader, jobs[task.job], previous));
             if (result->resumed) ++resumed;
             fresh[task.file] = std::move(result);
           });
  last_reads_ = {tasks.size(), resumed};

  // The index follows: ids of files gone or read again leave it (while their results can still name
  // them), ids of files read join it.
  for (std::uint32_t number = 0; number < files_.size(); ++number) {
    File& file = files_[number];
    if (!file.result || (file.seen && !fresh[number])) continue;
    unindex_ids(number);
    file.result.reset();
    if (!file.seen) {
      if (file.registered) by_path_.erase(file.path);
      file = File{};
      free_numbers_.push_back(number);
    }
  }
  for (const ReadTask& task : tasks) {
    files_[task.file].result = std::move(fresh[task.file]);
    files_[task.file].dirty = true;
    index_ids(task.file);
  }
  index_.shrink();

  check_shared_order();
  std::vector<RecordRuns::Run> runs;
  runs.reserve(jobs.size());
  for (const std::uint32_t number : numbers) {
    if (files_[number].dirty) rebuild_runs(number);
    runs.insert(runs.end(), files_[number].runs.begin(), files_[number].runs.end());
  }
  return std::make_shared<const RecordRuns>(std::move(runs));
}

std::size_t LogLedger::state_bytes() const {
  std::size_t bytes = index_.bytes() + files_.capacity() * sizeof(File);
  for (const File& file : files_) {
    if (!file.result) continue;
    bytes += file.result->state_bytes() + file.path.capacity();
    bytes += file.owned_bytes + file.runs.capacity() * sizeof(RecordRuns::Run);
  }
  return bytes;
}

}  // namespace mb
