/*
 * Drives build_summary end to end. A fixture fills a RecordsCache with chosen UsageRecords, writes
 * pricing JSON into a temporary profile and then reads the resulting Summary: the today, week,
 * month and last-30-day totals, the fourteen-day series, the breakdowns by model and by project,
 * the unpriced list and the menubar text. OpenAI rows enter through save_openai_cache and are
 * joined with the log records. Scenarios in several zones pin every period to the local calendar
 * across summer-time changes. openai_row_to_record, sort_by_cost_desc and serialize_summary are
 * also tested on their own.
 */
#include "summary/summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ledger/records_cache.h"
#include "openai/usage_cache.h"
#include "store/data_files.h"
#include "support/log_fixture.h"

namespace mb {
namespace {

using test::TempProfile;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

using Pairs = std::vector<std::pair<std::string, double>>;

// Throws on an unknown zone name, so a scenario stops at once instead of running in some other
// zone.
TimeZone zone(const char* name) {
  const std::optional<TimeZone> found = TimeZone::named(name);
  if (!found) throw std::runtime_error(std::string("no zone ") + name);
  return *found;
}

// A record as the parsers make it: the instant with the zone's offset at it.
UsageRecord record(std::string_view model, std::string_view project, Instant at, const TimeZone& tz,
                   std::int64_t input) {
  UsageRecord r;
  r.model = SharedText(model);
  r.project = SharedText(project);
  r.timestamp = to_local(at, tz);
  r.input = input;
  return r;
}

// Each test gets its own TempProfile. cache_ starts out empty, so a rebuild with no build before
// it reads the profile's real log files, as ReadsTheLogsThroughTheGivenCache needs.
class SummaryTest : public ::testing::Test {
 protected:
  // Builds over exactly these log records: a fresh cache is filled with them first, and as no log file
  // exists the build finds the log signature unchanged and takes them from that cache.
  Summary build(Instant now, const TimeZone& tz, std::vector<UsageRecord> logs) {
    // A new cache for every build keeps records from an earlier build in the same test out of this
    // one.
    cache_ = std::make_unique<RecordsCache>();
    // The loader ignores folders, zone, scan and ledger, and hands back the captured records as a
    // single shared RecordRuns.
    cache_->load(profile_.folders(), tz, [&](const Folders&, const TimeZone&, const LogScan&, LogLedger&) {
      return std::make_shared<const RecordRuns>(std::move(logs));
    });
    return rebuild(now, tz);
  }
  // Builds again over the records of the last build.
  Summary rebuild(Instant now, const TimeZone& tz) {
    // Only the records come from the cache. Pricing files are read again on every call, which the
    // second half of UnknownModelsAreListedOnce... relies on.
    return build_summary({profile_.folders(), tz, now}, *cache_);
  }
  // model -> dollars per million input tokens, nothing for the rest.
  void write_overrides(const std::vector<std::pair<std::string, std::string>>& input_rates) {
    // For example, {{"a","1"},{"b","2"}} gives
    // {"a":{"input":1,"output":0},"b":{"input":2,"output":0}}. The comma is added once something
    // follows the opening brace, and each rate is pasted in as raw JSON number text.
    std::string json = "{";
    for (const auto& [model, rate] : input_rates) {
      json += (json.size() > 1 ? ",\"" : "\"") + model + R"(":{"input":)" + rate + R"(,"output":0})";
    }
    write_file(*app_data_file(profile_.folders(), "pricing_overrides.json"), json + "}");
  }

  TempProfile profile_;
  std::unique_ptr<RecordsCache> cache_ = std::make_unique<RecordsCache>();
};

// With no logs and no pricing files, every total is 0.0, the series holds fourteen zeros, all
// lists are empty, budget is null and budget_status is an empty string. The expected string also
// fixes the order of all twelve keys.
TEST_F(SummaryTest, NothingAtAllGivesZerosAndAllTwelveKeys) {
  const Summary summary = rebuild({1'715'774'400, 0}, zone("Europe/Berlin"));
  EXPECT_EQ(serialize_summary(summary),
            R"({"today":0.0,"week":0.0,"month":0.0,"last30d":0.0,"records":0,"by_model":[],"by_project":[],)"
            R"("series14":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"unpriced":[],)"
            R"("menubar":"$0.00","budget":null,"budget_status":""})");
}

// A real session line is parsed here. 2,000,000 input tokens at one dollar per million give 2.0,
// and the project name is taken from the last part of cwd.
TEST_F(SummaryTest, ReadsTheLogsThroughTheGivenCache) {
  write_file(profile_.path() / ".claude/projects/-home-u-shop/s.jsonl",
             R"({"type":"assistant","timestamp":"2024-05-15T10:00:00Z","cwd":"/home/u/shop","message":)"
             R"({"id":"m1","model":"claude-haiku-4-5","role":"assistant","usage":{"input_tokens":2000000}}})"
             "\n");
  const Summary summary = rebuild({1'715'774'400, 0}, TimeZone::utc());
  EXPECT_EQ(summary.records, 1u);
  EXPECT_EQ(summary.today, 2.0);
  EXPECT_THAT(summary.by_project, ElementsAre(Pair("shop", 2.0)));
}

// Each record costs its own power of two, so every total and series element shows exactly which
// records it holds.
struct Rec {
  // Each flag says whether the record's cost belongs in that total.
  Instant at;
  bool today, week, month, last30;
  int series;  // element of series14, -1 for none
};
struct Scenario {
  const char* what;
  const char* zone;
  Instant now;
  // When set, the loop first asserts that local_midnight has no single answer for this date, so
  // the scenario really covers a midnight that is skipped or repeated.
  std::optional<CivilDate> ambiguous_midnight;  // checked to be skipped or repeated in this zone
  std::vector<Rec> records;
};

// Record i costs 2^i dollars, so the binary digits of a wrong total show exactly which records
// were wrongly counted or left out.
TEST_F(SummaryTest, PeriodsAndSeriesFollowTheLocalCalendar) {
  // The rows expect these rules. Today starts at local midnight and the week six days of 86,400 s
  // before that. The month starts at the first's local midnight. last30d starts exactly 2,592,000
  // s before now, inclusive. No period has an upper end, so tomorrow or the year 9999 still counts
  // as today. When a needed midnight has no single answer, that period starts at now instead.
  // series14[13] is today's local date, series14[0] is thirteen days earlier, and later dates fall
  // in no element.
  const Scenario scenarios[] = {
      {"New York, the day after the change to summer time",
       "America/New_York",
       {1'710'172'800, 0},  // Mon 2024-03-11 12:00 EDT
       std::nullopt,
       {
           {{1'710'129'600, 0}, true, true, true, true, 13},              // today's midnight
           {{1'710'129'599, 999'999'999}, false, false, true, true, 12},  // a nanosecond earlier
           {{1'710'252'000, 0}, true, true, true, true, -1},              // tomorrow 10:00
           {{1'710'127'800, 0}, false, false, true, true, 12},            // yesterday 23:30 EDT
           {{1'709'011'800, 0}, false, false, false, true, 0},            // 13 days ago, 00:30 EST
           {{1'709'008'200, 0}, false, false, false, true, -1},           // 14 days ago, 23:30 EST
           {{1'707'580'800, 0}, false, false, false, true, -1},           // exactly 30 days ago
           {{1'707'580'799, 0}, false, false, false, false, -1},          // a second more
       }},
      {"UTC, the last day of a 31-day month",
       "UTC",
       {1'717'156'800, 0},  // Fri 2024-05-31 12:00
       std::nullopt,
       {
           {{1'714'564'799, 0}, false, false, true, false, -1},  // 2,592,001 s old
           {{1'714'564'800, 0}, false, false, true, true, -1},   // 2,592,000 s old
           {{253'402'300'799, 0}, true, true, true, true, -1},   // 9999-12-31T23:59:59Z
           {{-31'536'000, 0}, false, false, false, false, -1},   // 1969
           {{1'716'767'999, 0}, false, false, true, true, 8},    // Sunday 23:59:59
           {{1'716'768'000, 0}, false, true, true, true, 9},     // Monday 00:00
       }},
      {"Havana, a day whose midnight summer time skips",
       "America/Havana",
       {1'710'086'400, 500'000'000},  // Sun 2024-03-10 12:00:00.5 CDT
       CivilDate{2024, 3, 10},
       {
           {{1'710'086'400, 500'000'000}, true, true, true, true, 13},   // now
           {{1'710'086'400, 499'999'999}, false, true, true, true, 13},  // just before now
           {{1'710'048'600, 0}, false, true, true, true, 13},            // 01:30 CDT that day
           {{1'709'568'000, 500'000'000}, false, true, true, true, 7},   // now minus six whole days
           {{1'709'568'000, 499'999'999}, false, false, true, true, 7},
       }},
      {"Havana, the first of a month whose midnight the end of summer time repeats",
       "America/Havana",
       {1'604'250'000, 0},  // Sun 2020-11-01 12:00 CST
       CivilDate{2020, 11, 1},
       {
           {{1'604'205'000, 0}, false, true, false, true, 13},  // 00:30 CDT, the first pass
           {{1'604'208'600, 0}, false, true, false, true, 13},  // 00:30 CST, the second pass
           {{1'604'250'000, 0}, true, true, true, true, 13},    // now
       }},
      {"Havana, two weeks into that month: the month still starts now",
       "America/Havana",
       {1'605'459'600, 0},  // Sun 2020-11-15 12:00 CST
       std::nullopt,
       {
           {{1'605'416'400, 0}, true, true, false, true, 13},  // today's midnight
           {{1'604'898'000, 0}, false, true, false, true, 7},  // Monday's midnight
           {{1'605'459'600, 0}, true, true, true, true, 13},   // now
       }},
      {"Asuncion, a month whose first midnight summer time skips",
       "America/Asuncion",
       {1'696'431'600, 0},  // Wed 2023-10-04 12:00 -03
       CivilDate{2023, 10, 1},
       {
           {{1'696'388'400, 0}, true, true, false, true, 13},   // today's midnight
           {{1'696'215'600, 0}, false, true, false, true, 11},  // Monday's midnight
           {{1'696'431'600, 0}, true, true, true, true, 13},    // now
       }},
      {"Santiago, winter time began after Monday: the week starts an hour after Monday's midnight",
       "America/Santiago",
       {1'712'505'600, 0},  // Sun 2024-04-07 12:00 -04
       std::nullopt,
       {
           {{1'711'940'400, 0}, false, false, true, true, 7},  // Monday 00:00 -03
           {{1'711'944'000, 0}, false, true, true, true, 7},   // Monday 00:00 -03 plus one hour
       }},
      {"Jerusalem, summer time began after Monday: the week starts an hour before Monday's midnight",
       "Asia/Jerusalem",
       {1'711'875'600, 0},  // Sun 2024-03-31 12:00 +03
       std::nullopt,
       {
           {{1'711'314'000, 0}, false, true, true, true, 6},  // Sunday 23:00 +02
           {{1'711'313'999, 0}, false, false, true, true, 6},
           {{1'711'317'600, 0}, false, true, true, true, 7},  // Monday 00:00 +02
           // The last second there is: its local time lies beyond the time line.
           {{std::numeric_limits<std::int64_t>::max(), 0}, true, true, true, true, -1},
       }},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    const TimeZone tz = zone(s.zone);
    if (s.ambiguous_midnight) {
      // Guards the scenario itself: if the zone data changed and this midnight became ordinary,
      // the case would no longer test what it claims.
      ASSERT_EQ(tz.local_midnight(*s.ambiguous_midnight), std::nullopt);
    }
    std::vector<UsageRecord> logs;
    double today = 0, week = 0, month = 0, last30 = 0;
    std::vector<double> series(14, 0.0);
    for (std::size_t i = 0; i < s.records.size(); ++i) {
      const Rec& r = s.records[i];
      // For example, the fourth record costs 2^3 = 8 dollars, which needs 8,000,000 input tokens
      // at one dollar per million.
      const double cost = std::ldexp(1.0, static_cast<int>(i));
      // claude-haiku-4-5 costs one dollar per million input tokens.
      logs.push_back(record("claude-haiku-4-5", "p", r.at, tz, static_cast<std::int64_t>(cost) * 1'000'000));
      today += r.today ? cost : 0;
      week += r.week ? cost : 0;
      month += r.month ? cost : 0;
      last30 += r.last30 ? cost : 0;
      // A series index of -1, used for too old or future days, adds nothing to any element.
      if (r.series >= 0) series[r.series] += cost;
    }
    const Summary summary = build(s.now, tz, logs);
    EXPECT_EQ(summary.today, today);
    EXPECT_EQ(summary.week, week);
    EXPECT_EQ(summary.month, month);
    EXPECT_EQ(summary.last30d, last30);
    EXPECT_EQ(summary.series14, series);
    EXPECT_EQ(summary.records, s.records.size());
    // by_model holds only this month's spending, so when nothing fell in the month it must be
    // empty rather than hold a zero pair.
    const Pairs month_pairs = month > 0 ? Pairs{{"claude-haiku-4-5", month}} : Pairs{};
    EXPECT_EQ(summary.by_model, month_pairs);
  }
}

// Nine models at 1 to 9 dollars sum to 45 for the month. by_model keeps the top eight, so model-1
// is cut, and by_project keeps the top five. Each of last month's records costs 1,000 dollars, so
// letting them into either list would change its head.
TEST_F(SummaryTest, BreakdownsHoldThisMonthAndAreCutAfterSorting) {
  // model-N costs N dollars per million input tokens.
  std::vector<std::pair<std::string, std::string>> rates;
  for (int n = 1; n <= 9; ++n) rates.emplace_back("model-" + std::to_string(n), std::to_string(n));
  write_overrides(rates);
  const TimeZone tz = TimeZone::utc();
  const Instant now{1'715'774'400, 0};         // 2024-05-15 12:00
  const Instant this_month{1'714'608'000, 0};  // 2024-05-02
  const Instant last_month{1'714'435'200, 0};  // 2024-04-30
  std::vector<UsageRecord> logs;
  // Cheapest first, so a cut before the sort would keep the wrong ones; each project once.
  for (int n = 1; n <= 9; ++n) {
    logs.push_back(record("model-" + std::to_string(n), "p" + std::to_string(n), this_month, tz, 1'000'000));
  }
  // Last month's records would top both lists if they counted.
  logs.push_back(record("model-1", "p1", last_month, tz, 1'000'000'000));
  // The project old appears only last month, so it must be missing from by_project entirely.
  logs.push_back(record("model-1", "old", last_month, tz, 1'000'000'000));

  const Summary summary = build(now, tz, logs);
  EXPECT_EQ(summary.month, 45.0);
  EXPECT_EQ(summary.by_model, (Pairs{{"model-9", 9.0},
                                     {"model-8", 8.0},
                                     {"model-7", 7.0},
                                     {"model-6", 6.0},
                                     {"model-5", 5.0},
                                     {"model-4", 4.0},
                                     {"model-3", 3.0},
                                     {"model-2", 2.0}}));
  EXPECT_EQ(summary.by_project, (Pairs{{"p9", 9.0}, {"p8", 8.0}, {"p7", 7.0}, {"p6", 6.0}, {"p5", 5.0}}));
}

// The three model spellings differ in case and one has a date suffix, yet they form a single key:
// 1 + 2 + 4 = 7. Projects are compared exactly, so shop gets 1 + 4 = 5 and Shop gets 2. All three
// spellings count as priced.
TEST_F(SummaryTest, ModelFormsShareOnePairWhileProjectsKeepTheirCase) {
  const TimeZone tz = TimeZone::utc();
  const Instant now{1'715'774'400, 0};
  const Summary summary = build(now, tz,
                                {record("Claude-Haiku-4-5", "shop", now, tz, 1'000'000),
                                 record("claude-haiku-4-5-20251001", "Shop", now, tz, 2'000'000),
                                 record("CLAUDE-HAIKU-4-5", "shop", now, tz, 4'000'000)});
  EXPECT_THAT(summary.by_model, ElementsAre(Pair("claude-haiku-4-5", 7.0)));
  EXPECT_THAT(summary.by_project, ElementsAre(Pair("shop", 5.0), Pair("Shop", 2.0)));
  EXPECT_THAT(summary.unpriced, ::testing::IsEmpty());
}

// Unpriced names are folded like model keys, so Mystery-20230101 is listed as mystery. The name is
// listed once even though its thousand records are a year old and in no total. Today adds the
// fallback 3, the override 1 and the remote-cache price 2, which gives 6.
TEST_F(SummaryTest, UnknownModelsAreListedOnceOverAllDatesAndPricedAtTheFallback) {
  write_overrides({{"house-model", "1"}});
  write_file(*app_data_file(profile_.folders(), "pricing_remote_cache.json"),
             R"({"remote-model":{"input":2.0,"output":0.0,"cache_write_5m":0.0,"cache_write_1h":0.0,)"
             R"("cache_read":0.0}})");
  const TimeZone tz = TimeZone::utc();
  const Instant now{1'715'774'400, 0};
  std::vector<UsageRecord> logs;
  // The model of last year is in no breakdown, and its thousand records list it once.
  for (int i = 0; i < 1000; ++i) logs.push_back(record("Mystery-20230101", "p", {1'684'152'000, 0}, tz, 1));
  logs.push_back(record("unheard-of", "p", now, tz, 1'000'000));
  logs.push_back(record("house-model", "p", now, tz, 1'000'000));
  logs.push_back(record("remote-model", "p", now, tz, 1'000'000));

  Summary summary = build(now, tz, logs);
  EXPECT_THAT(summary.unpriced, UnorderedElementsAre("mystery", "unheard-of"));
  // The record count covers every record, whatever its date.
  EXPECT_EQ(summary.records, 1003u);
  // Fallback 3 + override 1 + remote 2 dollars.
  EXPECT_EQ(summary.today, 6.0);
  EXPECT_THAT(summary.by_model,
              ElementsAre(Pair("unheard-of", 3.0), Pair("remote-model", 2.0), Pair("house-model", 1.0)));

  // Prices are read anew by every build, with the records from the cache.
  write_overrides({{"house-model", "10"}, {"unheard-of", "0"}});
  // After the rewrite, house-model costs 10 and unheard-of costs 0, so today is 10 + 0 + 2 = 12.
  // unheard-of is now priced and drops out of unpriced.
  summary = rebuild(now, tz);
  EXPECT_EQ(summary.today, 12.0);
  EXPECT_THAT(summary.unpriced, ElementsAre("mystery"));
}

// At a million dollars per million tokens, the three log records cost 1e16, 1 and -1e16, and the
// OpenAI row's single input token costs 1. In doubles, 1e16 + 1 is a tie that rounds back to 1e16,
// then subtracting 1e16 leaves 0, and adding the OpenAI 1 gives exactly 1. Moving the OpenAI row
// to the front gives 1e16 after the second addition and 0 at the end.
TEST_F(SummaryTest, SumsRunInRecordOrderWithOpenAIRowsLast) {
  // Costs 1e16, 1, -1e16 and then an OpenAI row's 1: only that order of additions gives 1.
  write_overrides({{"exact", "1000000"}});
  const TimeZone tz = TimeZone::utc();
  const Instant now{1'715'774'400, 0};
  save_openai_cache(profile_.folders(), {{1'715'731'200, "exact", 1, 0, 0}});
  const Summary summary =
      build(now, tz,
            {record("exact", "p", now, tz, 10'000'000'000'000'000), record("exact", "p", now, tz, 1),
             record("exact", "p", now, tz, -10'000'000'000'000'000)});
  EXPECT_EQ(summary.today, 1.0);
  EXPECT_EQ(summary.series14[13], 1.0);
  EXPECT_THAT(summary.by_model, ElementsAre(Pair("exact", 1.0)));
  EXPECT_EQ(summary.records, 4u);
}

// The row at 00:00 UTC is 20:00 of the previous day in New York, so it lands in series14[12] and
// not in today. It is still in this month, so it enters by_project under openai. The row at the
// largest int64 second is dropped, which leaves two records.
TEST_F(SummaryTest, OpenAIRowsJoinOnTheirLocalDay) {
  const TimeZone tz = zone("America/New_York");
  const Instant now{1'715'788'800, 0};  // Wed 2024-05-15 12:00 EDT
  save_openai_cache(profile_.folders(), {
                                            // 00:00 UTC today: 20:00 yesterday in New York.
                                            {1'715'731'200, "gpt-4o", 1'000'000, 0, 1'000'000},
                                            // Beyond any calendar: dropped.
                                            {std::numeric_limits<std::int64_t>::max(), "gpt-4o", 1, 1, 1},
                                        });
  const Summary summary = build(now, tz, {record("claude-haiku-4-5", "shop", now, tz, 1'000'000)});
  EXPECT_EQ(summary.records, 2u);
  EXPECT_EQ(summary.today, 1.0);
  EXPECT_EQ(summary.series14[12], 3.75);  // 2.5 input + 1.25 cached input per million
  EXPECT_THAT(summary.by_project, ElementsAre(Pair("openai", 3.75), Pair("shop", 1.0)));
}

// The model text is kept exactly as given, with no case folding. The row's third number becomes
// cache_read, both cache_write fields stay zero, and the New York offset of -4 h puts 00:00 UTC on
// the local date of the 14th.
TEST(OpenAIRowToRecord, KeepsTheRowAndTheInstantWithTheLocalOffset) {
  const TimeZone tz = zone("America/New_York");
  const std::optional<UsageRecord> r = openai_row_to_record({1'715'731'200, "GPT-4o", 5, 7, 11}, tz);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->model, "GPT-4o");
  EXPECT_EQ(r->project, "openai");
  EXPECT_EQ(r->source, Source::openai);
  EXPECT_EQ(r->timestamp, (LocalTime{{1'715'731'200, 0}, -4 * 3600}));
  EXPECT_EQ(local_date(r->timestamp), (CivilDate{2024, 5, 14}));
  EXPECT_EQ(
      (std::vector<std::int64_t>{r->input, r->output, r->cache_write, r->cache_write_1h, r->cache_read}),
      (std::vector<std::int64_t>{5, 7, 0, 0, 11}));
}

// The cut follows the UTC instant and is checked in Tokyo: kFirst - 1 is dropped and kLast is
// kept, while both edges of the int64 range are always dropped. A kept row must carry its instant
// unchanged, with zero nanoseconds.
TEST(OpenAIRowToRecord, DropsRowsOutsideTheCalendar) {
  // The calendar runs from -32767-01-01 to 32767-12-31.
  constexpr std::int64_t kFirst = -12'687'428LL * 86'400;
  constexpr std::int64_t kLast = 11'248'738LL * 86'400 - 1;
  const struct {
    std::int64_t ts;
    bool kept;
  } cases[] = {
      {std::numeric_limits<std::int64_t>::min(), false},
      {kFirst - 1, false},
      {kFirst, true},
      {-1, true},  // 1969-12-31T23:59:59Z
      {kLast, true},
      {kLast + 1, false},
      {std::numeric_limits<std::int64_t>::max(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ts);
    const std::optional<UsageRecord> r = openai_row_to_record({c.ts, "gpt-4o", 1, 1, 1}, zone("Asia/Tokyo"));
    ASSERT_EQ(r.has_value(), c.kept);
    if (r) {
      EXPECT_EQ(r->timestamp.instant, (Instant{c.ts, 0}));
    }
  }
}

// Each case uses one million tokens, so the rate equals today's cost. 3.456 rounds to $3.46 and
// 0.004 to $0.00. A negative cost keeps its minus sign after the dollar, and there is no thousands
// separator.
TEST_F(SummaryTest, MenubarShowsTodayWithTwoDecimals) {
  const struct {
    const char* rate;
    const char* menubar;
  } cases[] = {{"3.456", "$3.46"}, {"0.004", "$0.00"}, {"-1.5", "$-1.50"}, {"1234.5", "$1234.50"}};
  const TimeZone tz = TimeZone::utc();
  const Instant now{1'715'774'400, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    write_overrides({{"m", c.rate}});
    EXPECT_EQ(build(now, tz, {record("m", "p", now, tz, 1'000'000)}).menubar, c.menubar);
  }
}

// The sort is descending and stable. b and e tie at 3 and keep their input order, as do a, c and g
// at 1, and a negative cost sorts last.
TEST(SortByCostDesc, HighestFirstAndEqualCostsKeepTheirOrder) {
  Pairs pairs{{"a", 1}, {"b", 3}, {"c", 1}, {"d", 2}, {"e", 3}, {"f", -1}, {"g", 1}};
  sort_by_cost_desc(pairs);
  EXPECT_EQ(pairs, (Pairs{{"b", 3}, {"e", 3}, {"d", 2}, {"a", 1}, {"c", 1}, {"g", 1}, {"f", -1}}));

  // Costs that are not numbers compare neither way; the sort must still finish with every pair kept.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Pairs odd;
  // Every third cost is NaN. Only the size is checked, because no order is defined once NaN
  // compares false both ways.
  for (int i = 0; i < 40; ++i) odd.emplace_back(std::to_string(i), i % 3 == 0 ? nan : i);
  sort_by_cost_desc(odd);
  EXPECT_EQ(odd.size(), 40u);
}

TEST(SerializeSummary, WritesEveryFieldInOrderWithNullsForWhatIsNotANumber) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Summary summary;
  summary.today = 0.1;
  summary.week = 1e21;
  summary.month = inf;
  summary.last30d = nan;
  summary.records = 18'446'744'073'709'551'615u;
  summary.by_model = {{"claude-\"q\"\\", 2.5}, {"x", -inf}};
  summary.by_project = {{"caf\xc3\xa9\n\x01", 3}};
  summary.series14[0] = 1.25;
  summary.series14[13] = nan;
  summary.unpriced = {"a\tb", "日本"};
  summary.menubar = "$0.10";
  summary.budget = 50;
  summary.budget_status = BudgetLevel::warn;
  EXPECT_EQ(serialize_summary(summary),
            R"({"today":0.1,"week":1e21,"month":null,"last30d":null,"records":18446744073709551615,)"
            R"("by_model":[["claude-\"q\"\\",2.5],["x",null]],"by_project":[["café\n\u0001",3.0]],)"
            R"("series14":[1.25,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,null],)"
            R"("unpriced":["a\tb","日本"],"menubar":"$0.10","budget":50.0,"budget_status":"warn"})");

  // A NaN budget and an absent budget are both written as null.
  summary.budget = nan;
  EXPECT_THAT(serialize_summary(summary), ::testing::HasSubstr(R"("budget":null,)"));
  summary.budget.reset();
  EXPECT_THAT(serialize_summary(summary), ::testing::HasSubstr(R"("budget":null,)"));
}

}  // namespace
}  // namespace mb
