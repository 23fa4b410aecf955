#pragma once
// The walk of both log roots that tells whether any log file changed: a stamp per file and a signature
// over all of them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ledger/file_identity.h"
#include "store/data_files.h"

namespace mb {

struct LogFileStamp {
  std::string path;         // lossy UTF-8 of the walked path
  std::uint64_t mtime = 0;  // whole seconds since the epoch, 0 before it
  std::uint64_t size = 0;
  friend auto operator<=>(const LogFileStamp&, const LogFileStamp&) = default;
};

// An entry named like a log file as the stamp walk found it.
struct ScannedLogFile {
  std::string path;       // as bytes
  FileIdentity identity;  // the entry's own metadata
  bool is_link = false;
};

// One walk of both log roots: the stamps for change detection and what each entry is.
struct LogScan {
  std::vector<LogFileStamp> stamps;   // in walk order
  std::vector<ScannedLogFile> files;  // the same entries
  std::size_t claude_files = 0;       // how many of them lie below the Claude Code root (the first ones)
  std::vector<std::string>
      openclaw_sessions;  // folders named "sessions" the walk found below the OpenClaw root
};

// One stamp per entry named like a log file below the Claude Code root, then the OpenClaw root (the
// whole tree, not only the sessions folders). The entry's own metadata: a symbolic link is stamped by
// the link, a folder named like a log file is stamped too. Missing roots and unreadable entries give
// no stamps. In walk order.
LogScan scan_logs(const Folders& folders);
std::vector<LogFileStamp> collect_log_stamps(const Folders& folders);

// SipHash-1-3 (keys 0, 0) over: count (u64 LE), then per stamp in sorted order path bytes, 0xFF,
// mtime (u64 LE), size (u64 LE). Sorts the stamps itself.
std::uint64_t log_signature(std::vector<LogFileStamp> stamps);

}  // namespace mb
