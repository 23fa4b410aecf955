#pragma once
// What the records cache keeps between builds: each log file's own result, and the index of which files
// hold which message ids. A build reads only the files that are new or changed (a file that only grew
// from where its last read stopped) and joins the results in walk order with the de-duplication rule of
// record_merger.h, so it yields exactly what parsing every file again would.
//
// Joining follows the rule across files: for an id several files hold, the first of them in walk order
// places its record (or, holding it without a record, suppresses it) and the one with the largest
// four-count sum, the first on a tie, gives the counts. Each file keeps what became of its records
// (handed on, left out, or given other counts) and hands on stretches of its own block. A build decides
// again only the ids whose holders or counts changed: those a file read again gained, lost or counts
// differently, those of files added or gone, and all shared ids when files changed their order in the
// walk. An append to a file that repeats the history of many others so costs its new lines, not the
// records of every file that shares its ids.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ledger/id_index.h"
#include "ledger/local_time.h"
#include "ledger/log_file_result.h"
#include "ledger/log_parser.h"
#include "ledger/log_scan.h"
#include "ledger/text_pool.h"
#include "ledger/usage_records.h"
#include "store/data_files.h"

namespace mb {

class LogLedger {
 public:
  explicit LogLedger(const ParseOptions& options = {});
  LogLedger(const LogLedger&) = delete;
  LogLedger& operator=(const LogLedger&) = delete;

  // All records, Claude Code then OpenClaw, from the kept results brought up to date with the logs.
  // `scan` is a walk of the roots just made (what the files are, for telling changed files from
  // unchanged ones). Not thread-safe; after an exception the state is unusable.
  UsageRecords::Shared refresh(const Folders& folders, const TimeZone& zone, const LogScan& scan);

  // How many files the last refresh read, and how many of them it read on from where it had stopped.
  struct Reads {
    std::size_t files = 0;
    std::size_t resumed = 0;
  };
  Reads last_reads() const noexcept { return last_reads_; }

  // The heap the kept state holds besides the records themselves: ids, their index and what became of
  // records that other files place or count.
  std::size_t state_bytes() const;

 private:
  static constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

  struct Fates {
    // Stretches [first, second) of records whose ids another file places, ascending and apart: in a
    // session that repeats others' history they are few and long.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dropped;
    // By record: the record with the counts of another file whose lines of the id reached a larger sum.
    std::map<std::uint32_t, std::shared_ptr<const UsageRecord>> recounted;
  };

  struct File {
    std::string path;
    Source source = Source::claude_code;
    SharedText project;
    std::shared_ptr<const LogFileResult> result;  // null for a free number
    std::vector<RecordRuns::Run> runs;            // what the file adds to the list
    // What became of its records when other files hold their ids; null while every record stands.
    std::unique_ptr<Fates> fates;
    std::size_t position = 0;                 // in this build's walk
    std::size_t last_position = kNoPosition;  // in the previous build's walk
    bool seen = false;                        // in this build's walk
    bool registered = false;                  // the one file of its path in by_path_
    bool dirty = false;                       // its runs must be made again
  };

  // An id whose winner must be decided again.
  struct Pending {
    Source source;
    MessageId id;
  };
  // What a decision makes of one record of a file.
  struct Fate {
    enum class Kind : std::uint8_t { keep, drop, recount };
    std::uint32_t file;
    std::uint32_t record;
    Kind kind;
    std::uint32_t counts = 0;  // for recount: in recounts_
  };

  void reset();
  // A number for a file; `registered`: found by its path in later builds.
  std::uint32_t new_file(const LogFileJob& job, bool registered);
  // The index follows a file's new result; ids whose winner may have changed go to pending_.
  void replace_result(std::uint32_t number, std::shared_ptr<const LogFileResult> fresh);
  void index_ids(std::uint32_t number, std::uint32_t from_entry);
  void unindex_ids(std::uint32_t number);
  void add_pending(Source source, MessageId id);
  void add_pending_if_shared(IdHolder holder);
  // Sorts pending_ and leaves each id in it once.
  void settle_pending();
  bool reordered(const std::vector<std::uint32_t>& numbers) const;
  void decide(const Pending& pending);
  void apply(const Fate& fate);
  void keep(std::uint32_t number, std::uint32_t record);
  void drop(std::uint32_t number, std::uint32_t record);
  void recount(std::uint32_t number, std::uint32_t record, const TokenCounts& counts);
  void rebuild_runs(std::uint32_t number);
  MessageId id_of(IdHolder holder) const { return files_[holder.file].result->id(holder.entry); }

  ParseOptions options_;
  std::optional<TimeZone> zone_;
  std::vector<File> files_;
  std::vector<std::uint32_t> free_numbers_;
  std::unordered_map<std::string, std::uint32_t> by_path_;
  IdIndex index_{[this](IdHolder holder) { return id_of(holder); }};
  TextPool projects_;
  std::vector<IdHolder> scratch_;
  std::vector<Pending> pending_;
  std::size_t settled_pending_ = 0;  // ids in pending_ when it was last settled
  std::vector<Fate> decided_;
  std::vector<TokenCounts> recounts_;
  Reads last_reads_;
};

}  // namespace mb
