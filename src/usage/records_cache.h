#pragma once
// Parsed log records, kept until a log file's path, size or modification time changes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "usage/data_files.h"
#include "usage/local_time.h"
#include "usage/usage_record.h"

namespace mb {

struct LogFileStamp {
  std::string path;         // lossy UTF-8 of the walked path
  std::uint64_t mtime = 0;  // whole seconds since the epoch, 0 before it
  std::uint64_t size = 0;
  friend auto operator<=>(const LogFileStamp&, const LogFileStamp&) = default;
};

// SipHash-1-3 (keys 0, 0) over: count (u64 LE), then per stamp in sorted order path bytes, 0xFF,
// mtime (u64 LE), size (u64 LE). Sorts the stamps itself.
std::uint64_t log_signature(std::vector<LogFileStamp> stamps);

}  // namespace mb
