#pragma once
// What reading one log file produced, kept by the records cache from build to build: the file's records
// with the ids they claim, packed to a few bytes per record beside the record itself, and where a later
// read may go on when the file has only grown.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ledger/file_identity.h"
#include "ledger/log_file_reader.h"
#include "ledger/log_parser.h"
#include "ledger/message_id.h"
#include "ledger/record_merger.h"
#include "ledger/usage_record.h"

namespace mb {

struct ResumePoint {
  std::uint64_t offset = 0;     // after the last line feed read: every line before it is in the result
  std::uint64_t tail_hash = 0;  // of the bytes just before offset, to tell a grown file from a rewritten one
};

class LogFileResult {
 public:
  LogFileResult() = default;
  // Packs what a read of the file gave (each id of the file once).
  explicit LogFileResult(const FileRecords& file);

  // The file's records in the order of the lines that first named them, each with the best counts
  // among the file's lines with its id.
  const std::vector<UsageRecord>& records() const noexcept { return records_; }

  // Entries: the records and the claims (ids whose first line had no usable time), in the order of the
  // lines that first named them. Reading on from where a read stopped keeps the earlier entries' numbers
  // and adds the new ones after them, so what refers to an entry stays valid across a resumed read.
  std::size_t entries() const noexcept { return ids_.size(); }
  bool is_record(std::size_t entry) const noexcept {
    if (claims_.empty()) return true;
    const auto at = find_claim(entry);
    return at == claims_.end() || at->entry != entry;
  }
  // The place in records() of a record entry.
  std::size_t record_index(std::size_t entry) const noexcept {
    return entry - static_cast<std::size_t>(find_claim(entry) - claims_.begin());
  }
  // Empty for a record without an id.
  MessageId id(std::size_t entry) const noexcept { return ids_[entry]; }
  TokenCounts counts(std::size_t entry) const noexcept;

  // The file's state before any line after resume->offset, for reading on from there.
  FileRecords unpack() const;

  // The heap it holds besides the records.
  std::size_t state_bytes() const noexcept;

  FileIdentity identity;              // of the file as read, its size the bytes read; zero if unreadable
  std::optional<ResumePoint> resume;  // none: the next read starts from the beginning
  bool resumed = false;               // this read went on from where an earlier one stopped

 private:
  struct Claim {
    std::uint32_t entry;
    TokenCounts counts;
  };
  // The first claim at or after `entry`.
  std::vector<Claim>::const_iterator find_claim(std::size_t entry) const noexcept {
    return std::lower_bound(claims_.begin(), claims_.end(), entry,
                            [](const Claim& claim, std::size_t at) { return claim.entry < at; });
  }

  std::vector<UsageRecord> records_;
  std::vector<Claim> claims_;   // by entry, ascending
  std::vector<MessageId> ids_;  // per entry
};

// Reads the file of `job` for the cache: from where `previous` stopped if the file is the same one and
// has only grown since (same device and inode, longer than what was read, and the bytes before the
// resume point end as they did), otherwise whole. Never throws: a file that cannot be read yields an
// empty result that is read again next time.
LogFileResult read_log_file(LogFileReader& reader, const LogFileJob& job, const LogFileResult* previous);

}  // namespace mb
