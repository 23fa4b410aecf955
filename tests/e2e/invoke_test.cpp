// meterbloom-invoke from outside: a fixture home copied into a temporary HOME / XDG_CONFIG_HOME, the
// tool run as its own process, its output and exit status read back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/json_reader.h"
#include "store/data_files.h"
#include "support/child_process.h"
#include "support/scratch_folder.h"

extern char** environ;

namespace mb {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtureHome = fs::path(MB_FIXTURES_DIR) / "home";
// 2025-01-15 12:00 in Berlin, a Wednesday (tests/fixtures/home/README.md derives every figure from it).
constexpr std::string_view kFixtureNow = "1736938800";
constexpr std::string_view kFixtureZone = "Europe/Berlin";

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// A temporary HOME and XDG_CONFIG_HOME, filled from the fixture home when asked.
class TempHome {
 public:
  explicit TempHome(bool with_fixture) {
    fs::create_directories(home());
    fs::create_directories(config());
    if (with_fixture) {
      fs::copy(kFixtureHome / "profile", home(), fs::copy_options::recursive);
      fs::copy(kFixtureHome / "config", config(), fs::copy_options::recursive);
    }
  }
  fs::path home() const { return scratch_ / "home"; }
  fs::path config() const { return scratch_ / "config"; }
  fs::path data_dir() const { return config() / "Meterbloom"; }

  // Runs the tool with HOME and XDG_CONFIG_HOME pointing here and the rest of the environment as is.
  Outcome invoke(const std::vector<std::string>& args) const { return finish(start(args, "")); }

  // A run in progress; its output goes to files named after `tag`.
  struct Run {
    pid_t pid = -1;
    fs::path out;
    fs::path err;
  };

  // Starts the tool without waiting for it; the rest as invoke. Descriptors other than -1 become the
  // tool's standard input and output (then `out` stays empty).
  Run start(const std::vector<std::string>& args, const std::string& tag, int in = -1, int out = -1) const {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_CONFIG_HOME=")) env_text.emplace_back(entry);
    }
    env_text.push_back("HOME=" + home().string());
    env_text.push_back("XDG_CONFIG_HOME=" + config().string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_text{MB_INVOKE_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    Run run{-1, scratch_ / ("stdout" + tag), scratch_ / ("stderr" + tag)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in != -1) posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out != -1) {
      posix_spawn_file_actions_adddup2(&actions, out, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned = posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
      run.pid = -1;
    }
    return run;
  }

  // Waits for a run to end and reads its output.
  static Outcome finish(const Run& run) {
    Outcome outcome;
    if (run.pid < 0) return outcome;
    int status = 0;
    if (waitpid(run.pid, &status, 0) == run.pid && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    outcome.out = read_file(run.out).value_or("");
    outcome.err = read_file(run.err).value_or("");
    return outcome;
  }

 private:
  test::ScratchFolder scratch_;
};

// Compares two JSON values: same structure and texts, numbers to within 1e-9. `unpriced` is a set (its
// order is not defined).
void expect_json_near(simdjson::dom::element actual, simdjson::dom::element expected,
                      const std::string& where) {
  SCOPED_TRACE(where);
  if (expected.is_number()) {
    ASSERT_TRUE(actual.is_number()) << simdjson::minify(actual);
    EXPECT_NEAR(*json::number(actual), *json::number(expected), 1e-9);
    return;
  }
  ASSERT_EQ(actual.type(), expected.type()) << simdjson::minify(actual);
  if (expected.is_array()) {
    const simdjson::dom::array a = actual.get_array();
    const simdjson::dom::array e = expected.get_array();
    ASSERT_EQ(a.size(), e.size()) << simdjson::minify(actual);
    if (where == "/unpriced") {
      std::multiset<std::string> as, es;
      for (const auto item : a) as.emplace(*json::text(item));
      for (const auto item : e) es.emplace(*json::text(item));
      EXPECT_EQ(as, es);
      return;
    }
    for (std::size_t i = 0; i < e.size(); ++i) {
      expect_json_near(a.at(i).value(), e.at(i).value(), where + "/" + std::to_string(i));
    }
  } else if (expected.is_object()) {
    std::vector<std::string> actual_keys, expected_keys;
    for (const auto field : actual.get_object()) actual_keys.emplace_back(field.key);
    for (const auto field : expected.get_object()) expected_keys.emplace_back(field.key);
    ASSERT_EQ(actual_keys, expected_keys);  // the same keys in the same order
    for (const auto field : expected.get_object()) {
      expect_json_near(actual[field.key].value(), field.value, where + "/" + std::string(field.key));
    }
  } else {
    EXPECT_EQ(simdjson::minify(actual), simdjson::minify(expected));
  }
}

TEST(InvokeTest, GetSummaryOfTheFixtureHomeMatchesTheFiguresWorkedOutByHand) {
  const TempHome home(true);
  // The second run takes the records from the warm cache and must answer the same.
  const Outcome outcome = home.invoke({"--now", std::string(kFixtureNow), "--tz", std::string(kFixtureZone),
                                       "--repeat", "2", "--memory-store", "get_summary"});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;

  const std::string expected_text = read_file(kFixtureHome / "expected_summary.json").value();
  simdjson::dom::parser actual_parser, expected_parser;
  simdjson::dom::element actual, expected;
  ASSERT_EQ(json::parse(actual_parser, outcome.out).get(actual), simdjson::SUCCESS) << outcome.out;
  ASSERT_EQ(json::parse(expected_parser, expected_text).get(expected), simdjson::SUCCESS);
  expect_json_near(actual, expected, "");
  EXPECT_TRUE(std::regex_search(outcome.err, std::regex("^run 1: [0-9.]+ ms\nrun 2: [0-9.]+ ms\n$")))
      << outcome.err;
  // The summary reads the data folder and changes nothing in it.
  EXPECT_EQ(read_file(home.data_dir() / "settings.json"),
            read_file(kFixtureHome / "config" / "Meterbloom" / "settings.json"));
}

TEST(InvokeTest, AnswersAreExitZeroAndErrorsExitOne) {
  const TempHome home(false);
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  } cases[] = {
      {{"--memory-store", "get_settings"},
       0,
       R"({"monthly_budget":null,"sync_remote_pricing":false,"last_pricing_sync":null})"
       "\n"},
      {{"--memory-store", "set_monthly_budget", R"({"budget":25})"},
       0,
       R"({"monthly_budget":25.0,"sync_remote_pricing":false,"last_pricing_sync":null})"
       "\n"},
      {{"--memory-store", "detected_sources"}, 0, "[]\n"},
      {{"--memory-store", "Get_Summary"}, 1, "Command Get_Summary not found\n"},
      {{"--memory-store", "set_monthly_budget", R"({"budget":"25"})"},
       1,
       "invalid args `budget` for command `set_monthly_budget`: invalid type: string, expected a number or "
       "null\n"},
      {{"--memory-store", "set_openai_key", R"({"key":"   "})"}, 1, "OpenAI key not set\n"},
      {{"--tz", "Mars/Olympus_Mons", "get_settings"}, 2, ""},
      {{"--now", "soon", "get_settings"}, 2, ""},
      {{"--repeat", "0", "get_settings"}, 2, ""},
      {{"--stdin", "--repeat", "2", "get_settings"}, 2, ""},
      {{}, 2, ""},
  };
  for (const auto& c : cases) {
    std::ostringstream line;
    for (const auto& a : c.args) line << a << ' ';
    SCOPED_TRACE(line.str());
    const Outcome outcome = home.invoke(c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
  }
  // The budget set above was saved where XDG_CONFIG_HOME points.
  EXPECT_EQ(read_file(home.data_dir() / "settings.json"),
            R"({"monthly_budget":25.0,"sync_remote_pricing":false,"last_pricing_sync":null})");
}

TEST(InvokeTest, OpenOverridesFileNamesThePathInsteadOfOpeningIt) {
  const TempHome home(false);
  const Outcome outcome = home.invoke({"--memory-store", "open_overrides_file"});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out, "null\n");
  EXPECT_EQ(outcome.err, "open: " + (home.data_dir() / "pricing_overrides.json").string() + "\n");
  EXPECT_TRUE(fs::exists(home.data_dir() / "pricing_overrides.json"));
}

// The tool started with --stdin, talked to through pipes. Every wait is bounded, so a tool that hangs
// fails the test instead of blocking it; one still running at the end is killed.
class StdinSession {
 public:
  StdinSession(const TempHome& home, const std::vector<std::string>& args) {
    int to_tool[2], from_tool[2];
    if (pipe2(to_tool, O_CLOEXEC) != 0 || pipe2(from_tool, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    run_ = home.start(args, "", to_tool[0], from_tool[1]);
    ::close(to_tool[0]);
    ::close(from_tool[1]);
    to_tool_ = to_tool[1];
    from_tool_ = from_tool[0];
  }
  StdinSession(const StdinSession&) = delete;
  StdinSession& operator=(const StdinSession&) = delete;
  ~StdinSession() {
    close_input();
    if (from_tool_ != -1) ::close(from_tool_);
    if (run_.pid > 0) {
      ::kill(run_.pid, SIGKILL);
      ::waitpid(run_.pid, nullptr, 0);
    }
  }

  // The next answer line without its line feed; nothing when none comes within the limit.
  std::optional<std::string> answer() {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{from_tool_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
      char chunk[4096];
      const ssize_t got = ::read(from_tool_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Asks for the next run: one line, whose text the tool does not read.
  bool next() { return ::write(to_tool_, "again\n", 6) == 6; }

  void close_input() {
    if (to_tool_ != -1) ::close(to_tool_);
    to_tool_ = -1;
  }

  // The exit status once the tool has ended within the limit; -1 otherwise.
  int exit_code() {
    int status = 0;
    const bool ended =
        test::eventually([&] { return ::waitpid(run_.pid, &status, WNOHANG) == run_.pid; }, kLimit.count());
    if (!ended) return -1;
    run_.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string errors() const { return read_file(run_.err).value_or(""); }

 private:
  static constexpr std::chrono::seconds kLimit{30};
  TempHome::Run run_;
  int to_tool_ = -1;
  int from_tool_ = -1;
  std::string buffer_;
};

// One process, two answers, a log line added in between: the second summary counts that line and
// nothing else twice, so the records the process keeps from the first run notice the change.
TEST(InvokeTest, StdinRunsTheCommandAgainForEachLineOverTheChangedLogs) {
  const TempHome home(true);
  StdinSession tool(home, {"--stdin", "--now", std::string(kFixtureNow), "--tz", std::string(kFixtureZone),
                           "--memory-store", "get_summary"});
  const std::optional<std::string> before = tool.answer();
  ASSERT_TRUE(before) << tool.errors();

  // 11:00 local today, claude-opus-4-5 at 5/25 per million: 0.5 + 0.5 = 1.0.
  std::ofstream(home.home() / ".claude" / "projects" / "-home-dev-shop" / "session-1.jsonl", std::ios::app)
      << R"({"type":"assistant","timestamp":"2025-01-15T10:00:00Z","cwd":"/home/dev/shop","message":)"
         R"({"id":"msg-added","role":"assistant","model":"claude-opus-4-5",)"
         R"("usage":{"input_tokens":100000,"output_tokens":20000}}})"
         "\n";
  ASSERT_TRUE(tool.next());
  const std::optional<std::string> after = tool.answer();
  ASSERT_TRUE(after) << tool.errors();

  simdjson::dom::parser before_parser, after_parser;
  simdjson::dom::element first, second;
  ASSERT_EQ(json::parse(before_parser, *before).get(first), simdjson::SUCCESS) << *before;
  ASSERT_EQ(json::parse(after_parser, *after).get(second), simdjson::SUCCESS) << *after;
  for (const char* period : {"today", "week", "month", "last30d"}) {
    SCOPED_TRACE(period);
    EXPECT_NEAR(*json::number(second[period].value()), *json::number(first[period].value()) + 1.0, 1e-9);
  }
  EXPECT_EQ(*json::number(second["records"].value()), *json::number(first["records"].value()) + 1);

  tool.close_input();
  EXPECT_EQ(tool.exit_code(), 0) << tool.errors();
  EXPECT_EQ(tool.answer(), std::nullopt);  // nothing after the last answer
}

// An error text with line breaks still takes one line per answer; the exit status is the last answer's.
TEST(InvokeTest, StdinPrintsEachErrorOnOneLine) {
  const TempHome home(false);
  StdinSession tool(home, {"--stdin", "--memory-store", "no\r\nsuch"});
  ASSERT_TRUE(tool.next());
  tool.close_input();
  EXPECT_EQ(tool.answer(), R"(Command no\r\nsuch not found)");
  EXPECT_EQ(tool.answer(), R"(Command no\r\nsuch not found)");
  EXPECT_EQ(tool.exit_code(), 1) << tool.errors();
  EXPECT_EQ(tool.answer(), std::nullopt);
}

// How many processes wait for an advisory lock on the file with this inode; nothing when the system
// does not tell.
std::optional<int> lock_waiters(ino_t inode) {
  std::ifstream locks("/proc/locks");
  if (!locks) return std::nullopt;
  const std::string file = ":" + std::to_string(inode) + " ";
  int waiting = 0;
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(file) != std::string::npos) ++waiting;
  }
  return waiting;
}

// Twenty processes change the settings at once, several rounds over: fifteen set the budget, five turn
// the synchronisation off. The test holds the file's writer lock while they start, so every one of them
// queues for it; each must keep its whole load-modify-save to itself, so the file ends as one whole
// record holding the last budget set, the switch turned off and the field no writer changed.
TEST(InvokeTest, SettersInSeparateProcessesLoseNoChangeAndLeaveOneWholeFile) {
  constexpr int kProcesses = 20;
  constexpr int kSwitchEvery = 4;  // every fourth process turns the synchronisation off
  constexpr int kRounds = 5;
  const TempHome home(false);
  const fs::path settings = home.data_dir() / "settings.json";
  const fs::path temp = home.data_dir() / "settings.tmp";
  const auto record = [](std::string_view budget, bool sync) {
    return R"({"monthly_budget":)" + std::string(budget) + R"(,"sync_remote_pricing":)" +
           (sync ? "true" : "false") + R"(,"last_pricing_sync":12345})";
  };

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    FileReplacement held(settings);
    ASSERT_FALSE(held.error());
    std::vector<TempHome::Run> runs;
    std::vector<std::string> budgets;  // per run; empty for a run that turns the switch off
    for (int p = 0; p < kProcesses; ++p) {
      if (p % kSwitchEvery == 0) {
        budgets.emplace_back();
        runs.push_back(
            home.start({"--memory-store", "set_sync_remote_pricing", R"({"on":false})"}, std::to_string(p)));
      } else {
        budgets.push_back(std::to_string(100 * (round + 1) + p));
        runs.push_back(
            home.start({"--memory-store", "set_monthly_budget", R"({"budget":)" + budgets.back() + "}"},
                       std::to_string(p)));
      }
    }
    // Once all of them queue (or after a while: a slow start only makes the test less searching), the
    // round starts from a known record.
    struct stat locked {};
    ASSERT_EQ(::stat(temp.c_str(), &locked), 0);
    for (int tries = 0; tries < 500; ++tries) {
      const std::optional<int> waiting = lock_waiters(locked.st_ino);
      if (!waiting || *waiting >= kProcesses) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(held.replace(record("1.0", true)));

    // Each answers the record it saved: its own change on a whole record of another writer.
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const Outcome outcome = TempHome::finish(runs[i]);
      EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
      const std::string budget = budgets[i] + ".0";
      EXPECT_TRUE(budgets[i].empty()
                      ? outcome.out.ends_with(R"(,"sync_remote_pricing":false,"last_pricing_sync":12345})"
                                              "\n")
                      : outcome.out == record(budget, true) + "\n" ||
                            outcome.out == record(budget, false) + "\n")
          << outcome.out;
    }
    // The file: one budget of this round, the switch off, the field no writer changed.
    const std::string stored = read_file(settings).value_or("(unreadable)");
    bool one_whole_record = false;
    for (const std::string& budget : budgets) {
      one_whole_record = one_whole_record || (!budget.empty() && stored == record(budget + ".0", false));
    }
    EXPECT_TRUE(one_whole_record) << stored;
    EXPECT_FALSE(fs::exists(temp));
  }
}

}  // namespace
}  // namespace mb
