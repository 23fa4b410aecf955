#include "ledger/log_parser.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "json/utf8.h"
#include "ledger/log_files.h"
#include "ledger/parse_pipeline.h"
#include "ledger/record_merger.h"

namespace mb {

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

unsigned thread_count(const ParseOptions& options) {
  if (options.threads != 0) return options.threads;
  return std::max(std::thread::hardware_concurrency(), 1u);
}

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

std::vector<UsageRecord> parse_claude_code_logs(const Folders& folders, const TimeZone& zone,
                                                const ParseOptions& options) {
  const auto root = claude_projects_dir(folders);
  if (!root || !exists(root->native())) return {};
  RecordMerger merger;
  try {
    ParsePipeline pipeline(zone, thread_count(options), options.chunk_bytes, merger);
    const std::string& root_text = root->native();
    const std::size_t below_root = root_text.size() + (root_text.ends_with('/') ? 0 : 1);
    walk_tree(*root, [&](const WalkEntry& entry) {
      if (!is_log_file(entry.name)) return;
      // The default project is the first name below the root: the project folder, or the file itself.
      const std::string_view below = std::string_view(entry.path).substr(below_root);
      const std::string_view first = below.substr(0, below.find('/'));
      SharedText project = merger.intern(first.empty() ? std::string("unknown") : json::lossy_utf8(first));
      pipeline.submit({entry.path, Source::claude_code, std::move(project)});
    });
    pipeline.finish();
  } catch (...) {
    // Out of memory or threads: keep what was merged.
  }
  return merger.take();
}

std::vector<UsageRecord> parse_openclaw_logs(const Folders& folders, const TimeZone& zone,
                                             const ParseOptions& options) {
  const auto root = openclaw_agents_dir(folders);
  if (!root || !exists(root->native())) return {};
  RecordMerger merger;
  try {
    const auto agents = folder_names(root->native());
    if (!agents) return {};
    ParsePipeline pipeline(zone, thread_count(options), options.chunk_bytes, merger);
    for (const std::string& agent : *agents) {
      const std::string agent_path = join(root->native(), agent);
      if (!is_folder(agent_path)) continue;
      const std::string sessions = join(agent_path, "sessions");
      if (!exists(sessions)) continue;
      const SharedText project = merger.intern("openclaw/" + json::lossy_utf8(agent));
      walk_tree(sessions, [&](const WalkEntry& entry) {
        if (is_log_file(entry.name)) pipeline.submit({entry.path, Source::openclaw, project});
      });
    }
    pipeline.finish();
  } catch (...) {
    // Out of memory or threads: keep what was merged.
  }
  return merger.take();
}

}  // namespace mb
