#pragma once
// What the records cache keeps between builds: each log file's own result, and the index of which files
// hold which message ids. A build reads only the files that are new or changed (a file that only grew
// from where its last read stopped) and joins the results in walk order with the de-duplication rule of
// record_merger.h, so it yields exactly what parsing every file again would.
//
// Joining: most files share no id with any other, and what they add to the list is their own records,
// handed on without a copy. For a file that holds ids other files hold too, the first file in walk order
// that holds an id places its record (or, holding it without a record, suppresses it), and the file
// among them with the largest four-count sum, the first on a tie, gives the counts. Only files that hold
// an id a changed file held or holds are joined again, and all files with shared ids when their order
// in the walk changed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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

  // The heap the kept state holds besides the records themselves: ids, their index and the copies of
  // files whose records other files change.
  std::size_t state_bytes() const;

 private:
  struct File {
    std::string path;
    Source source = Source::claude_code;
    SharedText project;
    std::shared_ptr<const LogFileResult> result;  // null for a free number
    std::vector<RecordRuns::Run> runs;            // what the file adds to the list
    std::size_t owned_bytes = 0;                  // of records of its own (with counts of other files)
    std::uint64_t serial = 0;                     // tells files apart when numbers are reused
    std::uint32_t shared_ids = 0;                 // ids of this file that other files hold too
    std::size_t position = 0;                     // in this build's walk
    bool seen = false;                            // in this build's walk
    bool registered = false;                      // the one file of its path in by_path_
    bool dirty = false;                           // its runs must be made again
  };

  void reset();
  // A number for a file; `registered`: found by its path in later builds.
  std::uint32_t new_file(const LogFileJob& job, bool registered);
  void index_ids(std::uint32_t number);
  void unindex_ids(std::uint32_t number);
  // Every holder of the id of `holder` among files of the same source (each source has ids of its own).
  void holders_of(IdHolder holder, std::vector<IdHolder>& out) const;
  void check_shared_order();
  void rebuild_runs(std::uint32_t number);
  MessageId id_of(IdHolder holder) const { return files_[holder.file].result->id(holder.entry); }

  ParseOptions options_;
  std::optional<TimeZone> zone_;
  std::vector<File> files_;
  std::vector<std::uint32_t> free_numbers_;
  std::unordered_map<std::string, std::uint32_t> by_path_;
  IdIndex index_{[this](IdHolder holder) { return id_of(holder); }};
  std::vector<std::uint64_t> shared_order_;  // serials of the files with shared ids, in last walk order
  std::uint64_t next_serial_ = 1;
  TextPool projects_;
  std::vector<IdHolder> scratch_;
  Reads last_reads_;
};

}  // namespace mb
