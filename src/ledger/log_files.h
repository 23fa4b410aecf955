#pragma once
// The two log roots and the walk that finds log files below them.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/data_files.h"

namespace mb {

// profile/.claude/projects and profile/.openclaw/agents; none without a profile folder. Not checked.
std::optional<std::filesystem::path> claude_projects_dir(const Folders& folders);
std::optional<std::filesystem::path> openclaw_agents_dir(const Folders& folders);

// True when the final name's extension is exactly "jsonl" (".jsonl" alone has none; case-sensitive).
bool is_log_file(std::string_view path);

struct WalkEntry {
  const std::string& path;  // root + "/" + the names below it, as bytes
  std::string_view name;    // the final name
  bool is_dir;              // a real folder (a symbolic link is never one here)
};

// Visits every entry below root at any depth, depth first, each folder's entries in the order the
// operating system lists them; the root is followed when it is a symbolic link, links below it are
// never entered. Folders that cannot be opened or read are skipped and the walk goes on.
void walk_tree(const std::filesystem::path& root, const std::function<void(const WalkEntry&)>& visit);

// The same walk cut into parts that up to `threads` threads walk at once: part k is the root's k-th
// entry and, for a folder, everything below it, so the parts in order are the whole walk in order.
// prepare(parts) is called once first; visit(part, entry) may run on any of the threads, but the
// entries of one part come one after another in walk order. An exception from visit is rethrown once
// every thread has stopped.
void walk_tree_in_parts(const std::filesystem::path& root, unsigned threads,
                        const std::function<void(std::size_t parts)>& prepare,
                        const std::function<void(std::size_t part, const WalkEntry&)>& visit);

}  // namespace mb
