#pragma once
// A deterministic tree of made-up agent logs for benchmarks: Claude Code projects whose sessions are
// mostly user lines carrying large tool results, with assistant messages streamed as two to four
// snapshot lines each, summaries and file-history lines; and OpenClaw agents with their sessions.
#include <cstdint>
#include <filesystem>
#include <string>

namespace mb::bench {

struct SyntheticTree {
  std::uint64_t bytes = 0;              // total size of the log files written
  std::uint64_t files = 0;              // log files written
  std::uint64_t claude_messages = 0;    // distinct assistant message ids in Claude Code logs
  std::uint64_t openclaw_messages = 0;  // assistant messages in OpenClaw logs
};

// Writes about `target_bytes` of logs below profile/.claude/projects and profile/.openclaw/agents.
// The same seed and size give the same bytes.
SyntheticTree write_synthetic_logs(const std::filesystem::path& profile, std::uint64_t target_bytes,
                                   std::uint64_t seed = 1);

// One Claude Code session of the kind write_synthetic_logs writes (prompts, assistant messages streamed
// as snapshot lines, large tool results), logged in the working folder `cwd`: at least `target_bytes`,
// and a large tool result can carry it well past. `messages` is its number of distinct assistant
// message ids. Distinct seeds give distinct ids; the same arguments give the same bytes.
struct SyntheticSession {
  std::string bytes;
  std::uint64_t messages = 0;
};
SyntheticSession synthetic_claude_session(const std::string& cwd, std::uint64_t target_bytes,
                                          std::uint64_t seed);

// A tree dense in usage: `messages` assistant messages with token counts and little text, spread over
// about `files` log files (nine in ten Claude Code sessions over a few dozen projects, the rest
// OpenClaw), one snapshot line each plus a short prompt now and then. Sessions start at random over
// the 60 days from 2025-06-01; a tenth of the Claude Code messages use a second model, as sub-agents
// do. The same arguments give the same bytes.
SyntheticTree write_dense_synthetic_logs(const std::filesystem::path& profile, std::uint64_t messages,
                                         std::uint64_t files, std::uint64_t seed = 1);

}  // namespace mb::bench
