/*
 * Tests RFC 3339 parsing, civil-day conversion, zone offsets, local dates and midnights, the
 * offset cache and how TimeZone::local reads TZ. Expected instants come from utc(), which is plain
 * arithmetic on a day number, so they do not depend on the parser under test. The zone tests need
 * the system's zone data, and zone() turns a missing name into a thrown failure. ScopedTz changes
 * the process environment and restores it when its scope ends.
 */
#include "ledger/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace mb {
namespace {

// Seconds of a UTC civil time, computed independently of the code under test's parser.
constexpr std::int64_t utc(std::int64_t days_since_epoch, int h, int m, int s) {
  // For example, day 19783 at 12:34:56 gives 19783 * 86400 + 45296 = 1,709,296,496; negative day
  // numbers work the same way.
  return days_since_epoch * 86400 + h * 3600 + m * 60 + s;
}

// Each case checks both that the text is accepted and the exact instant; a numeric offset is
// subtracted, so +01:00 at 12:34:56 becomes 11:34:56 UTC and -05:30 becomes 18:04:56.
TEST(ParseRfc3339, AcceptsTheGrammarAndComputesTheInstant) {
  // 2024-03-01 is day 19783 since 1970-01-01; 2016-12-31 is day 17166.
  struct Case {
    const char* text;
    std::int64_t seconds;
    std::uint32_t nanos;
  };
  // The lower bound, -62,167,219,200, is day -719528 (60 days before day -719468, tested below)
  // times 86400.
  const Case cases[] = {
      {"2024-03-01T12:34:56Z", utc(19783, 12, 34, 56), 0},
      {"2024-03-01t12:34:56z", utc(19783, 12, 34, 56), 0},
      {"2024-03-01 12:34:56Z", utc(19783, 12, 34, 56), 0},
      {"2024-03-01T12:34:56.5Z", utc(19783, 12, 34, 56), 500'000'000},
      {"2024-03-01T12:34:56.000000001Z", utc(19783, 12, 34, 56), 1},
      {"2024-03-01T12:34:56.1234567899999Z", utc(19783, 12, 34, 56), 123'456'789},  // truncated
      {"2024-03-01T12:34:56+01:00", utc(19783, 11, 34, 56), 0},
      {"2024-03-01T12:34:56-05:30", utc(19783, 18, 4, 56), 0},
      {"2024-03-01T00:00:00+23:59", utc(19783, 0, 0, 0) - 23 * 3600 - 59 * 60, 0},
      {"2024-03-01T12:34:56-00:00", utc(19783, 12, 34, 56), 0},
      {"2024-02-29T00:00:00Z", utc(19782, 0, 0, 0), 0},  // leap year
      {"2000-02-29T00:00:00Z", utc(11016, 0, 0, 0), 0},  // divisible by 400
      // A leap second stays in its own minute and day: the last instant of the :59 second.
      {"2016-12-31T23:59:60Z", utc(17166, 23, 59, 59), 999'999'999},
      {"2016-12-31T23:59:60.25Z", utc(17166, 23, 59, 59), 999'999'999},
      {"2017-01-01T00:59:60+01:00", utc(17166, 23, 59, 59), 999'999'999},
      {"1969-12-31T23:59:59.5Z", -1, 500'000'000},
      {"0000-01-01T00:00:00Z", -62'167'219'200, 0},
      {"9999-12-31T23:59:59Z", 253'402'300'799, 0},
  };
  // ASSERT_TRUE ends the whole test on the first rejected case, so parsed is never dereferenced
  // while empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->seconds, c.seconds);
    EXPECT_EQ(parsed->nanos, c.nanos);
  }
}

// A lowercase t or z and a space separator pass above, but a comma before the fraction, a missing
// zone or any extra character must fail.
TEST(ParseRfc3339, RejectsEverythingElse) {
  const char* const cases[] = {
      "",
      "2024-03-01",
      "2024-03-01T12:34Z",
      "2024-03-01T12:34:56",              // no zone
      "2024-03-01T12:34:56+0100",         // offset without colon
      "2024-03-01T12:34:56+01",           //
      "2024-03-01T12:34:56+24:00",        // offset hour
      "2024-03-01T12:34:56+01:60",        // offset minute
      "2024-03-01T12:34:56.Z",            // fraction without digits
      "2024-03-01T12:34:56,5Z",           //
      "2024-03-01T12:34:56ZZ",            // trailing characters
      "2024-03-01T12:34:56Z ",            //
      " 2024-03-01T12:34:56Z",            //
      "2024-03-01X12:34:56Z",             // separator
      "2024-3-01T12:34:56Z",              // field widths
      "24-03-01T12:34:56Z",               //
      "2024-03-01T12:34:5Z",              //
      "2024-00-01T00:00:00Z",             // calendar
      "2024-13-01T00:00:00Z",             //
      "2024-01-00T00:00:00Z",             //
      "2024-04-31T00:00:00Z",             //
      "2023-02-29T00:00:00Z",             // not a leap year
      "1900-02-29T00:00:00Z",             // divisible by 100
      "2024-03-01T24:00:00Z",             // time
      "2024-03-01T12:60:00Z",             //
      "2024-03-01T12:00:61Z",             //
      "+2024-03-01T12:00:00Z",            //
      "2024-03-01T12:00:00.5",            //
      "2024-03-01T12:00:00\xEF\xBC\xBA",  // a full-width Z
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // EXPECT rather than ASSERT, so every accepted string is reported, not only the first.
    EXPECT_FALSE(parse_rfc3339(text).has_value());
  }
}

// Day 0 and day -1 straddle the epoch, and -719468 checks that the inverse maps back to the same
// date.
TEST(CivilDays, KnownDaysAndRoundTrip) {
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  EXPECT_EQ(days_from_civil({2000, 3, 1}), 11017);
  EXPECT_EQ(days_from_civil({1969, 12, 31}), -1);
  EXPECT_EQ(days_from_civil({0, 3, 1}), -719468);
  EXPECT_EQ(civil_from_days(-719468), (CivilDate{0, 3, 1}));
  // The loop runs in steps of 7 from before year 0 to far past year 9999, so negative years are
  // round-tripped too; each decoded month and day must stay in range.
  for (std::int64_t day = -800'000; day <= 3'000'000; day += 7) {
    const CivilDate date = civil_from_days(day);
    ASSERT_EQ(days_from_civil(date), day);
    ASSERT_GE(date.month, 1u);
    ASSERT_LE(date.month, 12u);
    ASSERT_GE(date.day, 1u);
    ASSERT_LE(date.day, 31u);
  }
}

// Turns missing zone data into an exception naming the zone, instead of dereferencing an empty
// optional.
TimeZone zone(const char* name) {
  const auto found = TimeZone::named(name);
  if (!found) throw std::runtime_error(std::string("zone data missing: ") + name);
  return *found;
}

// Unknown and empty names give nullopt; Berlin is 3600 at day 19737 and 7200 at day 19920.
TEST(TimeZoneTest, NamedZonesAndOffsets) {
  EXPECT_FALSE(TimeZone::named("Not/AZone").has_value());
  EXPECT_FALSE(TimeZone::named("").has_value());
  const TimeZone berlin = zone("Europe/Berlin");
  EXPECT_EQ(berlin.offset_at(utc(19737, 12, 0, 0)), 3600);  // 2024-01-15
  EXPECT_EQ(berlin.offset_at(utc(19920, 12, 0, 0)), 7200);  // 2024-07-15
  EXPECT_EQ(TimeZone::utc().offset_at(utc(19920, 12, 0, 0)), 0);
  EXPECT_EQ(zone("America/New_York").offset_at(utc(19737, 12, 0, 0)), -5 * 3600);
}

TEST(TimeZoneTest, NoonUtcInAZoneOneHourAheadIsOnePmLocal) {
  // Etc/GMT-1 is UTC+1 all year (the POSIX sign is inverted in these names).
  const Instant noon{utc(19783, 12, 0, 0), 0};
  const LocalTime local = to_local(noon, zone("Etc/GMT-1"));
  EXPECT_EQ(local.instant, noon);
  EXPECT_EQ(local.offset_seconds, 3600);
  // 19783 * 86400 + 43200 + 3600 taken mod 86400 leaves 46800, which is 13 hours.
  EXPECT_EQ((local.instant.seconds + local.offset_seconds) % 86400, 13 * 3600);
  EXPECT_EQ(local_date(local), (CivilDate{2024, 3, 1}));
}

// Only the stored offset decides the date, with no zone involved: 23:30 UTC at +3600 moves to the
// next day, and 00:30 at -3600 moves to the previous one.
TEST(TimeZoneTest, LocalDateUsesTheRecordsOwnOffset) {
  struct Case {
    LocalTime time;
    CivilDate date;
  };
  const Case cases[] = {
      {{{utc(19783, 23, 30, 0), 0}, 3600}, {2024, 3, 2}},
      {{{utc(19783, 0, 30, 0), 0}, -3600}, {2024, 2, 29}},
      {{{-1, 999'999'999}, 0}, {1969, 12, 31}},
      {{{0, 0}, -1}, {1969, 12, 31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time.instant.seconds);
    EXPECT_EQ(local_date(c.time), c.date);
  }
}

// Returns nullopt when midnight is skipped or occurs twice; in Berlin midnight is 3600 seconds
// before UTC midnight, even on the day of a change at 02:00.
TEST(TimeZoneTest, LocalMidnightIsNothingWhenSkippedOrRepeated) {
  struct Case {
    const char* zone;
    CivilDate date;
    std::optional<std::int64_t> midnight;
  };
  const Case cases[] = {
      {"Europe/Berlin", {2024, 3, 1}, utc(19783, 0, 0, 0) - 3600},
      {"Europe/Berlin", {2024, 3, 31}, utc(19813, 0, 0, 0) - 3600},  // change at 02:00, not midnight
      {"America/Havana", {2023, 3, 12}, std::nullopt},               // 00:00 -> 01:00
      {"America/Havana", {2023, 11, 5}, std::nullopt},               // 01:00 -> 00:00
      {"America/Havana", {2023, 11, 6}, utc(19667, 0, 0, 0) + 5 * 3600},
      {"America/Asuncion", {2023, 10, 1}, std::nullopt},  // 00:00 -> 01:00
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.date.year) + "-" +
                 std::to_string(c.date.month) + "-" + std::to_string(c.date.day));
    EXPECT_EQ(zone(c.zone).local_midnight(c.date), c.midnight);
  }
  // In UTC the local midnight is exactly the day's start.
  EXPECT_EQ(TimeZone::utc().local_midnight({2024, 3, 1}), utc(19783, 0, 0, 0));
}

TEST(TimeZoneTest, OffsetCacheAgreesWithTheZoneAcrossChanges) {
  const TimeZone havana = zone("America/Havana");
  OffsetCache cache(havana);
  // Forwards over several years hour by hour, then jumping back and forth, then far outside the data.
  for (std::int64_t t = utc(19300, 0, 0, 0); t < utc(20400, 0, 0, 0); t += 3607) {
    ASSERT_EQ(cache.offset_at(t), havana.offset_at(t)) << t;
  }
  for (std::int64_t step = 0; step < 2000; ++step) {
    // Since 7919 and 1000 share no factor, steps 0 to 999 reach each of the 1000 days once in
    // scattered order, which forces the cache to jump back and forth; step % 3 adds 0, 30 or 60
    // minutes.
    const std::int64_t t = utc(19300, 0, 0, 0) + ((step * 7919) % 1000) * 86400 + (step % 3) * 1800;
    ASSERT_EQ(cache.offset_at(t), havana.offset_at(t)) << t;
  }
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Both ends of the int64 range, and a point far before the zone data, must match the zone
  // without overflowing.
  for (const std::int64_t t : {kMin, kMin + 1, std::int64_t{-70'000'000'000}, kMax, kMax - 1}) {
    ASSERT_EQ(cache.offset_at(t), havana.offset_at(t)) << t;
  }
}

// Sets TZ for one scope and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    // Saves the previous value before overwriting it, so the destructor can put it back.
    if (const char* old = std::getenv("TZ")) old_ = old;
    if (value) {
      ::setenv("TZ", value, 1);
    } else {
      ::unsetenv("TZ");
    }
  }
  ~ScopedTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  // Empty when TZ was unset before, in which case the destructor unsets it again.
  std::optional<std::string> old_;
};

// A leading colon and an absolute zoneinfo path name a zone; unknown names, the empty string and a
// POSIX rule string all give offset 0.
TEST(TimeZoneTest, LocalHonoursTz) {
  const std::int64_t winter = utc(19737, 12, 0, 0);
  struct Case {
    const char* tz;
    std::int32_t offset;
  };
  const Case cases[] = {
      {"UTC", 0},
      {"Europe/Berlin", 3600},
      {":Europe/Berlin", 3600},
      {"/usr/share/zoneinfo/Asia/Tokyo", 9 * 3600},
      {"America/New_York", -5 * 3600},
      {"Not/AZone", 0},
      {"", 0},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 0},  // a rule, not a zone name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    // Scoped to one iteration, so TZ is restored before the next case and after the test.
    const ScopedTz tz(c.tz);
    EXPECT_EQ(TimeZone::local().offset_at(winter), c.offset);
  }
}

}  // namespace
}  // namespace mb
