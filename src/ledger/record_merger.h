#pragma once
// One record per message id across all log files of a parse.
//
// An assistant message is logged once per streamed snapshot, every snapshot under the same message id:
// the input and cache counts repeat while the output count grows, and only the last snapshot holds the
// final figure. The record of an id therefore takes its place, model, time and project from the first
// line that claims the id, and its five counts from the line with that id whose four-count sum
// (token_sum) is largest, the earliest such line on a tie. An id whose first line had no usable
// timestamp yields no record at all.
//
// Files are read independently (FileRecords, possibly on many threads) and merged in walk order
// (RecordMerger), which gives exactly the result of reading every line in one sequence.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ledger/local_time.h"
#include "ledger/log_line.h"
#include "ledger/message_id.h"
#include "ledger/text_pool.h"
#include "ledger/usage_record.h"

namespace mb {

// The five counts of a record, and setting them.
inline TokenCounts counts_of(const UsageRecord& record) noexcept {
  return {record.input, record.output, record.cache_write, record.cache_write_1h, record.cache_read};
}
inline void set_counts(UsageRecord& record, const TokenCounts& counts) noexcept {
  record.input = counts.input;
  record.output = counts.output;
  record.cache_write = counts.cache_write;
  record.cache_write_1h = counts.cache_write_1h;
  record.cache_read = counts.cache_read;
}

// What one file yields, each id of the file once, in the order of the lines that first named them.
class FileRecords {
 public:
  struct Entry {
    MessageId id;                // empty: takes no part in de-duplication
    bool yields_record = false;  // the id's first line in this file had a usable timestamp
    std::int64_t best_sum = 0;   // token_sum of the counts held in record
    UsageRecord record;          // counts: the best of this file's lines with the id
  };

  // Adds one line of the file. project: used when the line names none.
  void add(const LineUsage& line, Source source, const SharedText& project, OffsetCache& offsets,
           TextPool& texts);
  // Adds an id as an earlier read of the file left it, so that reading on from there gives what one
  // read of the whole file would: its record, or with yields_record false only its counts. An empty
  // id takes no part in de-duplication.
  void restore(MessageId id, const UsageRecord& record, bool yields_record);
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::vector<Entry>& entries() noexcept { return entries_; }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<MessageId, std::size_t, MessageIdHash> by_id_;  // id -> index in entries_
};

// Joins the files' records in the order the files are added. Not thread-safe.
class RecordMerger {
 public:
  void add(FileRecords&& file);
  // One shared copy per distinct text, for texts that do not come from a file's lines.
  SharedText intern(std::string_view text) { return texts_.intern(text); }
  std::vector<UsageRecord> take() noexcept { return std::move(records_); }

 private:
  struct Seen {
    std::size_t record;  // index in records_, or kNoRecord
    std::int64_t best_sum;
  };
  static constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);

  void append(UsageRecord& record);

  std::vector<UsageRecord> records_;
  std::unordered_map<MessageId, Seen, MessageIdHash> seen_;
  TextPool texts_;
};

}  // namespace mb
