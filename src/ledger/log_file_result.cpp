#include "ledger/log_file_result.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "ledger/log_line.h"
#include "ledger/siphash.h"
#include "store/file_descriptor.h"

namespace mb {

namespace {

// Enough to tell a rewritten file from a grown one in practice: a rewrite that keeps the last lines
// byte for byte but changes earlier ones is not told apart.
constexpr std::uint64_t kTailBytes = 4096;

// The hash of the up to kTailBytes bytes before `offset`; nothing when they cannot all be read.
std::optional<std::uint64_t> tail_hash(int fd, std::uint64_t offset) {
  const std::uint64_t begin = offset > kTailBytes ? offset - kTailBytes : 0;
  char bytes[kTailBytes];
  std::size_t have = 0;
  while (have < offset - begin) {
    const ssize_t n = ::pread(fd, bytes + have, offset - begin - have, static_cast<off_t>(begin + have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    have += static_cast<std::size_t>(n);
  }
  return siphash13(std::string_view(bytes, have));
}

std::optional<FileIdentity> identity_of_fd(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return identity_of(info);
}

}  // namespace

LogFileResult::LogFileResult(const FileRecords& file) {
  std::size_t records = 0, claims = 0;
  for (const FileRecords::Entry& entry : file.entries()) ++(entry.yields_record ? records : claims);
  records_.reserve(records);
  claims_.reserve(claims);
  ids_.reserve(records + claims);
  for (const FileRecords::Entry& entry : file.entries()) {
    if (entry.yields_record) {
      records_.push_back(entry.record);
    } else {
      claims_.push_back({static_cast<std::uint32_t>(ids_.size()), counts_of(entry.record)});
    }
    ids_.push_back(entry.id);
  }
}

TokenCounts LogFileResult::counts(std::size_t entry) const noexcept {
  if (claims_.empty()) return counts_of(records_[entry]);
  const auto at = find_claim(entry);
  if (at != claims_.end() && at->entry == entry) return at->counts;
  return counts_of(records_[entry - static_cast<std::size_t>(at - claims_.begin())]);
}

std::size_t LogFileResult::state_bytes() const noexcept {
  return ids_.capacity() * sizeof(MessageId) + claims_.capacity() * sizeof(Claim) + sizeof(LogFileResult);
}

FileRecords LogFileResult::unpack() const {
  FileRecords file;
  std::size_t record = 0, claim = 0;
  for (std::size_t entry = 0; entry < entries(); ++entry) {
    if (claim < claims_.size() && claims_[claim].entry == entry) {
      UsageRecord counts;
      set_counts(counts, claims_[claim++].counts);
      file.restore(id(entry), counts, false);
    } else {
      file.restore(id(entry), records_[record++], true);
    }
  }
  return file;
}

LogFileResult read_log_file(LogFileReader& reader, const LogFileJob& job, const LogFileResult* previous) {
  try {
    const FileDescriptor file = open_regular_file(job.path.c_str());
    if (file.get() < 0) return {};
    const std::optional<FileIdentity> before = identity_of_fd(file.get());
    if (!before) return {};

    FileRecords start;
    std::uint64_t from = 0;
    if (previous && previous->resume && previous->identity.same_file(*before) &&
        before->size > previous->identity.size &&
        tail_hash(file.get(), previous->resume->offset) == previous->resume->tail_hash) {
      start = previous->unpack();
      from = previous->resume->offset;
    }
    timespec started{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &started);
    FileRead read = reader.read_from(file.get(), from, job, std::move(start));
    if (read.stream.status == StreamStatus::unreadable) return {};

    const std::optional<FileIdentity> after = identity_of_fd(file.get());
    if (!after) return {};
    LogFileResult result;
    if (read.stream.status == StreamStatus::complete) {
      result = LogFileResult(read.records);
      result.resumed = from > 0;
      if (!read.tail_counted) {
        if (const auto hash = tail_hash(file.get(), read.stream.lines_end)) {
          result.resume = ResumePoint{read.stream.lines_end, *hash};
        }
      }
    }
    result.identity = *after;
    // Bytes written after the read ended leave the size unequal to the file's, so the next build reads
    // them. A file that is not UTF-8 throughout stays void whatever follows, until it changes.
    if (read.stream.status == StreamStatus::complete) result.identity.size = read.stream.end;
    // Changed in the clock tick the read began in or later: a write during the read, or one that keeps
    // the length in that same tick, would leave the identity as it is now. Such a file is not taken as
    // unchanged next time (a grown one still reads on from where it stopped).
    if (std::pair(after->mtime_sec, after->mtime_nsec) >=
        std::pair<std::int64_t, std::int64_t>(started.tv_sec, started.tv_nsec)) {
      result.identity.mtime_nsec = -1;
    }
    return result;
  } catch (...) {
    // Out of memory for this file: it yields nothing now and is read again next time.
    return {};
  }
}

}  // namespace mb
