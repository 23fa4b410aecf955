#pragma once
// The two log roots and the walk that finds log files below them.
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

}  // namespace mb
