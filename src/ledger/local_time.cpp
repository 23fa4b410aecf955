#include "ledger/local_time.h"

#include <date/tz.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>

namespace mb {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// The zone database is asked only about instants between the years 0000 and 9999 (one day of slack on
// either side); further out the offset at the nearest end holds. This keeps the library's own
// arithmetic far from overflow for any 64-bit input.
constexpr std::int64_t kFirstAsked = -62'167'219'200 - kSecondsPerDay;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kLastAsked = 253'402'300'799 + kSecondsPerDay;   // 9999-12-31T23:59:59Z

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

const date::time_zone* find_zone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

TimeZone TimeZone::local() {
  if (const char* tz = std::getenv("TZ")) {
    std::string_view name(tz);
    // POSIX lets the value start with ':'; a path into the zone database names the zone below it.
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    if (!name.empty() && name.front() == '/') {
      constexpr std::string_view kDatabase = "/zoneinfo/";
      if (const auto at = name.rfind(kDatabase); at != std::string_view::npos) {
        name.remove_prefix(at + kDatabase.size());
      }
    }
    const date::time_zone* zone = find_zone(name);
    return zone ? TimeZone(zone) : utc();
  }
  try {
    return TimeZone(date::current_zone());
  } catch (...) {
    return utc();
  }
}

std::optional<TimeZone> TimeZone::named(std::string_view name) {
  const date::time_zone* zone = find_zone(name);
  if (!zone) return std::nullopt;
  return TimeZone(zone);
}

// A null zone is UTC itself: no database lookup, so it works even without zone data installed.
TimeZone TimeZone::utc() {
  return TimeZone(nullptr);
}

TimeZone::OffsetSpan TimeZone::span_at(std::int64_t unix_seconds) const {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (!zone_) return {kMin, kMax, 0};
  if (unix_seconds < kFirstAsked) return {kMin, kFirstAsked, span_at(kFirstAsked).offset_seconds};
  if (unix_seconds > kLastAsked) return {kLastAsked + 1, kMax, span_at(kLastAsked).offset_seconds};
  try {
    const date::sys_info info = zone_->get_info(date::sys_seconds{std::chrono::seconds{unix_seconds}});
    return {std::max(info.begin.time_since_epoch().count(), kFirstAsked),
            std::min(info.end.time_since_epoch().count(), kLastAsked + 1),
            static_cast<std::int32_t>(info.offset.count())};
  } catch (...) {
    // Zone data that cannot be loaded: treat this one second as UTC and ask again next time.
    return {unix_seconds, unix_seconds + 1, 0};
  }
}

std::int32_t TimeZone::offset_at(std::int64_t unix_seconds) const {
  return span_at(unix_seconds).offset_seconds;
}

std::optional<std::int64_t> TimeZone::local_midnight(CivilDate date) const {
  const std::int64_t local = days_from_civil(date) * kSecondsPerDay;
  if (!zone_) return local;
  if (local < kFirstAsked || local > kLastAsked) return local - offset_at(local);
  try {
    const date::local_info info = zone_->get_info(date::local_seconds{std::chrono::seconds{local}});
    if (info.result != date::local_info::unique) return std::nullopt;
    return local - info.first.offset.count();
  } catch (...) {
    return std::nullopt;
  }
}

LocalTime to_local(Instant instant, const TimeZone& zone) {
  return {instant, zone.offset_at(instant.seconds)};
}

CivilDate local_date(const LocalTime& time) {
  return civil_from_days(floor_div(time.instant.seconds + time.offset_seconds, kSecondsPerDay));
}

// Howard Hinnant's algorithms for the proleptic Gregorian calendar (eras of 400 years).
std::int64_t days_from_civil(CivilDate date) noexcept {
  const std::int64_t y = static_cast<std::int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = date.month;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<std::int64_t>(date.day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

CivilDate civil_from_days(std::int64_t days) noexcept {
  const std::int64_t z = days + 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {static_cast<std::int32_t>(y), static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(d)};
}

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly `count` decimal digits at `pos`.
bool read_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!is_digit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<Instant> parse_rfc3339(std::string_view text) {
  // Fixed part: YYYY-MM-DDThh:mm:ss (19 characters).
  int year, month, day, hour, minute, second;
  if (!read_digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !read_digits(text, 5, 2, month) || text[7] != '-' || !read_digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !read_digits(text, 11, 2, hour) ||
      text[13] != ':' || !read_digits(text, 14, 2, minute) || text[16] != ':' ||
      !read_digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t first = pos;
    std::uint32_t scale = 100'000'000;
    for (; pos < text.size() && is_digit(text[pos]); ++pos) {
      nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;  // digits past nanoseconds add 0
      scale /= 10;
    }
    if (pos == first) return std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int off_hour, off_minute;
    if (!read_digits(text, pos + 1, 2, off_hour) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !read_digits(text, pos + 4, 2, off_minute) || off_hour > 23 || off_minute > 59) {
      return std::nullopt;
    }
    offset = (off_hour * 3600 + off_minute * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // Unix time has no leap second (ss = 60). Counting it as the next minute's first second would move
  // 23:59:60 into the next day, so it is held as the last instant of hh:mm:59 instead.
  if (second == 60) {
    second = 59;
    nanos = 999'999'999;
  }
  const std::int64_t days = days_from_civil(
      {static_cast<std::int32_t>(year), static_cast<std::uint32_t>(month), static_cast<std::uint32_t>(day)});
  const std::int64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset;
  return Instant{seconds, nanos};
}

}  // namespace mb
