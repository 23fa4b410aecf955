/*
 * FileRecords folds one file's lines into one entry per id, and RecordMerger folds those entries,
 * file after file, into the process-wide records.
 */
#include "ledger/record_merger.h"

namespace mb {

void FileRecords::add(const LineUsage& line, Source source, const SharedText& project, OffsetCache& offsets,
                      TextPool& texts) {
  // A line with no id and no time can neither yield a record nor claim an id.
  if (line.id.empty() && !line.time) return;  // neither a record nor a claim
  const std::int64_t sum = token_sum(line.counts);
  const MessageId id = message_id(line.id);
  if (!id.empty()) {
    if (const auto found = by_id_.find(id); found != by_id_.end()) {
      Entry& entry = entries_[found->second];
      // Strictly greater keeps the earliest line on a tie: for sums 100, 150, 150 the second
      // line's counts stay.
      if (sum > entry.best_sum) {
        entry.best_sum = sum;
        set_counts(entry.record, line.counts);
      }
      // Later lines of a known id change only counts; model, time and project stay those of the
      // first line.
      return;
    }
  }
  Entry& entry = entries_.emplace_back();
  entry.best_sum = sum;
  set_counts(entry.record, line.counts);
  // Without a time the entry still claims the id and holds its counts, but yields no record.
  if (line.time) {
    entry.yields_record = true;
    entry.record.model = texts.intern(line.model);
    entry.record.project = line.project.empty() ? project : texts.intern(line.project);
    entry.record.source = source;
    entry.record.timestamp = offsets.to_local(*line.time);
  }
  if (!id.empty()) {
    entry.id = id;
    by_id_.emplace(id, entries_.size() - 1);
  }
}

void FileRecords::restore(MessageId id, const UsageRecord& record, bool yields_record) {
  Entry& entry = entries_.emplace_back();
  entry.yields_record = yields_record;
  entry.record = record;
  // best_sum is recomputed from the restored counts, so later lines compare against them.
  entry.best_sum =
      token_sum({record.input, record.output, record.cache_write, record.cache_write_1h, record.cache_read});
  if (!id.empty()) {
    entry.id = id;
    by_id_.emplace(id, entries_.size() - 1);
  }
}

void RecordMerger::append(UsageRecord& record) {
  // Files interned their texts on their own threads; one copy per text for the whole result.
  record.model = texts_.intern(record.model);
  record.project = texts_.intern(record.project);
  records_.push_back(std::move(record));
}

void RecordMerger::add(FileRecords&& file) {
  for (FileRecords::Entry& entry : file.entries()) {
    if (entry.id.empty()) {
      if (entry.yields_record) append(entry.record);
      continue;
    }
    if (const auto found = seen_.find(entry.id); found != seen_.end()) {
      Seen& seen = found->second;
      // An id whose first claim yielded no record keeps yielding none; later files' counts for it
      // are dropped.
      if (seen.record != kNoRecord && entry.best_sum > seen.best_sum) {
        seen.best_sum = entry.best_sum;
        set_counts(records_[seen.record], counts_of(entry.record));
      }
      continue;
    }
    // Kept even without a record, so that no later file can create one for this id.
    Seen seen{kNoRecord, entry.best_sum};
    if (entry.yields_record) {
      seen.record = records_.size();
      append(entry.record);
    }
    seen_.emplace(entry.id, seen);
  }
}

}  // namespace mb
