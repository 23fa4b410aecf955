/*
 * Tests RecordsCache, which takes folders, a time zone and a parse callback, stamps every entry
 * named like a log under the Claude Code and OpenClaw roots through collect_log_stamps, and calls
 * the parse only when those stamps or the zone differ from what it stored. CountingParse stands in
 * for the real parse and names each result by its call number, so a test can change the disk
 * between two loads and read from the first model name whether a reparse happened. Other tests
 * check the stamps themselves, concurrent callers through waiting(), and the broken() state after
 * a parse throws.
 */
#include "ledger/records_cache.h"

#include "ledger/log_ledger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mb {
namespace {

namespace fs = std::filesystem;

// A profile that is missing and one whose log folders do not exist must both hash to this value,
// so an absent root adds nothing to the signature.
constexpr std::uint64_t kEmptySignature = 0xbd60acb658c79e45ULL;  // SipHash-1-3 of the count 0 alone
// Every log make_profile writes gets this whole-second mtime, so a case can move a stamp by
// exactly one second or leave it identical.
constexpr std::int64_t kBaseTime = 1'700'000'000;

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, so the bytes are on
  // disk before the next set_mtime or load.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

void append_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

// Access and modification times are both set, and AT_SYMLINK_NOFOLLOW changes a link's own times
// rather than its target's. The link tests depend on that.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanos = 0) {
  const timespec times[2] = {{static_cast<time_t>(seconds), nanos}, {static_cast<time_t>(seconds), nanos}};
  // An ASSERT in a void helper ends only the helper, so the calling test is marked failed but
  // keeps running.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<UsageRecord> records_named(std::string_view model, int count) {
  std::vector<UsageRecord> records(count);
  for (int i = 0; i < count; ++i) {
    records[i].model = SharedText(model);
    // Distinct inputs make the records unequal, so an equality check catches a reordered or
    // mixed-up result.
    records[i].input = i;
  }
  return records;
}

UsageRecords::Shared runs_named(std::string_view model, int count) {
  // The runs are wrapped as shared const RecordRuns because that is the type a RefreshLogs
  // callback returns.
  return std::make_shared<const RecordRuns>(records_named(model, count));
}

// A parse that counts its calls and tells its results apart by the call number ("parse1", ...).
struct CountingParse {
  std::atomic<int> calls{0};
  // The lambda captures this, so the CountingParse must outlive every load that uses it. Because
  // the counter is incremented first, the first call yields "parse1", each with three records.
  RefreshLogs fn() {
    return [this](const Folders&, const TimeZone&, const LogScan&, LogLedger&) {
      return runs_named("parse" + std::to_string(++calls), 3);
    };
  }
};

std::string first_model(const UsageRecords& records) {
  // An empty result gives an empty name, so a test comparing names fails cleanly instead of
  // dereferencing begin().
  return records.empty() ? std::string() : records.begin()->model.str();
}

class RecordsCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so each test gets its own directory, which TearDown
    // removes.
    char pattern[] = "/tmp/mb-records-cache-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    temp_ = pattern;
  }
  void TearDown() override { fs::remove_all(temp_); }

  // A profile with one Claude Code log and one OpenClaw session log, both dated kBaseTime.
  Folders make_profile(const std::string& name) {
    const fs::path profile = temp_ / name;
    for (const fs::path& log :
         {claude(profile) / "p" / "a.jsonl", openclaw(profile) / "x/sessions/s.jsonl"}) {
      // Each log starts at three bytes, so appending another "{}\n" changes its size to six.
      write_file(log, "{}\n");
      // The mtime is set after the write, because writing would otherwise stamp the file with the
      // current time.
      set_mtime(log, kBaseTime);
    }
    return Folders{profile, std::nullopt};
  }
  static fs::path claude(const fs::path& profile) { return profile / ".claude/projects"; }
  static fs::path openclaw(const fs::path& profile) { return profile / ".openclaw/agents"; }

  fs::path temp_;
  const TimeZone utc_ = TimeZone::utc();
};

TEST_F(RecordsCacheTest, FirstCallParsesThenUnchangedLogsReuseTheSameRecords) {
  const Folders folders = make_profile("p");
  RecordsCache cache;
  CountingParse parse;
  // The first load parses. The second finds the same stamps and zone and reuses the stored result.
  const UsageRecords first = cache.load(folders, utc_, parse.fn());
  const UsageRecords second = cache.load(folders, utc_, parse.fn());
  EXPECT_EQ(parse.calls, 1);
  EXPECT_EQ(first_model(second), "parse1");
  EXPECT_EQ(second, first);
  // Handed out by sharing, not by copying every record.
  EXPECT_EQ(second.shared(), first.shared());
}

TEST_F(RecordsCacheTest, EveryStampChangeUnderEitherRootParsesAgain) {
  struct Case {
    const char* what;
    bool reparses;
    std::function<void(const fs::path& profile)> change;
  };
  const Case cases[] = {
      {"add a Claude Code log", true, [](const fs::path& p) { write_file(claude(p) / "p/b.jsonl", "{}\n"); }},
      {"add an OpenClaw session log", true,
       [](const fs::path& p) { write_file(openclaw(p) / "y/sessions/t.jsonl", ""); }},
      {"add a .jsonl outside sessions", true,
       [](const fs::path& p) { write_file(openclaw(p) / "x/n.jsonl", ""); }},
      {"add a folder named like a log", true,
       [](const fs::path& p) { fs::create_directory(claude(p) / "d.jsonl"); }},
      {"delete a log", true, [](const fs::path& p) { fs::remove(openclaw(p) / "x/sessions/s.jsonl"); }},
      {"rename a log", true,
       [](const fs::path& p) { fs::rename(claude(p) / "p/a.jsonl", claude(p) / "p/c.jsonl"); }},
      {"append, same mtime", true,
       [](const fs::path& p) {
         // Only the size changes here, from 3 to 6 bytes, because the mtime is put back right
         // after the append.
         append_file(claude(p) / "p/a.jsonl", "{}\n");
         set_mtime(claude(p) / "p/a.jsonl", kBaseTime);
       }},
      {"touch to the next second", true,
       [](const fs::path& p) { set_mtime(claude(p) / "p/a.jsonl", kBaseTime + 1); }},
      {"same size rewritten in the same second", false,
       [](const fs::path& p) {
         // The size stays at three bytes and the mtime stays within the same second. Stamps keep
         // only whole seconds, as the fraction case below shows, so this rewrite is not seen.
         write_file(claude(p) / "p/a.jsonl", "[]\n");
         set_mtime(claude(p) / "p/a.jsonl", kBaseTime, 999'999'999);
       }},
      {"add files not named like logs", false,
       [](const fs::path& p) {
         // None of these counts as a log. The name must end in lowercase .jsonl, with something
         // before it.
         for (const char* name : {"x.JSONL", ".jsonl", "x.jsonl.bak", "x.jsonl2", "notes.txt"})
           write_file(claude(p) / "p" / name, "{}\n");
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh profile so that earlier changes cannot leak into it.
    const Folders folders = make_profile("case" + std::to_string(n++));
    RecordsCache cache;
    CountingParse parse;
    cache.load(folders, utc_, parse.fn());
    c.change(*folders.profile);
    const UsageRecords after = cache.load(folders, utc_, parse.fn());
    EXPECT_EQ(first_model(after), c.reparses ? "parse2" : "parse1");
    // The third load must reuse what the second one parsed, which proves a reparse result is
    // stored and not only returned.
    cache.load(folders, utc_, parse.fn());
    EXPECT_EQ(parse.calls, c.reparses ? 2 : 1) << "a parse must be stored and reused";
  }
}

TEST_F(RecordsCacheTest, StampsTakeEachEntrysOwnMetadata) {
  const fs::path profile = temp_ / "stamps";
  const fs::path root = claude(profile);
  struct Times {
    const char* name;
    std::int64_t seconds;
    long nanos;
    std::uint64_t mtime;
  };
  // The last field is the expected stamp. Times before the epoch become 0, including -1 s plus 0.5
  // s, which is -0.5 s. Nanoseconds are dropped, so kBaseTime plus 0.999999999 s stays kBaseTime.
  // Every file holds five bytes.
  const Times times[] = {
      {"before-epoch.jsonl", -5, 0, 0},
      {"just-before-epoch.jsonl", -1, 500'000'000, 0},
      {"epoch.jsonl", 0, 0, 0},
      {"fraction.jsonl", kBaseTime, 999'999'999, kBaseTime},
  };
  for (const Times& t : times) {
    write_file(root / t.name, "12345");
    set_mtime(root / t.name, t.seconds, t.nanos);
  }
  // A link is stamped by itself: its size is the length of its target's path, not the target's.
  const std::string target = (temp_ / "outside/target.log").string();
  write_file(target, std::string(1000, 'x'));
  fs::create_directories(openclaw(profile) / "a/sessions");
  fs::create_symlink(target, openclaw(profile) / "a/sessions/link.jsonl");
  set_mtime(openclaw(profile) / "a/sessions/link.jsonl", kBaseTime + 7);
  // A folder named like a log file is stamped too; a name that is not UTF-8 is made lossy.
  fs::create_directory(openclaw(profile) / "a/dir.jsonl");
  set_mtime(openclaw(profile) / "a/dir.jsonl", kBaseTime);
  // 0xFF is not valid UTF-8, so the expected path shows it replaced by U+FFFD, encoded as the
  // bytes EF BF BD.
  write_file(root / "bad\xFF.jsonl", "");
  set_mtime(root / "bad\xFF.jsonl", kBaseTime);

  std::vector<LogFileStamp> stamps = collect_log_stamps(Folders{profile, std::nullopt});
  // Both lists are sorted before comparing, because the test does not rely on the order in which
  // entries are walked.
  std::sort(stamps.begin(), stamps.end());
  const std::string c = root.string() + "/", o = openclaw(profile).string() + "/";
  std::vector<LogFileStamp> expected = {
      {c + "bad\xEF\xBF\xBD.jsonl", kBaseTime, 0},
      {o + "a/sessions/link.jsonl", kBaseTime + 7, target.size()},
  };
  for (const Times& t : times) expected.push_back({c + t.name, t.mtime, 5});
  struct stat dir {};
  ASSERT_EQ(lstat((o + "a/dir.jsonl").c_str(), &dir), 0);
  // A folder's size depends on the filesystem, so it is read with lstat rather than written down.
  expected.push_back({o + "a/dir.jsonl", kBaseTime, static_cast<std::uint64_t>(dir.st_size)});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stamps, expected);
}

TEST_F(RecordsCacheTest, ALogChangedDuringTheParseIsParsedAgainNextCall) {
  const Folders folders = make_profile("during");
  RecordsCache cache;
  CountingParse counting;
  const RefreshLogs parse = [&](const Folders& f, const TimeZone& z, const LogScan& scan, LogLedger& ledger) {
    // The first parse grows the log while it runs. The second load still reparses, which shows the
    // cache stores the stamps taken before the parse. The third load then reuses "parse2".
    if (counting.calls == 0) append_file(claude(*f.profile) / "p/a.jsonl", "{}\n");
    return counting.fn()(f, z, scan, ledger);
  };
  cache.load(folders, utc_, parse);
  EXPECT_EQ(first_model(cache.load(folders, utc_, parse)), "parse2");
  EXPECT_EQ(first_model(cache.load(folders, utc_, parse)), "parse2");
}

TEST_F(RecordsCacheTest, ChangingOnlyALinksTargetKeepsTheCache) {
  const Folders folders = make_profile("link");
  const fs::path target = temp_ / "target.log";
  write_file(target, "{}\n");
  fs::create_symlink(target, claude(*folders.profile) / "p/link.jsonl");
  RecordsCache cache;
  CountingParse parse;
  cache.load(folders, utc_, parse.fn());
  // The target's size and mtime both change, but lstat on the link itself sees nothing new, so no
  // reparse happens.
  append_file(target, "{\"more\":1}\n");
  set_mtime(target, kBaseTime + 100);
  cache.load(folders, utc_, parse.fn());
  EXPECT_EQ(parse.calls, 1);
}

TEST_F(RecordsCacheTest, WithoutRootsTheEmptyListIsStored) {
  const Folders no_profile{};
  const Folders empty_profile{temp_ / "empty", std::nullopt};
  fs::create_directories(*empty_profile.profile);
  for (const Folders& folders : {no_profile, empty_profile}) {
    SCOPED_TRACE(folders.profile ? "empty profile" : "no profile");
    EXPECT_EQ(log_signature(collect_log_stamps(folders)), kEmptySignature);
    RecordsCache cache;
    int calls = 0;
    const RefreshLogs parse = [&](const Folders&, const TimeZone&, const LogScan&, LogLedger&) {
      ++calls;
      // An empty result is stored like any other, so the second load does not call the parse.
      return std::make_shared<const RecordRuns>();
    };
    EXPECT_TRUE(cache.load(folders, utc_, parse).empty());
    EXPECT_TRUE(cache.load(folders, utc_, parse).empty());
    EXPECT_EQ(calls, 1);
  }
}

TEST_F(RecordsCacheTest, AnotherZoneParsesAgain) {
  const Folders folders = make_profile("zone");
  // A named zone can be absent from the system's zone data, so the test stops if the lookup fails.
  const std::optional<TimeZone> berlin = TimeZone::named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  RecordsCache cache;
  CountingParse parse;
  cache.load(folders, utc_, parse.fn());
  EXPECT_EQ(first_model(cache.load(folders, *berlin, parse.fn())), "parse2");
  EXPECT_EQ(first_model(cache.load(folders, *berlin, parse.fn())), "parse2");
  // Going back to UTC parses again, which shows only the most recent zone's result is kept.
  EXPECT_EQ(first_model(cache.load(folders, utc_, parse.fn())), "parse3");
}

TEST_F(RecordsCacheTest, ConcurrentCallsAfterAChangeParseOnce) {
  const Folders folders = make_profile("threads");
  RecordsCache cache;
  CountingParse plain;
  cache.load(folders, utc_, plain.fn());
  write_file(claude(*folders.profile) / "p/new.jsonl", "{}\n");

  std::atomic<int> calls{0};
  // The first latch tells the main thread the first caller is inside the parse. The second latch
  // holds that caller there.
  std::latch parsing(1), release(1);
  const RefreshLogs blocking = [&](const Folders&, const TimeZone&, const LogScan&, LogLedger&) {
    // Only the first call blocks. If the second caller also parsed, calls would reach 2.
    if (calls.fetch_add(1) == 0) {
      parsing.count_down();
      release.wait();
    }
    return runs_named("blocked", 2);
  };
  UsageRecords a, b;
  std::thread first([&] { a = cache.load(folders, utc_, blocking); });
  parsing.wait();
  std::thread second([&] { b = cache.load(folders, utc_, blocking); });
  // The parse is held until the second caller has walked the logs and waits for the lock.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (cache.waiting() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  EXPECT_EQ(cache.waiting(), 1u) << "the second caller never reached the lock during the parse";
  release.count_down();
  first.join();
  second.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(first_model(a), "blocked");
  // The second caller receives the first caller's result by sharing, not from a parse of its own.
  EXPECT_EQ(a.shared(), b.shared());
}

TEST_F(RecordsCacheTest, AFailedParseBreaksTheCacheForGood) {
  const Folders folders = make_profile("broken");
  RecordsCache cache;
  CountingParse parse;
  cache.load(folders, utc_, parse.fn());
  write_file(claude(*folders.profile) / "p/new.jsonl", "{}\n");
  const RefreshLogs failing = [](const Folders&, const TimeZone&, const LogScan&,
                                 LogLedger&) -> UsageRecords::Shared {
    throw std::runtime_error("parse failed");
  };
  // The exception reaches the caller, and the cache is marked broken rather than keeping the old
  // records.
  EXPECT_THROW(cache.load(folders, utc_, failing), std::runtime_error);
  EXPECT_TRUE(cache.broken());
  // From now on nothing changes on disk, yet every call parses, each from a state of its own.
  std::vector<const LogLedger*> ledgers;
  const RefreshLogs counted = [&](const Folders& f, const TimeZone& z, const LogScan& scan,
                                  LogLedger& ledger) {
    ledgers.push_back(&ledger);
    return parse.fn()(f, z, scan, ledger);
  };
  // Nothing changes on disk, yet the same CountingParse is called again each time, yielding
  // "parse2" and then "parse3". A broken cache never reuses a result.
  for (const char* expected : {"parse2", "parse3"}) {
    EXPECT_EQ(first_model(cache.load(folders, utc_, counted)), expected);
  }
  EXPECT_EQ(ledgers.size(), 2u);
}

TEST_F(RecordsCacheTest, AppendsStayWithTheCaller) {
  const Folders folders = make_profile("appends");
  RecordsCache cache;
  CountingParse parse;
  UsageRecords mine = cache.load(folders, utc_, parse.fn());
  // The append works on the caller's copy. The next load still returns the three stored "parse1"
  // records.
  mine.push_back(records_named("openai", 1)[0]);
  EXPECT_EQ(mine.size(), 4u);
  const UsageRecords again = cache.load(folders, utc_, parse.fn());
  EXPECT_EQ(again.size(), 3u);
  EXPECT_EQ(again, UsageRecords(records_named("parse1", 3)));
}

}  // namespace
}  // namespace mb
