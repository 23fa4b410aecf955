#pragma once
// Instants, local offsets and the machine's time zone. Every local-time rule takes the zone as a
// parameter so tests can fix it; production passes TimeZone::local().
#include <cstdint>
#include <optional>
#include <string_view>

namespace date {
class time_zone;
}

namespace mb {

// A point on the UTC time line: whole seconds since 1970-01-01T00:00:00Z (floored) and nanoseconds.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 ..= 999'999'999
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// An instant together with the offset from UTC that the local zone has at it.
struct LocalTime {
  Instant instant;
  std::int32_t offset_seconds = 0;
  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

// A civil calendar date (proleptic Gregorian).
struct CivilDate {
  std::int32_t year = 1970;
  std::uint32_t month = 1;  // 1..12
  std::uint32_t day = 1;    // 1..31
  friend auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

// A time zone of the IANA database. Cheap to copy; the zone data lives for the whole process.
class TimeZone {
 public:
  // The machine's zone ($TZ, else /etc/localtime); UTC when neither can be read.
  static TimeZone local();
  // A named zone such as "Europe/Berlin"; nothing when the name is unknown.
  static std::optional<TimeZone> named(std::string_view name);
  static TimeZone utc();

  // Offset from UTC in seconds in force at the instant.
  std::int32_t offset_at(std::int64_t unix_seconds) const;
  // The whole stretch of time around the instant during which that offset holds.
  struct OffsetSpan {
    std::int64_t begin = 0;  // first second of the stretch
    std::int64_t end = 0;    // first second after it
    std::int32_t offset_seconds = 0;
  };
  OffsetSpan span_at(std::int64_t unix_seconds) const;
  // The instant of 00:00:00 local time on the date, when that local time is exactly one instant;
  // nothing when a daylight-saving change skips or repeats it.
  std::optional<std::int64_t> local_midnight(CivilDate date) const;

  // The same zone of the database (what cached local times were converted with).
  friend bool operator==(const TimeZone&, const TimeZone&) = default;

 private:
  explicit TimeZone(const date::time_zone* zone) : zone_(zone) {}
  const date::time_zone* zone_;
};

LocalTime to_local(Instant instant, const TimeZone& zone);

// Converts many instants that mostly lie close together (log records in time order): keeps the last
// offset stretch and asks the zone database only when an instant falls outside it. One per thread.
class OffsetCache {
 public:
  explicit OffsetCache(const TimeZone& zone) : zone_(zone) {}
  std::int32_t offset_at(std::int64_t unix_seconds) {
    if (unix_seconds < span_.begin || unix_seconds >= span_.end) span_ = zone_.span_at(unix_seconds);
    return span_.offset_seconds;
  }
  LocalTime to_local(Instant instant) { return {instant, offset_at(instant.seconds)}; }

 private:
  TimeZone zone_;
  TimeZone::OffsetSpan span_;  // empty until the first lookup
};

// The local calendar date of a LocalTime (its instant shifted by its own offset).
CivilDate local_date(const LocalTime& time);
// Days from 1970-01-01 of a civil date, and back.
std::int64_t days_from_civil(CivilDate date) noexcept;
CivilDate civil_from_days(std::int64_t days) noexcept;

// RFC 3339 date-time: YYYY-MM-DD, then 'T', 't' or ' ', then hh:mm:ss with an optional fraction
// (any number of digits, kept to nanoseconds), then 'Z', 'z' or +hh:mm / -hh:mm. Nothing on any
// other text, an impossible date or time, or trailing characters. A leap second (ss = 60) reads as
// the last nanosecond of ss = 59, so it keeps its date.
[[nodiscard]] std::optional<Instant> parse_rfc3339(std::string_view text);

}  // namespace mb
