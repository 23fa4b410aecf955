/*
 * Lists the log files for both sources and turns each into a job holding its path, source and
 * interned project, handed to the caller's visit callback in the order found. Claude Code jobs
 * come from one walk_tree of the projects root, with the project taken from the first path part
 * below that root. OpenClaw jobs come agent by agent, walking each sessions folder unless the
 * caller's listed callback supplies its files. A root that is unset or absent yields no jobs.
 */
#include "ledger/log_jobs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "json/utf8.h"
#include "ledger/log_files.h"

namespace mb {

namespace {

// stat follows links, so a link to an existing entry counts; any stat failure reads as absent.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Also follows links, so a link to a folder counts as a folder.
bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Adds a slash only when one is missing: join("a", "b") and join("a/", "b") both give "a/b", and
// an empty folder gives "/b".
std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The names in a folder, in the order the system lists them; nothing when it cannot be opened.
std::optional<std::vector<std::string>> folder_names(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

LogFileJob claude_code_job(const std::string& root, const std::string& path, const InternText& intern) {
  // Skips the root and its separator; min keeps substr from throwing when the path is no longer
  // than that. With root "/r" and path "/r/p/x.jsonl", below_root is 3, below is "p/x.jsonl" and
  // first is "p"; a file directly under the root gives its own name.
  const std::size_t below_root = std::min(path.size(), root.size() + (root.ends_with('/') ? 0 : 1));
  const std::string_view below = std::string_view(path).substr(below_root);
  const std::string_view first = below.substr(0, below.find('/'));
  return {path, Source::claude_code,
          intern(first.empty() ? std::string("unknown") : json::lossy_utf8(first))};
}

void claude_code_jobs(const Folders& folders, const InternText& intern, const VisitJob& visit) {
  const auto root = claude_projects_dir(folders);
  if (!root || !exists(root->native())) return;
  walk_tree(*root, [&](const WalkEntry& entry) {
    if (is_log_file(entry.name)) visit(claude_code_job(root->native(), entry.path, intern));
  });
}

void openclaw_jobs(const Folders& folders, const InternText& intern, const VisitJob& visit,
                   const ListedSessions& listed) {
  const auto root = openclaw_agents_dir(folders);
  if (!root || !exists(root->native())) return;
  const auto agents = folder_names(root->native());
  if (!agents) return;
  for (const std::string& agent : *agents) {
    const std::string agent_path = join(root->native(), agent);
    struct stat own {};
    // lstat does not follow links, so real_agent is true only for a folder that is not a link; a
    // link is still accepted next when it points at a folder.
    if (::lstat(agent_path.c_str(), &own) != 0) continue;
    const bool real_agent = S_ISDIR(own.st_mode);
    if (!real_agent && !is_folder(agent_path)) continue;
    const std::string sessions = join(agent_path, "sessions");
    if (::lstat(sessions.c_str(), &own) != 0) continue;
    // The sessions folder counts as reached without a link only when neither it nor the agent
    // folder is a link; otherwise it only has to exist.
    const bool real_sessions = real_agent && S_ISDIR(own.st_mode);
    if (!real_sessions && !exists(sessions)) continue;
    // Interned once per agent, so all of its files share one project text.
    const SharedText project = intern("openclaw/" + json::lossy_utf8(agent));
    const auto each = [&](const std::string& path) { visit({path, Source::openclaw, project}); };
    // Only a link-free sessions folder may be taken from listed; when listed is empty or returns
    // false, the folder is walked here.
    if (real_sessions && listed && listed(sessions, each)) continue;
    walk_tree(sessions, [&](const WalkEntry& entry) {
      if (is_log_file(entry.name)) each(entry.path);
    });
  }
}

}  // namespace mb
