#include "ledger/log_ledger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ledger/log_parser.h"
#include "ledger/records_cache.h"

namespace mb {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_all(const fs::path& path, std::string_view content, std::ios::openmode mode = std::ios::trunc) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | mode) << content;
}

void set_mtime(const fs::path& path, std::int64_t seconds, long nanos) {
  const timespec times[2] = {{static_cast<time_t>(seconds), nanos}, {static_cast<time_t>(seconds), nanos}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string describe(const UsageRecord& r) {
  std::ostringstream out;
  out << source_id(r.source) << ' ' << r.model.view() << ' ' << r.project.view() << ' '
      << r.timestamp.instant.seconds << '.' << r.timestamp.instant.nanos << '+' << r.timestamp.offset_seconds
      << ' ' << r.input << '/' << r.output << '/' << r.cache_write << '/' << r.cache_write_1h << '/'
      << r.cache_read;
  return out.str();
}

std::vector<std::string> describe(const UsageRecords& records) {
  std::vector<std::string> out;
  for (const UsageRecord& r : records) out.push_back(describe(r));
  return out;
}

// Each record's project and input/output counts, in order.
std::vector<std::string> placed(const UsageRecords& records) {
  std::vector<std::string> out;
  for (const UsageRecord& r : records) {
    out.push_back(r.project.str() + ' ' + std::to_string(r.input) + '/' + std::to_string(r.output));
  }
  return out;
}

// A Claude Code line of message `id`.
std::string usage_line(const std::string& id, int input, int output = 0) {
  return R"({"timestamp":"2025-06-01T10:00:00Z","message":{"id":")" + id +
         R"(","model":"m","usage":{"input_tokens":)" + std::to_string(input) + R"(,"output_tokens":)" +
         std::to_string(output) + "}}}\n";
}

// A walk of the logs that lists the Claude Code files by path, or the other way round. A real walk keeps
// the order the file system lists each folder in; a fixture that needs one file before another sets it.
LogScan scan_by_path(const Folders& folders, bool reverse = false) {
  LogScan scan = scan_logs(folders);
  const auto by_path = [reverse](const auto& a, const auto& b) {
    return reverse ? b.path < a.path : a.path < b.path;
  };
  const auto claude_end = static_cast<std::ptrdiff_t>(scan.claude_files);
  std::sort(scan.files.begin(), scan.files.begin() + claude_end, by_path);
  std::sort(scan.stamps.begin(), scan.stamps.begin() + claude_end, by_path);
  return scan;
}

// A small profile with logs of both kinds, changed one random edit at a time. Ids come from a small
// pool shared by all files (and by both kinds), so files often hold each other's ids. Beside them grows a
// chain of resumed sessions: each new one starts with the history of the newest before it, so the
// session being written shares most of its ids (ids of its own, beside the pool's) with every earlier one.
// Every edit that changes a file also sets its modification time from a clock of its own that moves on by a
// second per edit, so the change shows in the stamps even when it keeps the length.
class EditedTree {
 public:
  EditedTree(const fs::path& profile, std::uint64_t seed) : profile_(profile), random_(seed) {
    for (const char* path : {"p1/s1.jsonl", "p1/s2.jsonl", "p2/sub/s3.jsonl", "r.jsonl"}) {
      write_file(claude() / path, lines(Source::claude_code, 4));
    }
    for (const char* path : {"a1/sessions/x.jsonl", "a2/sessions/deep/y.jsonl", "a1/other.jsonl"}) {
      write_file(openclaw() / path, lines(Source::openclaw, 4));
    }
  }

  Folders folders() const { return Folders{profile_, std::nullopt}; }
  std::size_t longest_chain() const { return longest_chain_; }

  // Applies one edit and says which.
  std::string edit() {
    const std::vector<fs::path> files = regular_logs();
    if (files.empty()) return add_file();
    const fs::path file = files[pick(files.size())];
    switch (pick(21)) {
      case 0:
      case 1:
      case 2: {
        const std::size_t count = 1 + pick(3);
        append(file, lines(source_of(file), count));
        return "append " + std::to_string(count) + " lines to " + name(file);
      }
      case 3: {
        const std::string line = this->line(source_of(file));
        // Often only the line feed is missing: a whole line that counts before it is complete.
        const std::size_t cut = pick(3) == 0 ? line.find_last_not_of("\r\n") + 1 : 1 + pick(line.size() - 1);
        append(file, line.substr(0, cut));
        pending_[file] = line.substr(cut);
        return "append half a line to " + name(file);
      }
      case 4: {
        if (pending_.empty()) return edit();
        const auto [path, rest] = *pending_.begin();
        pending_.erase(pending_.begin());
        append(path, rest);
        return "complete the half line of " + name(path);
      }
      case 5:
        append(file, pick(2) ? "\xff\n" : "{\"t\":\"\xc3");
        return "append invalid UTF-8 to " + name(file);
      case 6:
        return rewrite_same_length(file);
      case 7: {
        const std::string content = read_all(file);
        const std::size_t size = content.empty() ? 0 : pick(content.size());
        fs::resize_file(file, size);
        stamp(file);
        return "truncate " + name(file) + " to " + std::to_string(size);
      }
      case 8:
        fs::remove(file);
        pending_.erase(file);
        return "delete " + name(file);
      case 9: {
        const fs::path to = new_path(file_folder());
        fs::create_directories(to.parent_path());
        fs::rename(file, to);
        pending_.erase(file);
        return "rename " + name(file) + " to " + name(to);
      }
      case 10: {
        // A resumed session: the other file's lines again, then lines of its own.
        const fs::path to = new_path(file_folder());
        write_file(to, read_all(file) + (pick(2) ? "\n" : "") + lines(source_of(to), pick(3)));
        return "add " + name(to) + " repeating " + name(file);
      }
      case 11:
        if (pick(2)) {
          set_mtime(file, ++clock_, 0);
          return "touch " + name(file);
        } else {
          // The same file, rewritten longer: it grew, but not by appending.
          const std::string content = read_all(file);
          write_file(file, lines(source_of(file), 2) + content);
          return "rewrite " + name(file) + " longer";
        }
      case 12: {
        const fs::path link = new_path(file_folder());
        fs::create_directories(link.parent_path());
        fs::create_symlink(file, link);
        return "link " + name(link) + " to " + name(file);
      }
      case 13: {
        // A folder named like a log file, and a log file outside any sessions folder.
        const fs::path odd = pick(2) ? new_path(file_folder())
                                     : openclaw() / ("a" + std::to_string(pick(3))) /
                                           ("stray" + std::to_string(++names_) + ".jsonl");
        fs::create_directories(pick(2) ? odd : odd.parent_path());
        if (!fs::exists(odd)) write_file(odd, lines(Source::openclaw, 2));
        return "add odd entry " + name(odd);
      }
      case 14: {
        // An agent that is a link to another agent's folder, or whose sessions folder is a link.
        const fs::path target = openclaw() / ("a" + std::to_string(1 + pick(3)));
        const fs::path agent = openclaw() / ("a" + std::to_string(4 + pick(3)));
        if (!fs::is_directory(target / "sessions") || fs::exists(fs::symlink_status(agent)))
          return add_file();
        if (pick(2)) {
          fs::create_directory_symlink(target, agent);
        } else {
          fs::create_directories(agent);
          fs::create_directory_symlink(target / "sessions", agent / "sessions");
        }
        return "link agent " + name(agent) + " to " + name(target);
      }
      case 15:
      case 16:
      case 17:
      case 18:
        return edit_chain();
      default:
        return add_file();
    }
  }

 private:
  fs::path claude() const { return profile_ / ".claude/projects"; }
  fs::path openclaw() const { return profile_ / ".openclaw/agents"; }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  std::string name(const fs::path& path) const { return path.lexically_relative(profile_).string(); }

  Source source_of(const fs::path& path) const {
    return name(path).starts_with(".openclaw") ? Source::openclaw : Source::claude_code;
  }

  std::vector<fs::path> regular_logs() const {
    std::vector<fs::path> out;
    for (const fs::path& root : {claude(), openclaw()}) {
      if (!fs::exists(root)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !entry.is_symlink() && entry.path().extension() == ".jsonl") {
          out.push_back(entry.path());
        }
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // A folder for a new file: new or existing, below a project or an agent's sessions.
  fs::path file_folder() {
    switch (pick(6)) {
      case 0:
        return claude() / ("p" + std::to_string(1 + pick(3)));
      case 1:
        return claude() / ("p" + std::to_string(1 + pick(3))) / ("d" + std::to_string(pick(2)));
      case 2:
        return claude();
      case 3:
        return openclaw() / ("a" + std::to_string(1 + pick(3))) / "sessions";
      case 4:
        return openclaw() / ("a" + std::to_string(1 + pick(3))) / "sessions" / "deep";
      default:
        return claude() / "p2" / "sub";
    }
  }

  // Grows the chain of resumed sessions, or changes one of its sessions.
  std::string edit_chain() {
    std::erase_if(chain_,
                  [](const fs::path& file) { return !fs::is_regular_file(fs::symlink_status(file)); });
    if (chain_.empty()) {
      chain_.push_back(new_path(pick(2) ? claude() / "chain" : openclaw() / "a2" / "sessions"));
      write_file(chain_.back(), chain_lines(chain_.back(), 2 + pick(3)));
      return "start a chain with " + name(chain_.back());
    }
    const fs::path newest = chain_.back();
    switch (pick(8)) {
      case 0:
      case 1:
      case 2: {
        const std::size_t count = 1 + pick(4);
        append(newest, chain_lines(newest, count));
        return "append " + std::to_string(count) + " lines to the newest of the chain " + name(newest);
      }
      case 3:
      case 4: {
        const fs::path next = new_path(newest.parent_path());
        write_file(next, read_all(newest) + chain_lines(next, pick(3)));
        chain_.push_back(next);
        longest_chain_ = std::max(longest_chain_, chain_.size());
        return "resume the chain in " + name(next) + " (" + std::to_string(chain_.size()) + " sessions)";
      }
      case 5: {
        if (chain_.size() < 2) return edit_chain();
        const fs::path old = chain_[pick(chain_.size() - 1)];
        append(old, chain_lines(old, 1 + pick(2)));
        return "append to the old session " + name(old) + " of the chain";
      }
      case 6: {
        if (chain_.size() < 3) return edit_chain();
        const std::size_t at = 1 + pick(chain_.size() - 2);
        const fs::path middle = chain_[at];
        fs::remove(middle);
        pending_.erase(middle);
        chain_.erase(chain_.begin() + static_cast<std::ptrdiff_t>(at));
        return "delete the middle session " + name(middle) + " of the chain";
      }
      default: {
        if (chain_.size() < 3) return edit_chain();
        const fs::path middle = chain_[1 + pick(chain_.size() - 2)];
        const std::string content = read_all(middle);
        // Often at a line's end, as an agent that rewrote the session shorter would leave it.
        std::size_t size = content.empty() ? 0 : pick(content.size());
        if (pick(2) == 0)
          size = content.rfind('\n', size) == std::string::npos ? 0 : content.rfind('\n', size) + 1;
        fs::resize_file(middle, size);
        stamp(middle);
        return "truncate the middle session " + name(middle) + " of the chain to " + std::to_string(size);
      }
    }
  }

  // Lines of a session of the chain: mostly new ids of its own, some snapshots of one of them again
  // with other counts, a few ids of the pool.
  std::string chain_lines(const fs::path& file, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      std::string id;
      if (chain_ids_ > 0 && pick(4) == 0) {
        id = "chain" + std::to_string(chain_ids_ - 1 - pick(std::min<std::size_t>(chain_ids_, 3)));
      } else if (pick(8) == 0) {
        id = "id" + std::to_string(pick(14));
      } else {
        id = "chain" + std::to_string(chain_ids_++);
      }
      out += line(source_of(file), id);
    }
    return out;
  }

  fs::path new_path(const fs::path& folder) { return folder / ("f" + std::to_string(++names_) + ".jsonl"); }

  std::string add_file() {
    const fs::path path = new_path(file_folder());
    write_file(path, lines(source_of(path), 1 + pick(4)));
    return "add " + name(path);
  }

  void stamp(const fs::path& path) { set_mtime(path, ++clock_, static_cast<long>(pick(1'000'000'000))); }

  void write_file(const fs::path& path, std::string_view content) {
    write_all(path, content);
    stamp(path);
  }

  void append(const fs::path& path, std::string_view content) {
    write_all(path, content, std::ios::app);
    stamp(path);
  }

  // Changes one digit in place: the same length, and a modification time in the same second.
  std::string rewrite_same_length(const fs::path& path) {
    std::string content = read_all(path);
    std::vector<std::size_t> digits;
    for (std::size_t i = 0; i < content.size(); ++i) {
      if (content[i] >= '1' && content[i] <= '8') digits.push_back(i);
    }
    if (digits.empty()) return "nothing to rewrite in " + name(path);
    const std::size_t at = digits[pick(digits.size())];
    content[at] = static_cast<char>(content[at] + (pick(2) ? 1 : -1));
    struct stat before {};
    EXPECT_EQ(::stat(path.c_str(), &before), 0);
    {
      std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(static_cast<std::streamoff>(at));
      out.put(content[at]);
    }
    set_mtime(path, before.st_mtim.tv_sec,
              (before.st_mtim.tv_nsec + 1 + static_cast<long>(pick(1000))) % 1'000'000'000);
    return "rewrite " + name(path) + " with the same length in the same second";
  }

  std::string lines(Source source, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += line(source);
    return out;
  }

  std::string line(Source source) { return line(source, "id" + std::to_string(pick(14))); }

  std::string line(Source source, const std::string& id) {
    const std::string end = pick(10) == 0 ? "\r\n" : "\n";
    if (pick(6) == 0) return R"({"type":"user","message":{"content":"héllo 😀 usage"}})" + end;
    const std::string time = pick(12) == 0 ? "not a time"
                                           : "2025-06-0" + std::to_string(1 + pick(3)) + "T1" +
                                                 std::to_string(pick(10)) + ":0" + std::to_string(pick(10)) +
                                                 ":00.000Z";
    const std::string model = std::vector<std::string>{"m-a", "m-b", "ḿ-c"}[pick(3)];
    const std::string in = std::to_string(pick(40)), out = std::to_string(pick(40));
    if (source == Source::claude_code) {
      const std::string id_member = pick(8) == 0 ? "" : R"("id":")" + id + R"(",)";
      const std::string cwd = pick(2) ? R"("cwd":"/work/proj)" + std::to_string(pick(3)) + R"(",)" : "";
      return R"({"type":"assistant",)" + cwd + R"("timestamp":")" + time + R"(","message":{)" + id_member +
             R"("model":")" + model + R"(","usage":{"input_tokens":)" + in + R"(,"output_tokens":)" + out +
             R"(,"cache_read_input_tokens":)" + std::to_string(pick(3)) + R"(}},"note":"café")" + "}" + end;
    }
    const std::string role = pick(8) == 0 ? "user" : "assistant";
    return R"({"type":"message","timestamp":")" + time + R"(","responseId":")" + id +
           R"(","message":{"role":")" + role + R"(","model":")" + model + R"(","usage":{"input":)" + in +
           R"(,"output":)" + out + R"(,"cacheWrite":)" + std::to_string(pick(3)) + "}}}" + end;
  }

  fs::path profile_;
  std::mt19937_64 random_;
  std::int64_t clock_ = 1'750'000'000;
  std::size_t names_ = 0;
  std::map<fs::path, std::string> pending_;  // the rest of a half-written line
  std::vector<fs::path> chain_;              // the resumed sessions, oldest first
  std::size_t chain_ids_ = 0;                // ids of the chain so far
  std::size_t longest_chain_ = 0;
};

class LogLedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mb-log-ledger-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    temp_ = pattern;
  }
  void TearDown() override { fs::remove_all(temp_); }

  Folders folders() const { return Folders{temp_, std::nullopt}; }

  // Writes or appends to a Claude Code log below the projects folder, dated a while ago but after the
  // last write: a file changed in the clock tick of its read would be read again next time.
  void write_log(const std::string& name, std::string_view content,
                 std::ios::openmode mode = std::ios::trunc) {
    const fs::path path = temp_ / ".claude/projects" / name;
    write_all(path, content, mode);
    set_mtime(path, ++clock_, 0);
  }

  fs::path temp_;
  std::int64_t clock_ = 1'750'000'000;
};

// Each step makes one edit, then builds through a cache that reads only what changed and through one
// that parses every file again on every change; both must give the same records in the same order.
TEST_F(LogLedgerTest, IncrementalBuildsEqualFullParsesOverRandomEdits) {
  const std::optional<TimeZone> zone = TimeZone::named("Europe/Berlin");
  ASSERT_TRUE(zone);
  const RefreshLogs full = [](const Folders& f, const TimeZone& z, const LogScan&, LogLedger&) {
    std::vector<UsageRecord> records = parse_claude_code_logs(f, z);
    for (UsageRecord& r : parse_openclaw_logs(f, z)) records.push_back(std::move(r));
    return std::make_shared<const RecordRuns>(std::move(records));
  };
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    EditedTree tree(temp_ / std::to_string(seed), seed);
    RecordsCache incremental, reference;
    std::size_t refreshes = 0, files_read = 0, resumed = 0, files_seen = 0;
    const RefreshLogs counted = [&](const Folders& f, const TimeZone& z, const LogScan& scan,
                                    LogLedger& ledger) {
      UsageRecords::Shared records = ledger.refresh(f, z, scan);
      ++refreshes;
      files_read += ledger.last_reads().files;
      resumed += ledger.last_reads().resumed;
      files_seen += scan.files.size();
      return records;
    };
    std::string last_edit = "none";
    for (int step = 0; step < 300; ++step) {
      const UsageRecords got = incremental.load(tree.folders(), *zone, counted);
      const UsageRecords want = reference.load(tree.folders(), *zone, full);
      ASSERT_EQ(describe(got), describe(want)) << "step " << step << " after: " << last_edit;
      last_edit = tree.edit();
    }
    // The walk really went through the incremental paths.
    EXPECT_GT(resumed, 20u);
    EXPECT_LT(files_read * 3, files_seen) << "most builds should read few files";
    EXPECT_GT(refreshes, 200u);
    EXPECT_GE(tree.longest_chain(), 5u);
  }
}

// What a build costs: only the file that grew is read (on from where it stopped), the other files' records
// are handed on as they were, and another zone reads everything again.
TEST_F(LogLedgerTest, AGrownFileIsTheOnlyOneReadAndTheOthersKeepTheirRecords) {
  const auto line = [](const std::string& id, int input) {
    return R"({"timestamp":"2025-06-01T10:00:00Z","message":{"id":")" + id +
           R"(","model":"m","usage":{"input_tokens":)" + std::to_string(input) + "}}}\n";
  };
  const fs::path projects = temp_ / ".claude/projects";
  write_all(projects / "a/one.jsonl", line("a1", 1) + line("a2", 2));
  write_all(projects / "b/two.jsonl", line("b1", 3));
  write_all(projects / "c/three.jsonl", line("c1", 4) + line("c2", 5));
  // Written a while ago: a file changed in the very clock tick of its read is read again next time.
  for (const char* file : {"a/one.jsonl", "b/two.jsonl", "c/three.jsonl"})
    set_mtime(projects / file, 1'750'000'000, 0);
  const Folders folders{temp_, std::nullopt};
  const std::optional<TimeZone> berlin = TimeZone::named("Europe/Berlin");
  ASSERT_TRUE(berlin);

  LogLedger ledger;
  const UsageRecords::Shared before = ledger.refresh(folders, TimeZone::utc(), scan_logs(folders));
  EXPECT_EQ(ledger.last_reads().files, 3u);
  write_all(projects / "b/two.jsonl", line("b2", 6), std::ios::app);
  set_mtime(projects / "b/two.jsonl", 1'750'000'100, 0);
  const UsageRecords::Shared after = ledger.refresh(folders, TimeZone::utc(), scan_logs(folders));
  EXPECT_EQ(ledger.last_reads().files, 1u);
  EXPECT_EQ(ledger.last_reads().resumed, 1u);

  std::vector<std::int64_t> inputs;
  for (const UsageRecord& r : UsageRecords(after)) inputs.push_back(r.input);
  std::vector<std::int64_t> expected;
  for (const UsageRecord& r : parse_claude_code_logs(folders, TimeZone::utc())) expected.push_back(r.input);
  EXPECT_EQ(inputs, expected);
  // The untouched files' records are the very same objects.
  ASSERT_EQ(before->runs().size(), 3u);
  ASSERT_EQ(after->runs().size(), 3u);
  std::size_t shared = 0;
  for (const auto& run : after->runs()) {
    shared += std::count(before->runs().begin(), before->runs().end(), run);
  }
  EXPECT_EQ(shared, 2u);

  const UsageRecords::Shared elsewhere = ledger.refresh(folders, *berlin, scan_logs(folders));
  EXPECT_EQ(ledger.last_reads().files, 3u);
  EXPECT_EQ(UsageRecords(elsewhere), UsageRecords(parse_claude_code_logs(folders, *berlin)));

  // A file changed in the clock tick its read began in (here: stamped in the future) may have changed
  // during the read without its stamp showing it, so it is read again; once older, no more.
  write_all(projects / "d/four.jsonl", line("d1", 7));
  set_mtime(projects / "d/four.jsonl", std::time(nullptr) + 3600, 0);
  for (const std::size_t reads : {1u, 1u}) {
    ledger.refresh(folders, *berlin, scan_logs(folders));
    EXPECT_EQ(ledger.last_reads().files, reads);
  }
  set_mtime(projects / "d/four.jsonl", 1'750'000'000, 0);
  for (const std::size_t reads : {1u, 0u}) {
    ledger.refresh(folders, *berlin, scan_logs(folders));
    EXPECT_EQ(ledger.last_reads().files, reads);
  }
}

// The walk may list a name twice (a folder read while a file in it is renamed) or fail to list an agent
// folder that can still be entered; the records are still those of the parsers.
TEST_F(LogLedgerTest, AScanThatRepeatsOrMissesEntriesStillGivesTheParsersRecords) {
  const auto line = [](const std::string& id, int input) {
    return R"({"type":"assistant","timestamp":"2025-06-01T10:00:00Z","message":{"role":"assistant","id":")" +
           id + R"(","model":"m","usage":{"input_tokens":)" + std::to_string(input) + "}}}\n";
  };
  const fs::path claude = temp_ / ".claude/projects";
  const fs::path sessions = temp_ / ".openclaw/agents/a/sessions";
  write_all(claude / "p/one.jsonl", line("x1", 1));
  write_all(claude / "p/two.jsonl", line("x2", 2));
  write_all(sessions / "s.jsonl", line("y1", 3));
  const Folders folders{temp_, std::nullopt};
  const auto parsed = [&] {
    std::vector<UsageRecord> records = parse_claude_code_logs(folders, TimeZone::utc());
    for (UsageRecord& r : parse_openclaw_logs(folders, TimeZone::utc())) records.push_back(std::move(r));
    return describe(UsageRecords(std::move(records)));
  };
  const auto repeated = [&] {
    LogScan scan = scan_logs(folders);
    scan.files.insert(scan.files.begin() + 1, scan.files.front());
    ++scan.claude_files;
    return scan;
  };
  const auto unlisted = [&] {
    LogScan scan = scan_logs(folders);
    scan.files.resize(scan.claude_files);
    scan.openclaw_sessions.clear();
    return scan;
  };

  LogLedger ledger;
  EXPECT_EQ(describe(UsageRecords(ledger.refresh(folders, TimeZone::utc(), repeated()))), parsed());
  write_all(claude / "p/one.jsonl", line("x3", 4), std::ios::app);
  EXPECT_EQ(describe(UsageRecords(ledger.refresh(folders, TimeZone::utc(), repeated()))), parsed());
  EXPECT_EQ(describe(UsageRecords(ledger.refresh(folders, TimeZone::utc(), scan_logs(folders)))), parsed());
  EXPECT_EQ(describe(UsageRecords(ledger.refresh(folders, TimeZone::utc(), unlisted()))), parsed());
}

// Unchanged files that swap places in the walk are not read again, yet the shared id changes hands: its
// record takes the project of the file now first and, the sums being equal, that file's counts.
TEST_F(LogLedgerTest, FilesThatSwapPlacesInTheWalkSwapWhichPlacesTheirSharedId) {
  write_log("a/s.jsonl", usage_line("x", 5, 0));
  write_log("b/s.jsonl", usage_line("x", 0, 5));
  LogLedger ledger;
  EXPECT_EQ(placed(UsageRecords(ledger.refresh(folders(), TimeZone::utc(), scan_by_path(folders())))),
            std::vector<std::string>{"a 5/0"});

  const LogScan swapped = scan_by_path(folders(), true);
  const UsageRecords after(ledger.refresh(folders(), TimeZone::utc(), swapped));
  EXPECT_EQ(ledger.last_reads().files, 0u);
  EXPECT_EQ(placed(after), std::vector<std::string>{"b 0/5"});
  EXPECT_EQ(describe(after),
            describe(UsageRecords(LogLedger().refresh(folders(), TimeZone::utc(), swapped))));
}

// A file read on from where it stopped keeps its earlier entries' numbers, and so what became of its
// earlier records stands: one left out for the file before it, one given the larger counts of the file
// after it. Only the new lines are decided; the recounted record is handed on as the same object.
TEST_F(LogLedgerTest, AFileReadOnKeepsWhatBecameOfItsEarlierRecords) {
  write_log("p/a.jsonl", usage_line("w", 5));
  write_log("p/b.jsonl", usage_line("w", 1) + usage_line("x", 1));
  write_log("p/c.jsonl", usage_line("x", 9));
  LogLedger ledger;
  const UsageRecords before(ledger.refresh(folders(), TimeZone::utc(), scan_by_path(folders())));
  EXPECT_EQ(placed(before), (std::vector<std::string>{"p 5/0", "p 9/0"}));

  write_log("p/b.jsonl", usage_line("v", 4), std::ios::app);
  const LogScan scan = scan_by_path(folders());
  const UsageRecords after(ledger.refresh(folders(), TimeZone::utc(), scan));
  EXPECT_EQ(ledger.last_reads().files, 1u);
  EXPECT_EQ(ledger.last_reads().resumed, 1u);
  EXPECT_EQ(placed(after), (std::vector<std::string>{"p 5/0", "p 9/0", "p 4/0"}));
  EXPECT_EQ(describe(after), describe(UsageRecords(LogLedger().refresh(folders(), TimeZone::utc(), scan))));
  const auto address_of = [](const UsageRecords& records, std::int64_t input) -> const UsageRecord* {
    for (const UsageRecord& r : records) {
      if (r.input == input) return &r;
    }
    return nullptr;
  };
  EXPECT_EQ(address_of(after, 9), address_of(before, 9));
}

// Once the overlap that left a file's record out is gone, every record of the file stands again and it
// keeps no record of left-out ones: the kept state shrinks back to what it was before the overlap came.
TEST_F(LogLedgerTest, AFileWhoseRecordsAllStandAgainKeepsNoRecordOfLeftOutOnes) {
  const std::string own = usage_line("a", 1);
  write_log("p/a.jsonl", own);
  write_log("p/b.jsonl", usage_line("x", 2) + usage_line("b", 3));
  LogLedger ledger;
  const auto refresh = [&] {
    return placed(UsageRecords(ledger.refresh(folders(), TimeZone::utc(), scan_by_path(folders()))));
  };
  EXPECT_EQ(refresh(), (std::vector<std::string>{"p 1/0", "p 2/0", "p 3/0"}));
  const std::size_t bytes = ledger.state_bytes();

  write_log("p/a.jsonl", usage_line("x", 5), std::ios::app);
  EXPECT_EQ(refresh(), (std::vector<std::string>{"p 1/0", "p 5/0", "p 3/0"}));
  write_log("p/a.jsonl", own);
  EXPECT_EQ(refresh(), (std::vector<std::string>{"p 1/0", "p 2/0", "p 3/0"}));
  EXPECT_EQ(ledger.state_bytes(), bytes);
}

}  // namespace
}  // namespace mb
