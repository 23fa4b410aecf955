#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "json/utf8.h"
#include "ledger/log_files.h"
#include "ledger/log_scan.h"
#include "ledger/siphash.h"

namespace mb {

namespace {

// Walking the tree is mostly waiting for the system to list folders and read metadata, which goes on
// in parallel: the root's folders are walked on several threads and their parts joined in walk order.
// Four halve the walk of a large tree; more add CPU time without shortening it.
constexpr unsigned kWalkThreads = 4;

// Stamps the log files below `root`; with `sessions`, also names the folders called "sessions".
void stamp_tree(const std::filesystem::path& root, LogScan& out,
                std::vector<std::string>* sessions = nullptr) {
  struct stat st {};
  if (stat(root.c_str(), &st) != 0) return;
  std::vector<LogScan> parts;
  walk_tree_in_parts(
      root, kWalkThreads, [&](std::size_t count) { parts.resize(count); },
      [&](std::size_t part, const WalkEntry& entry) {
        if (sessions && entry.is_dir && entry.name == "sessions")
          parts[part].openclaw_sessions.push_back(entry.path);
        if (!is_log_file(entry.name)) return;
        struct stat own {};
        if (lstat(entry.path.c_str(), &own) != 0) return;
        // tv_sec is already floored (tv_nsec is never negative); times before the epoch count as 0.
        const std::uint64_t mtime =
            own.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(own.st_mtim.tv_sec);
        parts[part].stamps.push_back(
            {json::lossy_utf8(entry.path), mtime, static_cast<std::uint64_t>(own.st_size)});
        parts[part].files.push_back({entry.path, identity_of(own), S_ISLNK(own.st_mode)});
      });
  for (LogScan& part : parts) {
    std::move(part.stamps.begin(), part.stamps.end(), std::back_inserter(out.stamps));
    std::move(part.files.begin(), part.files.end(), std::back_inserter(out.files));
    if (sessions)
      std::move(part.openclaw_sessions.begin(), part.openclaw_sessions.end(), std::back_inserter(*sessions));
  }
}

}  // namespace

LogScan scan_logs(const Folders& folders) {
  LogScan scan;
  if (const auto root = claude_projects_dir(folders)) stamp_tree(*root, scan);
  scan.claude_files = scan.files.size();
  if (const auto root = openclaw_agents_dir(folders)) stamp_tree(*root, scan, &scan.openclaw_sessions);
  return scan;
}

std::vector<LogFileStamp> collect_log_stamps(const Folders& folders) {
  return scan_logs(folders).stamps;
}

std::uint64_t log_signature(std::vector<LogFileStamp> stamps) {
  // std::string compares as unsigned bytes, so this is the byte-wise order of the UTF-8 paths.
  std::sort(stamps.begin(), stamps.end());
  SipHasher13 hasher;
  hasher.write_u64(stamps.size());
  for (const LogFileStamp& stamp : stamps) {
    hasher.write(stamp.path);
    hasher.write_u8(0xFF);
    hasher.write_u64(stamp.mtime);
    hasher.write_u64(stamp.size);
  }
  return hasher.finish();
}

}  // namespace mb
