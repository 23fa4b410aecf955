#include "ledger/log_ledger.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string_view>
#include <thread>
#include <tuple>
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
  pending_.clear();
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
  file.registered = registered;
  if (registered) by_path_.emplace(job.path, number);
  return number;
}

void LogLedger::add_pending(Source source, MessageId id) {
  pending_.push_back({source, id});
  // Every holder of a shared id that is read or dropped adds it: many copies of one history would add
  // each id as often as it has copies.
  if (pending_.size() >= 2 * settled_pending_ + 4096) settle_pending();
}

void LogLedger::settle_pending() {
  std::sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
    return std::tie(a.source, a.id.high, a.id.low) < std::tie(b.source, b.id.high, b.id.low);
  });
  pending_.erase(
      std::unique(pending_.begin(), pending_.end(),
                  [](const Pending& a, const Pending& b) { return a.source == b.source && a.id == b.id; }),
      pending_.end());
  settled_pending_ = pending_.size();
}

void LogLedger::add_pending_if_shared(IdHolder holder) {
  const Source source = files_[holder.file].source;
  const MessageId id = id_of(holder);
  const auto same_source = [&](IdHolder h) { return files_[h.file].source == source; };
  if (index_.count_holders(id, same_source, 2) > 1) add_pending(source, id);
}

void LogLedger::index_ids(std::uint32_t number, std::uint32_t from_entry) {
  const LogFileResult& result = *files_[number].result;
  for (std::uint32_t entry = from_entry; entry < result.entries(); ++entry) {
    if (result.id(entry).empty()) continue;
    index_.insert({number, entry});
    // An id no other file holds needs no decision: the file's own record stands.
    add_pending_if_shared({number, entry});
  }
}

void LogLedger::unindex_ids(std::uint32_t number) {
  const LogFileResult& result = *files_[number].result;
  const Source source = files_[number].source;
  for (std::uint32_t entry = 0; entry < result.entries(); ++entry) {
    const MessageId id = result.id(entry);
    if (id.empty()) continue;
    index_.erase({number, entry});
    const auto same_source = [&](IdHolder h) { return files_[h.file].source == source; };
    if (index_.count_holders(id, same_source, 1) > 0) add_pending(source, id);
  }
}

void LogLedger::replace_result(std::uint32_t number, std::shared_ptr<const LogFileResult> fresh) {
  File& file = files_[number];
  file.dirty = true;
  const std::shared_ptr<const LogFileResult> old = std::move(file.result);
  // Read on from where the last read stopped: the earlier entries keep their numbers and ids, so their
  // places in the index stay; only ids whose counts changed and the new entries need a look.
  bool grown = old && fresh->resumed && fresh->entries() >= old->entries();
  for (std::uint32_t entry = 0; grown && entry < old->entries(); ++entry) {
    grown = old->id(entry) == fresh->id(entry) && old->is_record(entry) == fresh->is_record(entry);
  }
  if (grown) {
    file.result = std::move(fresh);
    for (std::uint32_t entry = 0; entry < old->entries(); ++entry) {
      if (!old->id(entry).empty() && old->counts(entry) != file.result->counts(entry)) {
        add_pending_if_shared({number, entry});
      }
    }
    index_ids(number, static_cast<std::uint32_t>(old->entries()));
    return;
  }
  if (old) {
    // The ids leave the index while the old result can still name them.
    file.result = old;
    unindex_ids(number);
  }
  file.result = std::move(fresh);
  file.fates.reset();
  index_ids(number, 0);
}

bool LogLedger::reordered(const std::vector<std::uint32_t>& numbers) const {
  std::size_t last = 0;
  for (const std::uint32_t number : numbers) {
    const std::size_t before = files_[number].last_position;
    if (before == kNoPosition) continue;
    if (before < last) return true;
    last = before;
  }
  return false;
}

namespace {

using Stretches = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The first stretch that ends after `record`.
Stretches::iterator stretch_after(Stretches& stretches, std::uint32_t record) {
  return std::upper_bound(stretches.begin(), stretches.end(), record,
                          [](std::uint32_t at, const auto& stretch) { return at < stretch.second; });
}

// Adds `record` to the stretches; false when it was in one already.
bool add_to_stretches(Stretches& stretches, std::uint32_t record) {
  auto at = stretch_after(stretches, record);
  if (at != stretches.end() && at->first <= record) return false;
  const bool joins_before = at != stretches.begin() && std::prev(at)->second == record;
  const bool joins_after = at != stretches.end() && at->first == record + 1;
  if (joins_before && joins_after) {
    std::prev(at)->second = at->second;
    stretches.erase(at);
  } else if (joins_before) {
    std::prev(at)->second = record + 1;
  } else if (joins_after) {
    at->first = record;
  } else {
    stretches.insert(at, {record, record + 1});
  }
  return true;
}

// Takes `record` out of the stretches; false when it was in none.
bool remove_from_stretches(Stretches& stretches, std::uint32_t record) {
  auto at = stretch_after(stretches, record);
  if (at == stretches.end() || at->first > record) return false;
  if (at->first == record) {
    if (++at->first == at->second) stretches.erase(at);
  } else if (at->second == record + 1) {
    at->second = record;
  } else {
    const std::uint32_t end = at->second;
    at->second = record;
    stretches.insert(std::next(at), {record + 1, end});
  }
  return true;
}

}  // namespace

void LogLedger::apply(const Fate& fate) {
  switch (fate.kind) {
    case Fate::Kind::keep:
      return keep(fate.file, fate.record);
    case Fate::Kind::drop:
      return drop(fate.file, fate.record);
    case Fate::Kind::recount:
      return recount(fate.file, fate.record, recounts_[fate.counts]);
  }
}

void LogLedger::keep(std::uint32_t number, std::uint32_t record) {
  File& file = files_[number];
  if (!file.fates) return;
  Fates& fates = *file.fates;
  if (remove_from_stretches(fates.dropped, record)) file.dirty = true;
  if (fates.recounted.erase(record) > 0) file.dirty = true;
  // Every record stands again: without fates, later decisions need no keep steps for the file.
  if (fates.dropped.empty() && fates.recounted.empty()) file.fates.reset();
}

void LogLedger::drop(std::uint32_t number, std::uint32_t record) {
  File& file = files_[number];
  if (!file.fates) file.fates = std::make_unique<Fates>();
  Fates& fates = *file.fates;
  if (fates.recounted.erase(record) > 0) file.dirty = true;
  if (add_to_stretches(fates.dropped, record)) file.dirty = true;
}

void LogLedger::recount(std::uint32_t number, std::uint32_t record, const TokenCounts& counts) {
  File& file = files_[number];
  if (!file.fates) file.fates = std::make_unique<Fates>();
  Fates& fates = *file.fates;
  remove_from_stretches(fates.dropped, record);
  std::shared_ptr<const UsageRecord>& kept = fates.recounted[record];
  if (kept && counts_of(*kept) == counts) return;
  auto changed = std::make_shared<UsageRecord>(file.result->records()[record]);
  set_counts(*changed, counts);
  kept = std::move(changed);
  file.dirty = true;
}

void LogLedger::decide(const Pending& pending) {
  scratch_.clear();
  index_.holders(
      pending.id, [&](IdHolder h) { return files_[h.file].source == pending.source; }, scratch_);
  if (scratch_.empty()) return;
  std::sort(scratch_.begin(), scratch_.end(), [this](const IdHolder& a, const IdHolder& b) {
    return files_[a.file].position < files_[b.file].position;
  });
  // The first holder places the record; a claim there leaves the id without one.
  const IdHolder first = scratch_.front();
  const LogFileResult& placing = *files_[first.file].result;
  TokenCounts best = placing.counts(first.entry);
  for (std::size_t k = 1; k < scratch_.size(); ++k) {
    const TokenCounts counts = files_[scratch_[k].file].result->counts(scratch_[k].entry);
    if (token_sum(counts) > token_sum(best)) best = counts;
  }
  for (std::size_t k = 0; k < scratch_.size(); ++k) {
    const IdHolder holder = scratch_[k];
    const LogFileResult& result = *files_[holder.file].result;
    if (!result.is_record(holder.entry)) continue;
    const auto record = static_cast<std::uint32_t>(result.record_index(holder.entry));
    if (k > 0) {
      decided_.push_back({holder.file, record, Fate::Kind::drop});
    } else if (best == result.counts(holder.entry)) {
      // A file without fates keeps every record already.
      if (files_[holder.file].fates) decided_.push_back({holder.file, record, Fate::Kind::keep});
    } else {
      decided_.push_back(
          {holder.file, record, Fate::Kind::recount, static_cast<std::uint32_t>(recounts_.size())});
      recounts_.push_back(best);
    }
  }
}

void LogLedger::rebuild_runs(std::uint32_t number) {
  File& file = files_[number];
  const std::shared_ptr<const LogFileResult>& result = file.result;
  const std::span<const UsageRecord> records(result->records());
  file.runs.clear();
  if (!file.fates) {
    file.runs.push_back({result, records});
    return;
  }
  Fates& fates = *file.fates;
  fates.dropped.shrink_to_fit();
  // Stretches of kept records stay in the file's own block; a recounted record comes from its own.
  auto dropped = fates.dropped.begin();
  auto recounted = fates.recounted.begin();
  std::size_t i = 0;
  while (i < records.size()) {
    if (dropped != fates.dropped.end() && dropped->first <= i) {
      i = std::max<std::size_t>(i, dropped->second);
      ++dropped;
      continue;
    }
    if (recounted != fates.recounted.end() && recounted->first == i) {
      file.runs.push_back({recounted->second, std::span<const UsageRecord>(recounted->second.get(), 1)});
      ++recounted;
      ++i;
      continue;
    }
    std::size_t j = records.size();
    if (dropped != fates.dropped.end()) j = std::min<std::size_t>(j, dropped->first);
    if (recounted != fates.recounted.end()) j = std::min<std::size_t>(j, recounted->first);
    file.runs.push_back({result, records.subspan(i, j - i)});
    i = j;
  }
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

  // The index follows: ids of files gone leave it (while their results can still name them), files
  // read again take their new results. The ids whose winner may have changed are decided again.
  pending_.clear();
  for (std::uint32_t number = 0; number < files_.size(); ++number) {
    File& file = files_[number];
    if (!file.result || file.seen) continue;
    unindex_ids(number);
    if (file.registered) by_path_.erase(file.path);
    file = File{};
    free_numbers_.push_back(number);
  }
  for (const ReadTask& task : tasks) replace_result(task.file, std::move(fresh[task.file]));
  index_.shrink();
  if (reordered(numbers)) {
    // Which holder of a shared id comes first may have changed anywhere.
    for (const std::uint32_t number : numbers) {
      const LogFileResult& result = *files_[number].result;
      for (std::uint32_t entry = 0; entry < result.entries(); ++entry) {
        if (!result.id(entry).empty()) add_pending_if_shared({number, entry});
      }
    }
  }
  settle_pending();
  for (const Pending& pending : pending_) decide(pending);
  pending_.clear();
  pending_.shrink_to_fit();
  settled_pending_ = 0;
  // In record order, so that stretches of left-out records grow at their ends.
  std::sort(decided_.begin(), decided_.end(), [](const Fate& a, const Fate& b) {
    return std::pair(a.file, a.record) < std::pair(b.file, b.record);
  });
  for (const Fate& fate : decided_) apply(fate);
  decided_.clear();
  decided_.shrink_to_fit();
  recounts_.clear();
  recounts_.shrink_to_fit();

  std::vector<RecordRuns::Run> runs;
  runs.reserve(jobs.size());
  for (const std::uint32_t number : numbers) {
    File& file = files_[number];
    if (file.dirty) rebuild_runs(number);
    file.last_position = file.position;
    runs.insert(runs.end(), file.runs.begin(), file.runs.end());
  }
  return std::make_shared<const RecordRuns>(std::move(runs));
}

std::size_t LogLedger::state_bytes() const {
  std::size_t bytes = index_.bytes() + files_.capacity() * sizeof(File);
  for (const File& file : files_) {
    if (!file.result) continue;
    bytes += file.result->state_bytes() + file.path.capacity();
    bytes += file.runs.capacity() * sizeof(RecordRuns::Run);
    if (file.fates) {
      // A map node with its key, and the record in the block of its shared pointer.
      bytes += sizeof(Fates) + file.fates->dropped.capacity() * sizeof(file.fates->dropped.front()) +
               file.fates->recounted.size() * (48 + sizeof(UsageRecord) + 16);
    }
  }
  return bytes;
}

}  // namespace mb
