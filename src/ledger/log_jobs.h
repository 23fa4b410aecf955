#pragma once
// Finds the log files both parsers read, in the order they read them, each with its source and the
// project its lines fall back to.
#include <functional>
#include <string>
#include <string_view>

#include "ledger/log_file_reader.h"
#include "ledger/shared_text.h"
#include "store/data_files.h"

namespace mb {

// Gives the shared text for a project name, so that files of one project share one copy.
using InternText = std::function<SharedText(std::string_view)>;
using VisitJob = std::function<void(LogFileJob)>;

// The job for a Claude Code log file at `path` below `root` (the path as the walk from root gives it).
LogFileJob claude_code_job(const std::string& root, const std::string& path, const InternText& intern);

// Every log file below the Claude Code root in walk order; its project is the first name below the
// root (the project folder, or the file itself). Nothing without the root.
void claude_code_jobs(const Folders& folders, const InternText& intern, const VisitJob& visit);

// Calls each(path) for every log file below the folder `sessions` in walk order, from a walk made
// before (that reached the folder without following a link); false, having called nothing, when that
// walk did not list the folder's parent (an agent folder that can be entered but not read).
using ListedSessions = std::function<bool(const std::string& sessions,
                                          const std::function<void(const std::string& path)>& each)>;

// Every log file in the agents' sessions folders below the OpenClaw root: agents in listing order
// (entries that are folders, links followed), each one's sessions folder walked; the project is
// "openclaw/" and the agent's name. With `listed`, a sessions folder reached without a link (neither
// the agent's folder nor the sessions folder is one) is not walked again but taken from it.
void openclaw_jobs(const Folders& folders, const InternText& intern, const VisitJob& visit,
                   const ListedSessions& listed = {});

}  // namespace mb
