/*
 * Tests that the Claude Code and OpenClaw log parsers turn JSONL session files under a temporary
 * profile into UsageRecords. Each test writes files with write_file, runs the parser, renders the
 * records as text with describe and compares them with strings built by rec. parse_all_ways runs
 * every parse under several thread counts and chunk sizes, and every run must give the same
 * records in the same order. LinesCase tables give each line rule a fresh TempProfile.
 * reference_parse reads files whole and line by line with one id table, and a random tree checks
 * the parallel parser against it.
 */
#include "ledger/log_parser.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/json_reader.h"
#include "json/utf8.h"
#include "ledger/log_files.h"
#include "ledger/log_line.h"
#include "support/log_fixture.h"

namespace mb {
namespace {

using test::listing;
using test::TempProfile;
using test::write_file;

// rec uses this as its default seconds, and cc lines carry the same instant, so most expected
// strings need no explicit time.
constexpr std::int64_t kNoon = 1'714'564'800;  // 2024-05-01T12:00:00Z

// One record as text: model|project|source|seconds[.nanos]|offset|input output cache_write
// cache_write_1h cache_read.
std::string describe(const UsageRecord& r) {
  // Fields are written in the same order that rec builds, so a parsed record and an expected
  // string can be compared as plain text.
  std::ostringstream out;
  out << r.model.view() << '|' << r.project.view() << '|' << source_id(r.source) << '|'
      << r.timestamp.instant.seconds;
  // Nanos appear only when non-zero, written as a plain integer: 250000000 nanos gives
  // ".250000000". Whole-second records therefore match rec, which never writes a fraction.
  if (r.timestamp.instant.nanos != 0) out << '.' << r.timestamp.instant.nanos;
  out << '|' << r.timestamp.offset_seconds << '|' << r.input << ' ' << r.output << ' ' << r.cache_write << ' '
      << r.cache_write_1h << ' ' << r.cache_read;
  return out.str();
}

// Keeps the parser's order, so comparisons of these vectors check the order of records as well as
// their content.
std::vector<std::string> describe(const std::vector<UsageRecord>& records) {
  std::vector<std::string> out;
  for (const UsageRecord& r : records) out.push_back(describe(r));
  return out;
}

// Every way of running a parse must give the same records: one thread or many, the file read whole or
// in tiny pieces (which drives every path of the chunked reader through lines that cross chunks).
const std::vector<ParseOptions> kVariants = {{1, 1},  {1, 2},    {4, 5},
                                             {2, 17}, {3, 4096}, {8, std::size_t{1} << 20}};
// For trees of megabytes, where reading byte by byte would take long.
const std::vector<ParseOptions> kLargeTreeVariants = {
    {8, 64}, {3, 1000}, {8, 4096}, {2, std::size_t{1} << 16}};

// Takes the run with one thread and 1 MiB chunks as the baseline. Every variant must then equal it
// element by element, so thread count and chunk size may change neither which records appear nor
// their order. The trace names the options of a failing variant.
template <class Parse>
std::vector<UsageRecord> parse_all_ways(Parse parse, const TempProfile& profile, const TimeZone& zone,
                                        const std::vector<ParseOptions>& variants) {
  // Options are given as {threads, chunk_bytes}, the two fields the failure message prints.
  const std::vector<UsageRecord> first =
      parse(profile.folders(), zone, ParseOptions{1, std::size_t{1} << 20});
  for (const ParseOptions& options : variants) {
    // Comparing described text rather than records shows a readable diff when one variant differs.
    EXPECT_EQ(describe(parse(profile.folders(), zone, options)), describe(first))
        << "threads " << options.threads << ", chunk " << options.chunk_bytes;
  }
  return first;
}

// Parses the Claude Code root in UTC, checks it against every variant in the given list and
// returns the baseline as text.
std::vector<std::string> claude(const TempProfile& profile,
                                const std::vector<ParseOptions>& variants = kVariants) {
  return describe(parse_all_ways([](const Folders& f, const TimeZone& z,
                                    const ParseOptions& o) { return parse_claude_code_logs(f, z, o); },
                                 profile, TimeZone::utc(), variants));
}

// Same as claude for the OpenClaw root, always using kVariants.
std::vector<std::string> openclaw(const TempProfile& profile) {
  return describe(parse_all_ways(
      [](const Folders& f, const TimeZone& z, const ParseOptions& o) { return parse_openclaw_logs(f, z, o); },
      profile, TimeZone::utc(), kVariants));
}

// Builds an expected line in describe's format with the offset fixed at 0 and no fraction, so it
// only matches whole-second records parsed in UTC. counts is the space-separated "input output
// cache_write cache_write_1h cache_read".
std::string rec(std::string_view model, std::string_view project, std::string_view counts,
                std::int64_t seconds = kNoon, std::string_view source = "claude_code") {
  return std::string(model) + "|" + std::string(project) + "|" + std::string(source) + "|" +
         std::to_string(seconds) + "|0|" + std::string(counts);
}

// A Claude Code assistant line. Members in `line_extra` come last and so override earlier ones.
std::string cc(std::string_view id, std::string_view usage, std::string_view line_extra = "") {
  // The fixed cwd makes the project "shop" and the fixed model is "claude-x". usage is pasted in
  // as raw JSON text, so callers pass an object literal or deliberately bad JSON.
  return R"({"type":"assistant","timestamp":"2024-05-01T12:00:00Z","cwd":"/home/u/shop","message":{"id":")" +
         std::string(id) + R"(","model":"claude-x","role":"assistant","usage":)" + std::string(usage) + "}" +
         std::string(line_extra) + "}\n";
}

// One table row: a label for SCOPED_TRACE, the exact file content, and the expected described
// records in parse order.
struct LinesCase {
  const char* name;
  std::string content;
  std::vector<std::string> records;
};

TEST(ClaudeCodeLogs, LineRules) {
  // Sum 15, the count most cases reuse for a plain record.
  const std::string u10_5 = R"({"input_tokens":10,"output_tokens":5})";
  // The string holds a NUL byte inside a JSON text. It is built later with an explicit length
  // (sizeof minus the terminator), because constructing from a plain char pointer would stop at
  // the NUL.
  constexpr char kNulLine[] = "{\"usage\":{\"input_tokens\":1},\"x\":\"\0\"}\n";
  // 10,000 brackets on each side. The line must fail to parse without affecting the next line.
  const std::string deep =
      std::string(10'000, '[') + R"({"usage":{"input_tokens":1}})" + std::string(10'000, ']');
  // Rules shown by the cases: a repeated id gives one record, and the line with the largest token
  // sum wins, with ties keeping the first. Only the counts change; time, cwd and model stay from
  // the first line. A line with a bad timestamp still claims its id, so later lines with it never
  // yield. Zero-sum lines count as no usage. Missing cwd falls back to the folder name, and a
  // missing model becomes "unknown".
  const std::vector<LinesCase> cases = {
      {"the basic line, cwd with a trailing backslash",
       R"({"timestamp":"2024-05-01T12:00:00Z","cwd":"E:\\work\\shop\\","message":{"id":"m1","model":"claude-x","usage":{"input_tokens":10,"output_tokens":5}}})"
       "\n",
       {rec("claude-x", "shop", "10 5 0 0 0")}},
      {"same id later in the file",
       cc("m1", u10_5) + cc("m1", u10_5),
       {rec("claude-x", "shop", "10 5 0 0 0")}},
      {"different ids",
       cc("m1", u10_5) + cc("m2", u10_5),
       {rec("claude-x", "shop", "10 5 0 0 0"), rec("claude-x", "shop", "10 5 0 0 0")}},
      {"fraction falls back to the alternate",
       cc("m1", R"({"input_tokens":5.0,"input":7})"),
       {rec("claude-x", "shop", "7 0 0 0 0")}},
      {"fraction without alternate is 0",
       cc("m1", R"({"input_tokens":5.0,"output_tokens":1})"),
       {rec("claude-x", "shop", "0 1 0 0 0")}},
      {"all counts",
       cc("m1",
          R"({"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":300,"cache_read_input_tokens":4,"cache_creation":{"ephemeral_1h_input_tokens":100,"ephemeral_5m_input_tokens":200}})"),
       {rec("claude-x", "shop", "1 2 300 100 4")}},
      {"alternate keys",
       cc("m1", R"({"input":1,"output":2,"cacheWrite":3,"cacheRead":4})"),
       {rec("claude-x", "shop", "1 2 3 0 4")}},
      {"only the one-hour part is not a sum",
       cc("m1", R"({"input_tokens":0,"cache_creation":{"ephemeral_1h_input_tokens":100}})"),
       {}},
      {"sum of 5 and -5 is zero", cc("m1", R"({"input_tokens":5,"output_tokens":-5})"), {}},
      {"negative counts are kept",
       cc("m1", R"({"input_tokens":-5,"output_tokens":2})"),
       {rec("claude-x", "shop", "-5 2 0 0 0")}},
      {"a bad timestamp still claims the id",
       cc("m1", u10_5, R"(,"timestamp":"yesterday")") + cc("m1", u10_5) + cc("m2", u10_5),
       {rec("claude-x", "shop", "10 5 0 0 0")}},
      {"no timestamp, a number timestamp",
       cc("m1", u10_5, R"(,"timestamp":null)") + cc("m2", u10_5, R"(,"timestamp":5)"),
       {}},
      {"timestamp with offset and fraction",
       cc("m1", u10_5, R"(,"timestamp":"2024-05-01T14:00:00.25+02:00")"),
       {"claude-x|shop|claude_code|1714564800.250000000|0|10 5 0 0 0"}},
      {"project from the folder without cwd",
       cc("m1", u10_5, R"(,"cwd":null)") + cc("m2", u10_5, R"(,"cwd":7)"),
       {rec("claude-x", "folder", "10 5 0 0 0"), rec("claude-x", "folder", "10 5 0 0 0")}},
      {"cwd forms",
       cc("m1", u10_5, R"(,"cwd":"///")") + cc("m2", u10_5, R"(,"cwd":"")") +
           cc("m3", u10_5, R"(,"cwd":"C:\\x/y\\/")") + cc("m4", u10_5, R"(,"cwd":"plain")"),
       {rec("claude-x", "folder", "10 5 0 0 0"), rec("claude-x", "folder", "10 5 0 0 0"),
        rec("claude-x", "y", "10 5 0 0 0"), rec("claude-x", "plain", "10 5 0 0 0")}},
      {"model forms",
       R"({"timestamp":"2024-05-01T12:00:00Z","model":"line-model","message":{"id":"a","model":"","usage":{"input_tokens":1}}})"
       "\n"
       R"({"timestamp":"2024-05-01T12:00:00Z","model":"line-model","message":{"id":"b","model":5,"usage":{"input_tokens":1}}})"
       "\n"
       R"({"timestamp":"2024-05-01T12:00:00Z","message":{"id":"c","usage":{"input_tokens":1}}})"
       "\n",
       {rec("", "folder", "1 0 0 0 0"), rec("line-model", "folder", "1 0 0 0 0"),
        rec("unknown", "folder", "1 0 0 0 0")}},
      {"usage on the line itself takes no part in de-duplication",
       R"({"timestamp":"2024-05-01T12:00:00Z","usage":{"input_tokens":3},"model":"m"})"
       "\n"
       R"({"timestamp":"2024-05-01T12:00:00Z","usage":{"input_tokens":3},"model":"m"})"
       "\n",
       {rec("m", "folder", "3 0 0 0 0"), rec("m", "folder", "3 0 0 0 0")}},
      {"a usage that is not an object counts as absent",
       R"({"timestamp":"2024-05-01T12:00:00Z","usage":{"input_tokens":3},"message":{"id":"x","usage":[1]}})"
       "\n"
       R"({"timestamp":"2024-05-01T12:00:00Z","usage":"lots","message":{"id":"y"}})"
       "\n",
       {rec("unknown", "folder", "3 0 0 0 0")}},
      {"ids that are not non-empty texts",
       cc("", u10_5) + cc("", u10_5) +
           R"({"timestamp":"2024-05-01T12:00:00Z","message":{"id":7,"usage":{"input_tokens":1}}})"
           "\n"
           R"({"timestamp":"2024-05-01T12:00:00Z","message":{"id":7,"usage":{"input_tokens":1}}})"
           "\n",
       {rec("claude-x", "shop", "10 5 0 0 0"), rec("claude-x", "shop", "10 5 0 0 0"),
        rec("unknown", "folder", "1 0 0 0 0"), rec("unknown", "folder", "1 0 0 0 0")}},
      {"duplicate keys: the last wins",
       R"({"timestamp":"bad","timestamp":"2024-05-01T12:00:00Z","message":{"id":"a","id":"b","usage":{"input_tokens":1},"usage":{"input_tokens":2,"input_tokens":3}}})"
       "\n" +
           cc("b", R"({"input_tokens":1})"),
       {rec("unknown", "folder", "3 0 0 0 0")}},
      {"escaped keys are unescaped",
       R"({"timestamp":"2024-05-01T12:00:00Z","message":{"us\u0061ge":{"input_tokens":4}}})"
       "\n"
       R"({"timestamp":"2024-05-01T12:00:00Z","message":{"\u0075\u0073\u0061\u0067\u0065":{"\u0069nput_tokens":5}}})"
       "\n",
       {rec("unknown", "folder", "4 0 0 0 0"), rec("unknown", "folder", "5 0 0 0 0")}},
      {"streamed snapshots: one record with the largest count",
       cc("s", R"({"input_tokens":100,"cache_read_input_tokens":50,"output_tokens":1})") +
           cc("s", R"({"input_tokens":100,"cache_read_input_tokens":50,"output_tokens":40})",
              R"(,"timestamp":"2024-05-01T12:00:09Z","cwd":"/elsewhere")") +
           cc("s", R"({"input_tokens":100,"cache_read_input_tokens":50,"output_tokens":12})"),
       {rec("claude-x", "shop", "100 40 0 0 50")}},
      {"snapshots: a tie keeps the first",
       cc("s", R"({"input_tokens":10,"output_tokens":5})") +
           cc("s", R"({"input_tokens":5,"output_tokens":10})"),
       {rec("claude-x", "shop", "10 5 0 0 0")}},
      {"snapshots: negative sums and a later line with a bad timestamp",
       cc("s", R"({"input_tokens":-10,"output_tokens":5})") +
           cc("s", R"({"input_tokens":1,"output_tokens":2})", R"(,"timestamp":"never")"),
       {rec("claude-x", "shop", "1 2 0 0 0")}},
      {"snapshots: the sum wraps around",
       cc("s", R"({"input_tokens":9223372036854775807,"output_tokens":1})") +
           cc("s", R"({"input_tokens":1,"output_tokens":1})"),
       {rec("claude-x", "shop", "1 1 0 0 0")}},
      {"snapshots: zero-sum lines take no part",
       cc("s", u10_5) + cc("s", R"({"input_tokens":0})"),
       {rec("claude-x", "shop", "10 5 0 0 0")}},
      {"snapshots: an id whose first line had a bad timestamp never yields",
       cc("s", R"({"output_tokens":1})", R"(,"timestamp":"x")") + cc("s", R"({"output_tokens":9})"),
       {}},
      {"lines that are not one JSON object",
       "[\"usage\"]\n" + cc("a", u10_5, "} trailing") + "\"usage\"\n" + cc("b", u10_5).substr(0, 40) + "\n" +
           "  " + cc("c", u10_5, "").substr(0, cc("c", u10_5).size() - 1) + "  \t\n",
       {rec("claude-x", "shop", "10 5 0 0 0")}},
      {"CRLF, blank lines, a last line without a line feed",
       "\r\n\n   \n\t\r\n" + cc("a", u10_5).insert(cc("a", u10_5).size() - 1, "\r") + "\r\n" +
           cc("b", u10_5).substr(0, cc("b", u10_5).size() - 1),
       {rec("claude-x", "shop", "10 5 0 0 0"), rec("claude-x", "shop", "10 5 0 0 0")}},
      {"a NUL byte spoils only its line",
       std::string(kNulLine, sizeof kNulLine - 1) + cc("a", u10_5) + std::string(5, '\0') + "\n",
       {rec("claude-x", "shop", "10 5 0 0 0")}},
      {"deep nesting spoils only its line",
       deep + "\n" + cc("a", u10_5),
       {rec("claude-x", "shop", "10 5 0 0 0")}},
      {"usage named in the first bytes of the file",
       R"({"usage":{"input_tokens":6},"timestamp":"2024-05-01T12:00:00Z"})"
       "\n",
       {rec("unknown", "folder", "6 0 0 0 0")}},
      {"the word in a text is not a key",
       R"({"timestamp":"2024-05-01T12:00:00Z","message":{"content":"usage: {\"input_tokens\":5}"}})"
       "\n",
       {}},
  };
  // Each case gets a fresh profile so ids claimed by one case cannot affect another.
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempProfile profile;
    // The file sits in a folder named "folder", which is the project expected whenever cwd gives
    // none.
    write_file(profile.claude() / "folder" / "s.jsonl", c.content);
    EXPECT_EQ(claude(profile), c.records);
  }
}

// Only JSON integers that fit in int64 count. A fraction, an exponent, an out-of-range value or a
// non-number falls back to the alternate key, and without one it gives 0. For example, 5.0 with
// "input":7 gives 7, while 1E2 alone gives 0. A usage value that is not an object gives default
// TokenCounts.
TEST(ReadTokenCounts, IntegerRule) {
  struct Case {
    const char* usage;
    TokenCounts counts;
  };
  // TokenCounts order is input, output, cache_write, cache_write_1h, cache_read, the same order
  // describe prints. The ephemeral one-hour count goes only to the fourth field and only when
  // cache_creation is an object.
  const Case cases[] = {
      {R"({"input_tokens":5})", {5, 0, 0, 0, 0}},
      {R"({"input_tokens":5.0,"input":7})", {7, 0, 0, 0, 0}},
      {R"({"input_tokens":1e2,"input":7})", {7, 0, 0, 0, 0}},
      {R"({"input_tokens":1E2})", {0, 0, 0, 0, 0}},
      {R"({"input_tokens":-0})", {0, 0, 0, 0, 0}},
      {R"({"input_tokens":-3})", {-3, 0, 0, 0, 0}},
      {R"({"input_tokens":9223372036854775807})", {INT64_MAX, 0, 0, 0, 0}},
      {R"({"input_tokens":-9223372036854775808})", {INT64_MIN, 0, 0, 0, 0}},
      {R"({"input_tokens":9223372036854775808,"input":1})", {1, 0, 0, 0, 0}},
      {R"({"input_tokens":18446744073709551616,"input":2})", {2, 0, 0, 0, 0}},
      {R"({"input_tokens":-9223372036854775809,"input":3})", {3, 0, 0, 0, 0}},
      {R"({"input_tokens":123456789012345678901234567890,"input":4})", {4, 0, 0, 0, 0}},
      {R"({"input_tokens":"5","input":true})", {0, 0, 0, 0, 0}},
      {R"({"input_tokens":null,"input":[1]})", {0, 0, 0, 0, 0}},
      {R"({"output_tokens":2,"output":9,"cache_creation_input_tokens":3,"cacheWrite":9})", {0, 2, 3, 0, 0}},
      {R"({"cache_read_input_tokens":1.5,"cacheRead":6})", {0, 0, 0, 0, 6}},
      {R"({"cache_creation":{"ephemeral_1h_input_tokens":8}})", {0, 0, 0, 8, 0}},
      {R"({"cache_creation":{"ephemeral_1h_input_tokens":8.0}})", {0, 0, 0, 0, 0}},
      {R"({"cache_creation":[8],"ephemeral_1h_input_tokens":8})", {0, 0, 0, 0, 0}},
      {R"({"input_tokens":1,"input_tokens":2.0,"input":3})", {3, 0, 0, 0, 0}},  // the last key decides
      {R"([1,2])", {}},
      {R"(12)", {}},
  };
  // One parser serves every case. Each element points into the parser's buffer, so it is read
  // before the next parse reuses that buffer.
  simdjson::dom::parser parser;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usage);
    simdjson::dom::element usage;
    // ASSERT stops a case whose fixture is not valid JSON, rather than testing read_token_counts
    // on an empty element.
    ASSERT_EQ(json::parse(parser, c.usage).get(usage), simdjson::SUCCESS);
    EXPECT_EQ(read_token_counts(usage), c.counts);
  }
}

// OpenClaw lines are written under openclaw()/bot/sessions, so the expected project is
// "openclaw/bot". Counts come from the "input"/"output" keys inside message.usage.
TEST(OpenClawLogs, LineRules) {
  const std::string u = R"("usage":{"input":3,"output":4})";
  const std::string ts = R"("timestamp":"2024-05-01T12:00:00Z")";
  // Expected record for the default model gpt-x at the noon instant with source openclaw.
  const auto oc = [](std::string_view project, std::string_view counts) {
    return rec("gpt-x", project, counts, kNoon, "openclaw");
  };
  // Rules shown by the cases: a text role decides whether a line is from the assistant, and type
  // is used only when role is not a text. Usage counts only inside message. responseId stands in
  // for a message id that is not a text, but an empty text id turns de-duplication off. Model
  // falls back to modelId, then to "unknown". A text timestamp on the line decides, even a bad
  // one, and otherwise the message's text timestamp is used. In the timestamp case only the second
  // and third lines yield.
  const std::vector<LinesCase> cases = {
      {"an assistant message",
       "{" + ts + R"(,"type":"message","message":{"role":"assistant","id":"r1","model":"gpt-x",)" + u +
           "}}\n",
       {oc("openclaw/bot", "3 4 0 0 0")}},
      {"role user beats type assistant",
       "{" + ts + R"(,"type":"assistant","message":{"role":"user","model":"gpt-x",)" + u + "}}\n",
       {}},
      {"type stands in when the message has no text role",
       "{" + ts + R"(,"type":"assistant","message":{"model":"gpt-x",)" + u + "}}\n{" + ts +
           R"(,"type":"assistant","message":{"role":1,"model":"gpt-x",)" + u + "}}\n",
       {oc("openclaw/bot", "3 4 0 0 0"), oc("openclaw/bot", "3 4 0 0 0")}},
      {"no message, or usage outside it",
       "{" + ts + R"(,"type":"assistant",)" + u + "}\n{" + ts +
           R"(,"type":"assistant","message":{"model":"gpt-x"},)" + u + "}\n",
       {}},
      {"responseId de-duplicates when the message has no text id",
       "{" + ts + R"(,"responseId":"q","message":{"role":"assistant","model":"gpt-x",)" + u + "}}\n{" + ts +
           R"(,"responseId":"q","message":{"role":"assistant","id":5,"model":"gpt-x",)" + u + "}}\n",
       {oc("openclaw/bot", "3 4 0 0 0")}},
      {"an empty message id disables de-duplication",
       "{" + ts + R"(,"responseId":"q","message":{"role":"assistant","id":"","model":"gpt-x",)" + u +
           "}}\n{" + ts + R"(,"responseId":"q","message":{"role":"assistant","id":"","model":"gpt-x",)" + u +
           "}}\n",
       {oc("openclaw/bot", "3 4 0 0 0"), oc("openclaw/bot", "3 4 0 0 0")}},
      {"modelId, then unknown",
       "{" + ts + R"(,"modelId":"mid","message":{"role":"assistant",)" + u + "}}\n{" + ts +
           R"(,"message":{"role":"assistant","model":null,)" + u + "}}\n",
       {rec("mid", "openclaw/bot", "3 4 0 0 0", kNoon, "openclaw"),
        rec("unknown", "openclaw/bot", "3 4 0 0 0", kNoon, "openclaw")}},
      {"the line's own timestamp decides when it is a text",
       R"({"timestamp":"garbage","message":{"role":"assistant","model":"gpt-x","timestamp":"2024-05-01T12:00:00Z",)" +
           u + "}}\n" +
           R"({"timestamp":17,"message":{"role":"assistant","model":"gpt-x","timestamp":"2024-05-01T12:00:00Z",)" +
           u + "}}\n" +
           R"({"message":{"role":"assistant","model":"gpt-x","timestamp":"2024-05-01T12:00:00Z",)" + u +
           "}}\n" + R"({"message":{"role":"assistant","model":"gpt-x","timestamp":1714564800,)" + u + "}}\n",
       {oc("openclaw/bot", "3 4 0 0 0"), oc("openclaw/bot", "3 4 0 0 0")}},
      {"streamed snapshots",
       "{" + ts +
           R"(,"message":{"role":"assistant","id":"s","model":"gpt-x","usage":{"input":3,"output":1}}})"
           "\n{" +
           ts +
           R"(,"message":{"role":"assistant","id":"s","model":"other","usage":{"input":3,"output":8}}})"
           "\n",
       {oc("openclaw/bot", "3 8 0 0 0")}},
  };
  // Fresh profile per case so ids never carry over between cases.
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempProfile profile;
    write_file(profile.openclaw() / "bot" / "sessions" / "s.jsonl", c.content);
    EXPECT_EQ(openclaw(profile), c.records);
  }
}

// A valid Claude Code line with id m1 and counts 10/5 in project "shop", shared by several tests.
const std::string kLine = cc("m1", R"({"input_tokens":10,"output_tokens":5})");

// With no roots, an empty profile, or roots that are plain files, both parsers must return nothing
// rather than fail.
TEST(LogParsers, NothingWithoutProfileOrRoots) {
  const TempProfile profile;
  // Both optional roots absent.
  const Folders none{std::nullopt, std::nullopt};
  EXPECT_TRUE(parse_claude_code_logs(none, TimeZone::utc()).empty());
  EXPECT_TRUE(parse_openclaw_logs(none, TimeZone::utc()).empty());
  EXPECT_TRUE(parse_claude_code_logs(profile.folders(), TimeZone::utc()).empty());
  EXPECT_TRUE(parse_openclaw_logs(profile.folders(), TimeZone::utc()).empty());
  // A root that is a file holds nothing either.
  write_file(profile.claude(), kLine);
  write_file(profile.openclaw(), kLine);
  EXPECT_TRUE(parse_claude_code_logs(profile.folders(), TimeZone::utc()).empty());
  EXPECT_TRUE(parse_openclaw_logs(profile.folders(), TimeZone::utc()).empty());
}

// Only names ending exactly in lowercase ".jsonl" with a non-empty stem are read, at any depth.
// The project is the first path part below the root, so a loose file gives its own name. A folder
// name with invalid UTF-8 is replaced by U+FFFD, a folder named like a log is descended into, and
// a link to a ".txt" file with a log name is read. A FIFO yields nothing.
TEST(ClaudeCodeLogs, WhichFilesAreReadAndTheirProjects) {
  const TempProfile profile;
  const auto root = profile.claude();
  // cwd null makes the folder the project, and each file gets its own id so no record merges with
  // another.
  const auto line = [](std::string_view id) { return cc(id, R"({"input_tokens":1})", R"(,"cwd":null)"); };
  for (const char* ignored : {"notes.JSONL", ".jsonl", "x.jsonl.bak", "x.jsonl2", "x.json"}) {
    write_file(root / "p" / ignored, line(ignored));
  }
  write_file(root / "p" / "a.b.jsonl", line("read-1"));
  write_file(root / "p" / "deeper" / "still" / "s.jsonl", line("read-2"));
  write_file(root / "loose.jsonl", line("read-3"));
  write_file(root / "\xff-bytes" / "s.jsonl", line("read-4"));
  write_file(root / "q" / "folder.jsonl" / "inner.jsonl", line("read-5"));  // a folder named like a log
  write_file(profile.path() / "elsewhere" / "target.txt", line("read-6"));
  std::filesystem::create_symlink(profile.path() / "elsewhere" / "target.txt", root / "q" / "link.jsonl");
  // A FIFO with no writer blocks an open for reading, so if the parser opened it this test would
  // hang.
  ASSERT_EQ(::mkfifo((root / "q" / "pipe.jsonl").c_str(), 0600), 0);  // must not block the parse

  std::vector<std::string> got = claude(profile);
  // Sorted because which file comes first depends on directory listing order.
  std::sort(got.begin(), got.end());
  std::vector<std::string> expected = {
      rec("claude-x", "p", "1 0 0 0 0"),           rec("claude-x", "p", "1 0 0 0 0"),
      rec("claude-x", "loose.jsonl", "1 0 0 0 0"), rec("claude-x", "\xEF\xBF\xBD-bytes", "1 0 0 0 0"),
      rec("claude-x", "q", "1 0 0 0 0"),           rec("claude-x", "q", "1 0 0 0 0"),
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

// A single invalid UTF-8 sequence drops every record of its file, including kLine and lines before
// the bad bytes. The "ok" file, with id "other" and count 2, still yields. The cases place the bad
// bytes at the start, mid-line, cut off at the end, inside a key, and after 100,000 bytes, past
// the early chunks.
TEST(ClaudeCodeLogs, InvalidUtf8AnywhereVoidsTheWholeFile) {
  const std::string good = cc("g", R"({"input_tokens":1})");
  const std::string cases[] = {
      "\xff\n" + kLine,
      kLine + "{\"text\":\"bad \xc3\x28 byte\"}\n" + good,
      kLine + good + "\xe2\x82",  // cut off at the very end
      kLine.substr(0, 20) + "\xed\xa0\x80" + kLine.substr(20) + good,
      kLine + std::string(100'000, 'x') + "\xc0\xaf\n",
  };
  for (const std::string& content : cases) {
    // Only the first 60 bytes go into the trace, printed escaped.
    SCOPED_TRACE(testing::PrintToString(content.substr(0, 60)));
    const TempProfile profile;
    write_file(profile.claude() / "bad" / "s.jsonl", content);
    write_file(profile.claude() / "ok" / "s.jsonl", cc("other", R"({"input_tokens":2})"));
    EXPECT_EQ(claude(profile), std::vector<std::string>{rec("claude-x", "shop", "2 0 0 0 0")});
  }
}

// Random bytes from a fixed seed keep the test reproducible. Neither random bytes nor 30,000 NUL
// bytes may yield a record.
TEST(ClaudeCodeLogs, BinaryFileNamedLikeALog) {
  const TempProfile profile;
  std::mt19937 random(7);
  std::string bytes(300'000, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  write_file(profile.claude() / "p" / "blob.jsonl", bytes);
  write_file(profile.claude() / "p" / "zeros.jsonl", std::string(30'000, '\0'));
  EXPECT_TRUE(claude(profile).empty());
}

// The id table spans files. x appears with sum 15 in a and 19 in b, so one record with 10/9. y
// repeats with an equal sum, so one record.
TEST(ClaudeCodeLogs, OneRecordPerIdAcrossFiles) {
  const TempProfile profile;
  // The same message logged in two sessions, the second copy further streamed; and one plain repeat.
  write_file(profile.claude() / "a" / "s.jsonl",
             cc("x", R"({"input_tokens":10,"output_tokens":5})") + cc("y", R"({"input_tokens":1})"));
  write_file(profile.claude() / "b" / "s.jsonl",
             cc("x", R"({"input_tokens":10,"output_tokens":9})") + cc("y", R"({"input_tokens":1})"));
  std::vector<std::string> got = claude(profile);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{rec("claude-x", "shop", "1 0 0 0 0"),
                                           rec("claude-x", "shop", "10 9 0 0 0")}));
}

// Records with equal model or project text must point to the same characters. Comparing data()
// pointers checks that SharedText keeps one copy across threads.
TEST(ClaudeCodeLogs, EqualTextsShareOneCopy) {
  const TempProfile profile;
  for (const char* project : {"a", "b", "c", "d"}) {
    write_file(profile.claude() / project / "s.jsonl",
               cc(std::string("x") + project, R"({"input_tokens":1})") +
                   cc(std::string("y") + project, R"({"input_tokens":1})", R"(,"cwd":null)"));
  }
  // {4} sets four threads and leaves the chunk size at its default.
  const auto records = parse_claude_code_logs(profile.folders(), TimeZone::utc(), {4});
  ASSERT_EQ(records.size(), 8u);
  for (const UsageRecord& r : records) {
    EXPECT_EQ(r.model.view().data(), records[0].model.view().data());
    // Only "shop" is shared. The cwd-null lines take the folder names a to d, which differ from
    // one another.
    if (r.project == "shop") {
      EXPECT_EQ(r.project.view().data(), records[0].project.view().data());
    }
  }
}

TEST(ClaudeCodeLogs, RecordsKeepTheLocalOffset) {
  const TempProfile profile;
  write_file(profile.claude() / "p" / "s.jsonl", kLine);
  // In POSIX zone names the sign is inverted, so this zone is one hour ahead of UTC. ASSERT stops
  // the test if the zone cannot be loaded.
  const auto plus_one = TimeZone::named("Etc/GMT-1");
  ASSERT_TRUE(plus_one);
  const auto records = parse_claude_code_logs(profile.folders(), *plus_one);
  ASSERT_EQ(records.size(), 1u);
  // The instant {seconds, nanos} stays in UTC, and the offset of 3600 is kept beside it rather
  // than applied.
  EXPECT_EQ(records[0].timestamp, (LocalTime{{kNoon, 0}, 3600}));
  // kNoon is at noon UTC: 43200 + 3600 = 46800 seconds into the day, which is 13 hours local time.
  EXPECT_EQ((records[0].timestamp.instant.seconds + records[0].timestamp.offset_seconds) % 86400, 13 * 3600);
}

// loop points back at the root and self at its own parent. The walk must end. A file reached twice
// would fold into one record through its id anyway, so the check is that the parse finishes and
// still yields kLine's record.
TEST(ClaudeCodeLogs, LinkLoopsAreNotFollowed) {
  const TempProfile profile;
  write_file(profile.claude() / "p" / "s.jsonl", kLine);
  std::filesystem::create_directory_symlink(profile.claude(), profile.claude() / "p" / "loop");
  std::filesystem::create_directory_symlink(profile.claude() / "p", profile.claude() / "p" / "self");
  EXPECT_EQ(claude(profile), std::vector<std::string>{rec("claude-x", "shop", "10 5 0 0 0")});
}

TEST(ClaudeCodeLogs, UnreadableFolderIsSkipped) {
  // The superuser can read despite chmod 0, so the test would check nothing when run that way.
  if (!test::permissions_are_enforced()) GTEST_SKIP() << "running as root: chmod does not block reading";
  const TempProfile profile;
  write_file(profile.claude() / "p" / "s.jsonl", kLine);
  write_file(profile.claude() / "locked" / "s.jsonl", cc("hidden", R"({"input_tokens":2})"));
  write_file(profile.claude() / "q" / "unreadable.jsonl", cc("file", R"({"input_tokens":3})"));
  ASSERT_EQ(::chmod((profile.claude() / "locked").c_str(), 0), 0);
  ASSERT_EQ(::chmod((profile.claude() / "q" / "unreadable.jsonl").c_str(), 0), 0);
  // Neither the locked folder nor the unreadable file may abort the parse. The other record still
  // comes out.
  EXPECT_EQ(claude(profile), std::vector<std::string>{rec("claude-x", "shop", "10 5 0 0 0")});
}

TEST(ClaudeCodeLogs, HugeLines) {
  // A line of 200 MB that shows usage only at its end is dropped while it streams past and read again;
  // one that shows it early is kept whole; one without it is never held.
  const TempProfile profile;
  // 200 MiB of padding before the usage. The record has no cwd or model, so it is "unknown" in
  // project p, and kLine after it must still be read.
  write_file(profile.claude() / "p" / "late.jsonl",
             R"({"pad":")" + std::string(200u << 20, 'x') +
                 R"(","timestamp":"2024-05-01T12:00:00Z","usage":{"input_tokens":7}})"
                 "\n" +
                 kLine);
  // 20 MiB of padding, placed after the usage in early.jsonl and in a line with no usage at all in
  // none.jsonl.
  const std::string pad(20u << 20, 'y');
  write_file(profile.claude() / "p" / "early.jsonl",
             R"({"timestamp":"2024-05-01T12:00:00Z","usage":{"input_tokens":8},"pad":")" + pad + "\"}\n");
  write_file(profile.claude() / "p" / "none.jsonl",
             R"({"pad":")" + pad + "\"}\n" + cc("n", R"({"input_tokens":3})"));
  // Called directly with two threads and default chunks rather than through claude(), which would
  // run these megabytes through the byte-sized chunk variants.
  std::vector<std::string> got = describe(parse_claude_code_logs(profile.folders(), TimeZone::utc(), {2}));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     rec("claude-x", "shop", "10 5 0 0 0"), rec("claude-x", "shop", "3 0 0 0 0"),
                     rec("unknown", "p", "7 0 0 0 0"), rec("unknown", "p", "8 0 0 0 0")}));
}

// Only files under an agent's "sessions" folder, at any depth, are read, and the project is
// "openclaw/<agent>". A file standing in for an agent or for "sessions", and logs outside
// sessions, are ignored. A linked agent folder is read. An id seen in two agents gives one record,
// from whichever agent the listing gives first.
TEST(OpenClawLogs, AgentsAndTheirSessions) {
  const TempProfile profile;
  const auto root = profile.openclaw();
  const auto line = [](std::string_view id, std::string_view model) {
    return R"({"timestamp":"2024-05-01T12:00:00Z","message":{"role":"assistant","id":")" + std::string(id) +
           R"(","model":")" + std::string(model) +
           R"(","usage":{"input":1}}})"
           "\n";
  };
  // Both agents logged message "same"; the record comes from the agent listed first.
  write_file(root / "alpha" / "sessions" / "s.jsonl", line("same", "from-alpha"));
  write_file(root / "beta" / "sessions" / "deep" / "s.jsonl", line("same", "from-beta") + line("b2", "m"));
  write_file(root / "beta" / "elsewhere.jsonl", line("outside-sessions", "m"));
  write_file(root / "gamma" / "notes.txt", "");  // no sessions folder
  write_file(root / "file-agent", line("x", "m"));
  write_file(profile.path() / "linked-agent" / "sessions" / "s.jsonl", line("l1", "m"));
  std::filesystem::create_directory_symlink(profile.path() / "linked-agent", root / "delta");
  write_file(root / "epsilon" / "sessions", line("sessions-is-a-file", "m"));

  // Directory order is not sorted, so the expected source of "same" is worked out from the same
  // listing of the root.
  const std::vector<std::string> order = listing(root);
  const bool alpha_first =
      std::find(order.begin(), order.end(), "alpha") < std::find(order.begin(), order.end(), "beta");
  std::vector<std::string> got = openclaw(profile);
  std::sort(got.begin(), got.end());
  std::vector<std::string> expected = {
      rec(alpha_first ? "from-alpha" : "from-beta", alpha_first ? "openclaw/alpha" : "openclaw/beta",
          "1 0 0 0 0", kNoon, "openclaw"),
      rec("m", "openclaw/beta", "1 0 0 0 0", kNoon, "openclaw"),
      rec("m", "openclaw/delta", "1 0 0 0 0", kNoon, "openclaw"),
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

// The rule written out plainly: every file of the walk read whole, every line parsed, one id table.
std::vector<UsageRecord> reference_parse(const std::filesystem::path& root, const TimeZone& zone) {
  std::vector<UsageRecord> out;
  std::unordered_map<std::string, std::pair<std::int64_t, std::int64_t>>
      seen;  // id -> record or -1, best sum
  simdjson::dom::parser parser;
  // Root length plus one separator, so substr(below) gives the path relative to the root.
  const std::size_t below = root.string().size() + 1;
  walk_tree(root, [&](const WalkEntry& entry) {
    if (!is_log_file(entry.name)) return;
    std::ifstream in(entry.path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A read error other than reaching the end skips the file.
    if (!in.good() && !in.eof()) return;
    // UTF-8 is checked before any line is parsed, so one bad byte drops every record of the file.
    if (!json::valid_utf8(text)) return;
    const std::string rel = entry.path.substr(below);
    // First path part below the root. For a loose file find returns npos and the whole file name
    // becomes the project.
    const std::string project = rel.substr(0, rel.find('/'));
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      const bool had_newline = end != std::string::npos;
      if (!had_newline) end = text.size();
      std::string line = text.substr(start, end - start);
      // When the last line has no line feed, end equals the size, so start goes one past it and
      // the loop ends.
      start = end + 1;
      // A carriage return is stripped only before a line feed. A final line without one keeps it,
      // where it parses as trailing JSON whitespace.
      if (had_newline && !line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      simdjson::dom::element value;
      if (json::parse(parser, line).get(value) != simdjson::SUCCESS) continue;
      const auto usage = claude_code_line(value);
      // claude_code_line gives nothing for lines without usable usage, including zero-sum ones,
      // and those lines claim no id.
      if (!usage) continue;
      const std::int64_t sum = token_sum(usage->counts);
      const std::string id(usage->id);
      // Empty ids never enter the table, so each such line gives its own record.
      if (!id.empty()) {
        if (const auto found = seen.find(id); found != seen.end()) {
          // Only counts are replaced, and only when the id's first line made a record and the sum
          // is strictly larger, so ties keep the first. For x: 15, then 19, which replaces the
          // counts.
          if (found->second.first >= 0 && sum > found->second.second) {
            UsageRecord& r = out[static_cast<std::size_t>(found->second.first)];
            r.input = usage->counts.input;
            r.output = usage->counts.output;
            r.cache_write = usage->counts.cache_write;
            r.cache_write_1h = usage->counts.cache_write_1h;
            r.cache_read = usage->counts.cache_read;
            found->second.second = sum;
          }
          continue;
        }
        // The first line claims the id whether or not its time is valid, as the "never yields"
        // case requires.
        seen[id] = {usage->time ? static_cast<std::int64_t>(out.size()) : -1, sum};
      }
      if (!usage->time) continue;
      UsageRecord r;
      r.model = SharedText(usage->model);
      // A non-empty cwd-derived project wins, and otherwise the folder name is used.
      r.project = SharedText(usage->project.empty() ? std::string_view(project) : usage->project);
      r.source = Source::claude_code;
      r.timestamp = to_local(*usage->time, zone);
      r.input = usage->counts.input;
      r.output = usage->counts.output;
      r.cache_write = usage->counts.cache_write;
      r.cache_write_1h = usage->counts.cache_write_1h;
      r.cache_read = usage->counts.cache_read;
      out.push_back(std::move(r));
    }
  });
  return out;
}

// Output is compared unsorted, so the parallel parser must give records in walk order and line
// order, the same as the sequential rule.
TEST(ClaudeCodeLogs, ParallelParseEqualsTheSequentialRule) {
  // A tree of many sessions whose messages are streamed in snapshots, repeated across files, sometimes
  // with bad timestamps, between large user lines; one file is not UTF-8.
  const TempProfile profile;
  std::mt19937 random(2024);
  // Uniform enough for test data: an integer in [0, n) from the seeded generator.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int project = 0; project < 6; ++project) {
    for (int session = 0; session < 9; ++session) {
      std::string content;
      for (int message = 0; message < 30; ++message) {
        // Only 120 ids for 1,620 messages, so ids repeat across lines, sessions and projects.
        const std::string id = "msg_" + std::to_string(pick(120));
        // About one message in 25 gets the unparseable stamp "soon", which still claims its id.
        const std::string stamp = pick(25) == 0 ? "soon"
                                                : "2024-05-0" + std::to_string(1 + pick(9)) + "T0" +
                                                      std::to_string(pick(10)) + ":00:00Z";
        // User lines of up to about 8,000 bytes make small chunks split lines many times.
        content += R"({"type":"user","message":{"role":"user","content":")" + std::string(pick(3000), 'u') +
                   R"("},"toolUseResult":")" + std::string(pick(5000), 'r') + "\"}\n";
        const int snapshots = 1 + pick(4);
        for (int s = 0; s < snapshots; ++s) {
          // Output ranges from -5 to 44, so some sums are zero or negative. About one snapshot in
          // four ends in CRLF.
          content += R"({"type":"assistant","timestamp":")" + stamp + R"(","cwd":"/w/p)" +
                     std::to_string(project) + R"(","message":{"id":")" + id + R"(","model":"m)" +
                     std::to_string(pick(3)) + R"(","usage":{"input_tokens":)" + std::to_string(pick(100)) +
                     R"(,"output_tokens":)" + std::to_string(pick(50) - 5) + "}}}" +
                     (pick(4) == 0 ? "\r\n" : "\n");
        }
      }
      // A trailing invalid byte makes both parsers drop this whole file.
      if (project == 2 && session == 4) content += "\xff\n";
      write_file(
          profile.claude() / ("p" + std::to_string(project)) / ("s" + std::to_string(session) + ".jsonl"),
          content);
    }
  }
  const std::vector<std::string> expected = describe(reference_parse(profile.claude(), TimeZone::utc()));
  // Guards against a tree that yields too few records to make the comparison meaningful.
  ASSERT_GT(expected.size(), 50u);
  // Megabyte trees skip the byte-sized chunk variants, which would be slow.
  EXPECT_EQ(claude(profile, kLargeTreeVariants), expected);
}

}  // namespace
}  // namespace mb
