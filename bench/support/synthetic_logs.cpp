/*
 * Writes JSONL session logs under a profile folder's .claude/projects and .openclaw/agents trees,
 * for benchmarks to parse. Every random choice comes from one seeded generator shared by all
 * writers, so a seed and the size arguments fix the output. The realistic writer builds a
 * JSON-escaped corpus once. A Writer then appends session lines, whose text fields are slices of
 * that corpus, until each session reaches its byte target, and write_log stores each buffer while
 * adding to the SyntheticTree's file and byte counts. The dense writer skips the corpus and splits
 * a message count over files of short usage lines. synthetic_claude_session returns one session's
 * bytes instead of writing a file.
 */
#include "support/synthetic_logs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "ledger/local_time.h"

namespace mb::bench {

namespace {

// splitmix64: small, fast and the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Each call adds a fixed increment to the state and mixes the sum with shifts and multiplies, so
  // one call yields one 64-bit value and moves the sequence one step.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Maps a value onto [0, n) by remainder, so n must not be zero.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  // Both ends are included: between(1, 6) is 1 + below(6), which gives 1 to 6. lo must not exceed
  // hi.
  std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }
  // True for percent out of 100 draws: chance(20) holds when below(100) returns 0 to 19.
  bool chance(unsigned percent) { return below(100) < percent; }
  // Sizes spread over orders of magnitude, as file contents and command outputs are.
  std::uint64_t spread(std::uint64_t lo, std::uint64_t hi) {
    // f lies in [0, 1) and is squared, which pulls most results toward lo and never reaches hi.
    // For spread(300, 80'000) with f = 0.5, f * f = 0.25 and 300 * 266.7^0.25 is about 1,212. lo
    // must not be zero, since it divides.
    const double f = static_cast<double>(below(1'000'000)) / 1'000'000.0;
    return static_cast<std::uint64_t>(static_cast<double>(lo) *
                                      std::pow(static_cast<double>(hi) / static_cast<double>(lo), f * f));
  }

 private:
  // The only state. Every writer draws from the same instance, so each draw shifts every later
  // choice in the tree.
  std::uint64_t state_;
};

// The 62 letters and digits that token picks from.
constexpr std::string_view kAlnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kHex = "0123456789abcdef";

// The prefix is followed by length random letters and digits, so token(random, "msg_01", 22) is 28
// characters long.
std::string token(Random& random, std::string_view prefix, std::size_t length) {
  std::string out(prefix);
  for (std::size_t i = 0; i < length; ++i) out.push_back(kAlnum[random.below(kAlnum.size())]);
  return out;
}

// Five lowercase hex groups of 8, 4, 4, 4 and 12 digits, joined by dashes, 36 characters in all.
// No version or variant digits are set.
std::string uuid(Random& random) {
  std::string out;
  for (int group : {8, 4, 4, 4, 12}) {
    if (!out.empty()) out.push_back('-');
    for (int i = 0; i < group; ++i) out.push_back(kHex[random.below(16)]);
  }
  return out;
}

// Formats milliseconds since the epoch as UTC text with milliseconds. Example: 90'061'001 gives
// day 1 and 3,661 seconds into it, so the time part is 01:01:01.001. millis must not be negative,
// because the divisions and remainders truncate toward zero.
std::string timestamp(std::int64_t millis) {
  const std::int64_t seconds = millis / 1000;
  const CivilDate date = civil_from_days(seconds / 86400);
  const std::int64_t of_day = seconds % 86400;
  // The format fills 24 characters for a four-digit year, well inside 40.
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", date.year, date.month, date.day,
                static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60),
                static_cast<int>(of_day % 60), static_cast<int>(millis % 1000));
  return text;
}

// Several megabytes of JSON-escaped text that reads like source code and command output, with some
// non-ASCII letters. Tool results and message texts are slices of it.
std::string make_corpus(Random& random) {
  // Some words are multi-byte UTF-8, so slice has to avoid cutting inside them.
  static constexpr std::array<std::string_view, 40> kWords = {
      "const",  "auto",    "return",  "if",      "else",  "for",    "std::string", "value",
      "parser", "buffer",  "file",    "line",    "count", "error",  "result",      "the",
      "and",    "with",    "size_t",  "nullptr", "void",  "struct", "class",       "include",
      "static", "options", "records", "folder",  "path",  "open",   "naïve",       "café",
      "—",      "→",       "✓",       "日本語",  "ok",    "main",   "test",        "build"};
  std::string corpus;
  // 6u << 20 is 6,291,456 bytes. The loop stops only after a whole line passes that size, so the
  // corpus ends slightly longer.
  corpus.reserve(6u << 20);
  // Each pass writes one line: an indent, 1 to 12 words with occasional decorations, then an
  // escaped newline.
  while (corpus.size() < (6u << 20)) {
    const std::uint64_t indent = random.below(4);
    // The corpus holds JSON escapes, here a backslash and t, and never raw control characters, so
    // a slice can go straight into a JSON string.
    for (std::uint64_t i = 0; i < indent; ++i) corpus += random.chance(20) ? "\\t" : "    ";
    const std::uint64_t words = random.between(1, 12);
    for (std::uint64_t i = 0; i < words; ++i) {
      if (i > 0) corpus.push_back(' ');
      corpus += kWords[random.below(kWords.size())];
      if (random.chance(8)) corpus += random.chance(50) ? "(\\\"x\\\")" : ";";
      if (random.chance(2)) corpus += "\\u001b[0m";
      if (random.chance(3)) corpus += std::to_string(random.below(100000));
    }
    // Being escaped, the newline never ends a JSONL line early.
    corpus += "\\n";
  }
  return corpus;
}

// A slice of the corpus that starts and ends on whole characters and never splits an escape.
std::string_view slice(const std::string& corpus, Random& random, std::size_t length) {
  // Capping the length at half the corpus keeps corpus.size() - length positive, so below never
  // gets zero.
  length = std::min(length, corpus.size() / 2);
  std::size_t start = random.below(corpus.size() - length);
  std::size_t end = start + length;
  // UTF-8 continuation bytes have the bit pattern 10xxxxxx.
  const auto continuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(corpus[i]) & 0xC0) == 0x80;
  };
  while (start < end && continuation(start)) ++start;
  if (start > 0 && corpus[start - 1] == '\\') ++start;  // do not begin with the second half of an escape
  while (end < corpus.size() && continuation(end)) ++end;
  // Escapes here are "\x" pairs or "\u001b": step back out of any that the end cuts.
  for (std::size_t back = 1; back <= 6 && back <= end - start; ++back) {
    if (corpus[end - back] == '\\') {
      const std::size_t escape_length = corpus[end - back + 1] == 'u' ? 6 : 2;
      if (back < escape_length) end -= back;
      break;
    }
  }
  // The view points into corpus, so it stays valid only while corpus lives. Writer appends it at
  // once.
  return std::string_view(corpus).substr(start, end - start);
}

// State for writing sessions: the corpus, the generator, the line buffer and a simulated clock.
// Callers clear out between files. In write_synthetic_logs one Writer serves every session, so its
// clock keeps rising from one file to the next.
struct Writer {
  const std::string& corpus;
  Random& random;
  std::string out;
  std::int64_t clock_ms;

  // Each line lands between 0.2 and 90 seconds after the previous one.
  void advance() { clock_ms += static_cast<std::int64_t>(random.between(200, 90'000)); }
  std::string now() { return timestamp(clock_ms); }
  void text(std::size_t length) {
    out += slice(corpus, random, length);
    // Help texts now and then contain the word, so some user lines have to be parsed.
    if (random.chance(3)) out += "\\nusage: tool [options] <file>";
  }
};

constexpr std::array<std::string_view, 4> kClaudeModels = {
    "claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805", "claude-haiku-4-5-20251001",
    "claude-sonnet-4-20250514"};

// Appends lines until w.out reaches target. The check runs only before each prompt and each turn,
// so a session overshoots by up to one turn, which a large tool result can make megabytes long.
// messages grows once per assistant message, not once per written line.
void claude_session(Writer& w, const std::string& cwd, const std::string& session, std::uint64_t target,
                    std::uint64_t& messages) {
  // Fields repeated on every line of the session.
  const std::string common = R"("isSidechain":false,"userType":"external","cwd":")" + cwd +
                             R"(","sessionId":")" + session + R"(","version":"2.0.14","gitBranch":"main")";
  if (w.random.chance(60)) {
    w.out += R"({"type":"summary","summary":"Fix the flaky build and tidy the parser","leafUuid":")" +
             uuid(w.random) + "\"}\n";
  }
  // Starts as JSON null. After each line it becomes that line's quoted id, which chains the
  // parentUuid fields.
  std::string parent = "null";
  const std::string_view model = kClaudeModels[w.random.below(kClaudeModels.size())];
  while (w.out.size() < target) {
    // The user's prompt.
    w.advance();
    std::string id = uuid(w.random);
    w.out += R"({"parentUuid":)" + parent + "," + common +
             R"(,"type":"user","message":{"role":"user","content":")";
    w.text(w.random.between(20, 600));
    w.out += R"("},"uuid":")" + id + R"(","timestamp":")" + w.now() + "\"}\n";
    parent = "\"" + id + "\"";
    // A few assistant turns, each a tool call followed by its (large) result.
    const std::uint64_t turns = w.random.between(1, 6);
    // The size check here can end a prompt with fewer turns than drawn.
    for (std::uint64_t turn = 0; turn < turns && w.out.size() < target; ++turn) {
      w.advance();
      const std::string message_id = token(w.random, "msg_01", 22);
      const std::string tool_id = token(w.random, "toolu_01", 22);
      const std::uint64_t input = w.random.between(1, 12);
      const std::uint64_t cache_write = w.random.between(0, 30'000);
      const std::uint64_t cache_read = w.random.between(10'000, 150'000);
      const std::uint64_t final_output = w.random.between(20, 4'000);
      // An assistant message is written as 2 to 4 lines sharing message_id, with growing text and
      // output counts. Only the last line carries the tool call. Example: with 4 snapshots, 8,000
      // text bytes and final_output 1,000, the texts are 2,000, 4,000, 6,000 and 8,000 long and
      // the outputs 200, 400, 600 and 1,000.
      const std::uint64_t snapshots = w.random.between(2, 4);
      const std::size_t text_length = w.random.spread(100, 8'000);
      ++messages;
      for (std::uint64_t s = 1; s <= snapshots; ++s) {
        id = uuid(w.random);
        const bool last = s == snapshots;
        w.out += R"({"parentUuid":)" + parent + "," + common + R"(,"message":{"id":")" + message_id +
                 R"(","type":"message","role":"assistant","model":")" + std::string(model) +
                 R"(","content":[{"type":"text","text":")";
        w.text(text_length * s / snapshots);
        w.out += "\"}";
        if (last) {
          w.out += R"(,{"type":"tool_use","id":")" + tool_id +
                   R"(","name":"Bash","input":{"command":"make -j8 test","description":"Run the tests"}})";
        }
        w.out += R"(],"stop_reason":)" + std::string(last ? "\"tool_use\"" : "null") +
                 R"(,"stop_sequence":null,"usage":{"input_tokens":)" + std::to_string(input) +
                 R"(,"cache_creation_input_tokens":)" + std::to_string(cache_write) +
                 R"(,"cache_read_input_tokens":)" + std::to_string(cache_read) +
                 R"(,"cache_creation":{"ephemeral_5m_input_tokens":)" + std::to_string(cache_write) +
                 R"(,"ephemeral_1h_input_tokens":0},"output_tokens":)" +
                 std::to_string(last ? final_output : final_output * s / (snapshots + 1)) +
                 R"(,"service_tier":"standard"}},"requestId":")" + token(w.random, "req_011", 21) +
                 R"(","type":"assistant","uuid":")" + id + R"(","timestamp":")" + w.now() + "\"}\n";
        parent = "\"" + id + "\"";
      }
      // The tool's result: most of the bytes of a session.
      w.advance();
      id = uuid(w.random);
      // Usually 300 to 80,000 bytes. One draw in fifty replaces it with 0.5 to 3 million.
      std::uint64_t result_length = w.random.spread(300, 80'000);
      if (w.random.chance(2)) result_length = w.random.between(500'000, 3'000'000);
      w.out += R"({"parentUuid":)" + parent + "," + common +
               R"(,"type":"user","message":{"role":"user","content":[{"tool_use_id":")" + tool_id +
               R"(","type":"tool_result","content":")";
      w.text(result_length);
      w.out += R"(","is_error":false}]},"uuid":")" + id + R"(","timestamp":")" + w.now() +
               R"(","toolUseResult":{"stdout":")";
      // stdout is a separate slice, half the length of the result content.
      w.text(result_length / 2);
      w.out += R"(","stderr":"","interrupted":false,"isImage":false}})"
               "\n";
      parent = "\"" + id + "\"";
      // This line does not update parent, so it stays out of the chain.
      if (w.random.chance(15)) {
        w.out += R"({"type":"file-history-snapshot","messageId":")" + uuid(w.random) +
                 R"(","snapshot":{"messageId":")" + uuid(w.random) +
                 R"(","trackedFileBackups":{"src/main.cpp":{"backupFileName":")" + token(w.random, "", 16) +
                 R"(@v2","version":2,"backupTime":")" + w.now() + R"("}},"timestamp":")" + w.now() +
                 R"("},"isSnapshotUpdate":false})"
                 "\n";
      }
    }
  }
}

constexpr std::array<std::string_view, 3> kOpenClawModels = {"gpt-5", "gpt-5-mini", "claude-sonnet-4-5"};

// Writes a session header line, then rounds of a user prompt, 1 to 5 assistant lines and their
// toolResult lines, all chained by parentId. Each line carries an ISO timestamp, and its message
// carries the clock in milliseconds. messages counts the assistant lines, and totalTokens is input
// plus output plus cacheRead.
void openclaw_session(Writer& w, const std::string& session, std::uint64_t target, std::uint64_t& messages) {
  w.out += R"({"type":"session","version":3,"id":")" + session + R"(","timestamp":")" + w.now() +
           R"(","cwd":"/home/dev/agents"})"
           "\n";
  const std::string_view model = kOpenClawModels[w.random.below(kOpenClawModels.size())];
  std::string parent = "null";
  // Opens a message line with its id, parentId and ISO timestamp, and makes that id the next
  // parent. The caller appends the rest of the line.
  const auto line_start = [&](const std::string& id) {
    w.out += R"({"type":"message","id":")" + id + R"(","parentId":)" + parent + R"(,"timestamp":")" +
             w.now() + "\"";
    parent = "\"" + id + "\"";
  };
  while (w.out.size() < target) {
    w.advance();
    line_start(token(w.random, "", 8));
    w.out += R"(,"message":{"role":"user","content":[{"type":"text","text":")";
    w.text(w.random.between(20, 800));
    w.out += R"("}],"timestamp":)" + std::to_string(w.clock_ms) + "}}\n";
    const std::uint64_t turns = w.random.between(1, 5);
    for (std::uint64_t turn = 0; turn < turns && w.out.size() < target; ++turn) {
      w.advance();
      const std::string call = token(w.random, "call_", 24);
      const std::uint64_t input = w.random.between(500, 60'000);
      const std::uint64_t output = w.random.between(10, 3'000);
      const std::uint64_t cache_read = w.random.between(0, 50'000);
      ++messages;
      line_start(token(w.random, "", 8));
      w.out += R"(,"responseId":")" + token(w.random, "resp_", 40) +
               R"(","message":{"role":"assistant","content":[{"type":"text","text":")";
      w.text(w.random.spread(50, 4'000));
      w.out +=
          R"("},{"type":"toolCall","id":")" + call +
          R"(","name":"exec","arguments":{"command":"ls -la"}}],"api":"openai-responses","provider":"openai","model":")" +
          std::string(model) + R"(","usage":{"input":)" + std::to_string(input) + R"(,"output":)" +
          std::to_string(output) + R"(,"cacheRead":)" + std::to_string(cache_read) +
          R"(,"cacheWrite":0,"totalTokens":)" + std::to_string(input + output + cache_read) +
          R"(},"stopReason":"toolUse","timestamp":)" + std::to_string(w.clock_ms) + "}}\n";
      w.advance();
      line_start(token(w.random, "", 8));
      w.out += R"(,"message":{"role":"toolResult","toolCallId":")" + call +
               R"(","toolName":"exec","content":[{"type":"text","text":")";
      w.text(w.random.spread(300, 100'000));
      w.out += R"("}],"isError":false,"timestamp":)" + std::to_string(w.clock_ms) + "}}\n";
    }
  }
}

// Creates missing folders and truncates any existing file. The counts grow only when the stream
// reports no error after the write; otherwise runtime_error is thrown.
void write_log(const std::filesystem::path& path, const std::string& bytes, SyntheticTree& tree) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  tree.bytes += bytes.size();
  ++tree.files;
}

}  // namespace

SyntheticTree write_synthetic_logs(const std::filesystem::path& profile, std::uint64_t target_bytes,
                                   std::uint64_t seed) {
  Random random(seed);
  const std::string corpus = make_corpus(random);
  SyntheticTree tree;
  Writer w{corpus, random, {}, 1'748'736'000'000};  // 2025-06-01

  // Claude Code: about 85 % of the bytes, spread over projects; a tenth of the sessions are subagent
  // logs one level deeper.
  const std::filesystem::path projects = profile / ".claude" / "projects";
  // Example: 200 MiB is 209,715,200 bytes, and / 100 * 85 gives 178,257,920 for the .claude tree.
  const std::uint64_t claude_target = target_bytes / 100 * 85;
  // One project per 40 MiB, but at least 3: 200 MiB gives 5 projects and 1 GiB gives 25.
  const std::uint64_t project_count = std::max<std::uint64_t>(3, target_bytes / (40u << 20));
  // The loop exits only once the total reaches the share, so it overshoots by part of one session.
  while (tree.bytes < claude_target) {
    const std::uint64_t project = random.below(project_count);
    const std::string name = "project-" + std::to_string(project);
    const std::string session = uuid(random);
    w.out.clear();
    // Up to a day passes between sessions, on top of the per-line gaps.
    w.clock_ms += static_cast<std::int64_t>(random.between(0, 86'400'000));
    claude_session(w, "/home/dev/work/" + name, session, random.spread(10'000, 20'000'000),
                   tree.claude_messages);
    const std::filesystem::path folder = projects / ("-home-dev-work-" + name);
    // One session in ten goes one folder deeper, under the session's own folder.
    write_log(random.chance(10)
                  ? folder / session / "subagents" / ("agent-" + token(random, "", 8) + ".jsonl")
                  : folder / (session + ".jsonl"),
              w.out, tree);
  }
  // OpenClaw: the rest, over a few agents.
  static constexpr std::array<std::string_view, 4> kAgents = {"main", "coder", "ops", "research"};
  const std::filesystem::path agents = profile / ".openclaw" / "agents";
  // If the .claude sessions already reached target_bytes, no .openclaw file is written.
  while (tree.bytes < target_bytes) {
    const std::string session = uuid(random);
    w.out.clear();
    // The clock carries on from the last .claude session, with no extra gap added.
    openclaw_session(w, session, random.spread(20'000, 10'000'000), tree.openclaw_messages);
    write_log(agents / kAgents[random.below(kAgents.size())] / "sessions" / (session + ".jsonl"), w.out,
              tree);
  }
  return tree;
}

// Builds one session in memory with its own seed. The clock starts at a random point within 60
// days.
SyntheticSession synthetic_claude_session(const std::string& cwd, std::uint64_t target_bytes,
                                          std::uint64_t seed) {
  // One corpus for every session: making it costs far more than a session of a megabyte.
  static const std::string corpus = [] {
    Random random(1);
    return make_corpus(random);
  }();
  Random random(seed);
  Writer w{corpus, random, {}, 1'748'736'000'000};  // 2025-06-01
  w.clock_ms += static_cast<std::int64_t>(random.below(60ull * 86'400'000));
  SyntheticSession session;
  claude_session(w, cwd, uuid(random), target_bytes, session.messages);
  session.bytes = std::move(w.out);
  return session;
}

}  // namespace mb::bench

namespace mb::bench {

namespace {

constexpr std::int64_t kDenseStartMs = 1'748'736'000'000;  // 2025-06-01
constexpr std::int64_t kDenseSpanMs = 60ll * 86'400'000;

// Writes messages assistant lines with fixed short text. About one in ten is preceded by a short
// user line, and one in ten uses kClaudeModels[2] instead of the session's model. clock_ms is a
// copy, so each session keeps its own clock.
void dense_claude_session(Random& random, std::string& out, const std::string& cwd, std::uint64_t messages,
                          std::int64_t clock_ms) {
  const std::string session = uuid(random);
  const std::string common = R"("isSidechain":false,"userType":"external","cwd":")" + cwd +
                             R"(","sessionId":")" + session + R"(","version":"2.0.14","gitBranch":"main")";
  const std::string_view model = kClaudeModels[random.below(kClaudeModels.size())];
  std::string parent = "null";
  for (std::uint64_t m = 0; m < messages; ++m) {
    clock_ms += static_cast<std::int64_t>(random.between(2'000, 120'000));
    std::string id = uuid(random);
    if (random.chance(10)) {
      out += R"({"parentUuid":)" + parent + "," + common +
             R"(,"type":"user","message":{"role":"user","content":"go on"},"uuid":")" + id +
             R"(","timestamp":")" + timestamp(clock_ms) + "\"}\n";
      parent = "\"" + id + "\"";
      // The assistant line gets a fresh id, so it does not reuse the user line's.
      id = uuid(random);
    }
    const std::string_view used = random.chance(10) ? kClaudeModels[2] : model;
    const std::uint64_t cache_write = random.between(0, 30'000);
    out += R"({"parentUuid":)" + parent + "," + common + R"(,"message":{"id":")" +
           token(random, "msg_01", 22) + R"(","type":"message","role":"assistant","model":")" +
           std::string(used) +
           R"(","content":[{"type":"text","text":"Done."}],"stop_reason":"end_turn","stop_sequence":null,)"
           R"("usage":{"input_tokens":)" +
           std::to_string(random.between(1, 12)) + R"(,"cache_creation_input_tokens":)" +
           std::to_string(cache_write) + R"(,"cache_read_input_tokens":)" +
           std::to_string(random.between(10'000, 150'000)) +
           R"(,"cache_creation":{"ephemeral_5m_input_tokens":)" + std::to_string(cache_write) +
           R"(,"ephemeral_1h_input_tokens":0},"output_tokens":)" + std::to_string(random.between(20, 4'000)) +
           R"(,"service_tier":"standard"}},"type":"assistant","uuid":")" + id + R"(","timestamp":")" +
           timestamp(clock_ms) + "\"}\n";
    parent = "\"" + id + "\"";
  }
}

// One header line, then messages assistant lines chained by parentId, each ending its turn with no
// tool call.
void dense_openclaw_session(Random& random, std::string& out, std::uint64_t messages, std::int64_t clock_ms) {
  out += R"({"type":"session","version":3,"id":")" + uuid(random) + R"(","timestamp":")" +
         timestamp(clock_ms) +
         R"(","cwd":"/home/dev/agents"})"
         "\n";
  const std::string_view model = kOpenClawModels[random.below(kOpenClawModels.size())];
  std::string parent = "null";
  for (std::uint64_t m = 0; m < messages; ++m) {
    clock_ms += static_cast<std::int64_t>(random.between(2'000, 120'000));
    const std::string id = token(random, "", 8);
    const std::uint64_t input = random.between(500, 60'000);
    const std::uint64_t output = random.between(10, 3'000);
    const std::uint64_t cache_read = random.between(0, 50'000);
    out += R"({"type":"message","id":")" + id + R"(","parentId":)" + parent + R"(,"timestamp":")" +
           timestamp(clock_ms) + R"(","responseId":")" + token(random, "resp_", 40) +
           R"(","message":{"role":"assistant","content":[{"type":"text","text":"Done."}],)"
           R"("api":"openai-responses","provider":"openai","model":")" +
           std::string(model) + R"(","usage":{"input":)" + std::to_string(input) + R"(,"output":)" +
           std::to_string(output) + R"(,"cacheRead":)" + std::to_string(cache_read) +
           R"(,"cacheWrite":0,"totalTokens":)" + std::to_string(input + output + cache_read) +
           R"(},"stopReason":"stop","timestamp":)" + std::to_string(clock_ms) + "}}\n";
    parent = "\"" + id + "\"";
  }
}

}  // namespace

// files is clamped to between 1 and max(messages, 1), so no file is left without messages while
// messages are available.
SyntheticTree write_dense_synthetic_logs(const std::filesystem::path& profile, std::uint64_t messages,
                                         std::uint64_t files, std::uint64_t seed) {
  Random random(seed);
  SyntheticTree tree;
  files = std::clamp<std::uint64_t>(files, 1, std::max<std::uint64_t>(messages, 1));
  // Example: 1,000,000 messages over 3,000 files gives 333 per file, and the last file takes
  // 1,000,000 - 333 * 2,999 = 1,333. With messages = 0 this is 1, and the single file gets a count
  // of 0 and is written empty.
  const std::uint64_t per_file = std::max<std::uint64_t>(messages / files, 1);
  // 3,000 files give 30 projects, and fewer than 400 files give 3.
  const std::uint64_t project_count = std::max<std::uint64_t>(3, files / 100);
  static constexpr std::array<std::string_view, 4> kAgents = {"main", "coder", "ops", "research"};
  std::string out;
  for (std::uint64_t f = 0; f < files; ++f) {
    // The last file takes what the division leaves over.
    const std::uint64_t count = f + 1 == files ? messages - per_file * (files - 1) : per_file;
    // Each file starts at its own random point in the span, so sessions overlap in time, unlike
    // the realistic writer's rising clock.
    const std::int64_t start = kDenseStartMs + static_cast<std::int64_t>(random.below(kDenseSpanMs));
    out.clear();
    // Files 9, 19, 29 and so on go to the .openclaw tree: 300 of 3,000.
    if (f % 10 != 9) {
      const std::string name = "project-" + std::to_string(random.below(project_count));
      dense_claude_session(random, out, "/home/dev/work/" + name, count, start);
      write_log(profile / ".claude" / "projects" / ("-home-dev-work-" + name) / (uuid(random) + ".jsonl"),
                out, tree);
      tree.claude_messages += count;
    } else {
      dense_openclaw_session(random, out, count, start);
      write_log(profile / ".openclaw" / "agents" / kAgents[random.below(kAgents.size())] / "sessions" /
                    (uuid(random) + ".jsonl"),
                out, tree);
      tree.openclaw_messages += count;
    }
  }
  return tree;
}

}  // namespace mb::bench
