/*
 * Finds the two log roots below the profile folder, tells log files by name, and walks folder
 * trees depth first. Each folder is listed whole and closed before its entries are visited. The
 * parallel walk lists the root once, then threads claim root entries through a shared counter and
 * walk each one's subtree alone.
 */
#include "ledger/log_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "json/json_reader.h"
#include "ledger/worker_threads.h"

namespace mb {

std::optional<std::filesystem::path> claude_projects_dir(const Folders& folders) {
  if (!folders.profile) return std::nullopt;
  return *folders.profile / ".claude" / "projects";
}

std::optional<std::filesystem::path> openclaw_agents_dir(const Folders& folders) {
  if (!folders.profile) return std::nullopt;
  return *folders.profile / ".openclaw" / "agents";
}

// Example: "a/b.jsonl" gives the name "b.jsonl" with its dot at 1, so the extension is "jsonl";
// ".jsonl" has its dot at 0, so it is not a log file.
bool is_log_file(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A name that is only a leading dot and a word has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "jsonl";
}

namespace {

struct Listed {
  std::string name;
  unsigned char type;
};

// Reads one folder's names whole and closes it again, so a deep tree never holds many descriptors.
bool list_folder(const std::string& path, std::vector<Listed>& out) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return false;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    out.push_back({std::string(name), entry->d_type});
  }
  closedir(dir);
  return true;
}

void walk_folder(const std::string& folder, const std::function<void(const WalkEntry&)>& visit);

// Visits one listed entry of `folder` and walks below it.
void walk_entry(const std::string& folder, const Listed& e, std::string& path,
                const std::function<void(const WalkEntry&)>& visit) {
  // The path buffer is reused for each entry, so WalkEntry::path is valid only during its visit
  // call.
  path.assign(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(e.name);
  // A symbolic link is listed as DT_LNK, and lstat does not follow it, so a link is never walked
  // into.
  bool is_dir = e.type == DT_DIR;
  if (e.type == DT_UNKNOWN) {
    // The listing gave no kind: ask for it; an entry that vanished meanwhile is skipped.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    is_dir = S_ISDIR(st.st_mode);
  }
  // The name is the tail of the path: folder "/r" and name "x" give "/r/x" and its last character.
  visit(WalkEntry{path, std::string_view(path).substr(path.size() - e.name.size()), is_dir});
  if (is_dir) walk_folder(std::string(path), visit);
}

void walk_folder(const std::string& folder, const std::function<void(const WalkEntry&)>& visit) {
  std::vector<Listed> entries;
  if (!list_folder(folder, entries)) return;
  std::string path;
  for (const Listed& e : entries) walk_entry(folder, e, path, visit);
}

}  // namespace

void walk_tree(const std::filesystem::path& root, const std::function<void(const WalkEntry&)>& visit) {
  walk_folder(root.native(), visit);
}

void walk_tree_in_parts(const std::filesystem::path& root, unsigned threads,
                        const std::function<void(std::size_t parts)>& prepare,
                        const std::function<void(std::size_t part, const WalkEntry&)>& visit) {
  std::vector<Listed> entries;
  // A root that cannot be listed yields zero parts, and prepare(0) is still called.
  if (!list_folder(root.native(), entries)) entries.clear();
  prepare(entries.size());
  std::atomic<std::size_t> next{0};
  run_on_threads(static_cast<unsigned>(std::min<std::size_t>(threads, entries.size())), [&] {
    std::string path;
    try {
      // Each fetch_add claims the next unclaimed root entry, so exactly one thread walks each
      // part, in walk order.
      for (std::size_t k; (k = next.fetch_add(1)) < entries.size();) {
        walk_entry(root.native(), entries[k], path, [&](const WalkEntry& entry) { visit(k, entry); });
      }
    } catch (...) {
      // Moving the counter to the end stops the other threads after their current part.
      next = entries.size();
      throw;
    }
  });
}

}  // namespace mb
