// The production entry: the process-wide cache wired to the real parsers. It has this executable to
// itself, so no other test fills the cache first.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/records_cache.h"
#include "support/log_fixture.h"

namespace mb {
namespace {

using test::TempProfile;
using test::write_file;

// Seconds since the epoch of the timestamp written into every line below; the zone used in the
// test turns it into local kNoon + 3600.
constexpr std::int64_t kNoon = 1'714'564'800;  // 2024-05-01T12:00:00Z

// One assistant line whose cwd ends in shop, which the expected output shows as project shop;
// distinct ids keep the lines as separate records.
std::string claude_line(std::string_view id, int input) {
  return R"({"type":"assistant","timestamp":"2024-05-01T12:00:00Z","cwd":"/home/u/shop","message":{"id":")" +
         std::string(id) + R"(","model":"claude-x","usage":{"input_tokens":)" + std::to_string(input) +
         "}}}\n";
}

// Carries no cwd, so its project comes from elsewhere; the expected output for the bot/sessions
// file is openclaw/bot.
std::string openclaw_line(std::string_view id, int input) {
  return R"({"timestamp":"2024-05-01T12:00:00Z","message":{"role":"assistant","id":")" + std::string(id) +
         R"(","model":"gpt-x","usage":{"input":)" + std::to_string(input) + "}}}\n";
}

// source|model|project|local seconds|input
std::vector<std::string> describe(const UsageRecords& records) {
  std::vector<std::string> out;
  for (const UsageRecord& r : records) {
    // Local seconds are instant plus offset, so a record parsed in the wrong zone shows a
    // different number.
    out.push_back(std::string(source_id(r.source)) + "|" + r.model.str() + "|" + r.project.str() + "|" +
                  std::to_string(r.timestamp.instant.seconds + r.timestamp.offset_seconds) + "|" +
                  std::to_string(r.input));
  }
  return out;
}

// Checks the order (Claude Code records first) and, through shared(), whether a load reused the
// cached result or rebuilt it.
TEST(LoadUsageRecords, ClaudeCodeThenOpenClawCachedUntilALogGrows) {
  const TempProfile profile;
  const std::string claude_log = (profile.claude() / "-home-u-shop" / "s.jsonl").string();
  write_file(profile.openclaw() / "bot" / "sessions" / "s.jsonl", openclaw_line("r1", 7));
  write_file(claude_log, claude_line("m1", 1) + claude_line("m2", 2));
  // A zone an hour east of UTC, so that a parse with the wrong zone shows.
  const std::optional<TimeZone> zone = TimeZone::named("Etc/GMT-1");
  ASSERT_TRUE(zone);
  // Etc/GMT-1 has offset 3600, so every record's local seconds equal kNoon + 3600.
  const std::string local_noon = std::to_string(kNoon + 3600);
  RecordsCache cache;

  const UsageRecords first = load_usage_records(profile.folders(), *zone, cache);
  const std::vector<std::string> expected = {
      "claude_code|claude-x|shop|" + local_noon + "|1",
      "claude_code|claude-x|shop|" + local_noon + "|2",
      "openclaw|gpt-x|openclaw/bot|" + local_noon + "|7",
  };
  EXPECT_EQ(describe(first), expected);
  // Non-null, so the pointer comparisons below compare real cached objects.
  ASSERT_NE(first.shared(), nullptr);

  const UsageRecords second = load_usage_records(profile.folders(), *zone, cache);
  EXPECT_EQ(second.shared(), first.shared()) << "unchanged logs must be served from the cache";

  // Appending changes the log's size, whatever its modification time.
  std::ofstream(claude_log, std::ios::binary | std::ios::app) << claude_line("m3", 3);
  const UsageRecords third = load_usage_records(profile.folders(), *zone, cache);
  EXPECT_NE(third.shared(), first.shared());
  // The new m3 record lands after the earlier Claude Code records but before the OpenClaw one, so
  // the Claude Code records stay together as a group.
  EXPECT_EQ(describe(third), (std::vector<std::string>{
                                 expected[0],
                                 expected[1],
                                 "claude_code|claude-x|shop|" + local_noon + "|3",
                                 expected[2],
                             }));
  // With nothing changed since the rebuild, a fourth load is served the rebuilt object from the
  // cache.
  EXPECT_EQ(load_usage_records(profile.folders(), *zone, cache).shared(), third.shared());
}

}  // namespace
}  // namespace mb
