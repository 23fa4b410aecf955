/*
 * Checks the pricing rules with case tables: how normalize_model_id rewrites an id, which exact
 * ids builtin_rates knows, the order in which lookup_rate consults overrides, the built-in table
 * and remote rates, and the exact double record_cost returns. Every test loops over its table
 * under SCOPED_TRACE, so a failure names its case. A Rate lists prices per million tokens as
 * input, output, five-minute cache write, one-hour cache write and cache read, the order the cost
 * figures below bear out.
 */
#include "pricing/pricing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace mb {
namespace {

// Only ASCII letters are lowered, and only a final dash plus exactly eight ASCII digits is cut:
// "a--20251001" keeps "a-", and "x-20250101-20251001" loses just its last date. Seven or nine
// digits, a letter or space among them, a trailing dash, no dash at all, or non-ASCII digits leave
// the tail as it is, so a date written with dashes between its parts survives.
TEST(NormalizeModelId, LowersAsciiAndDropsOneTrailingDate) {
  const struct {
    std::string_view id;
    std::string_view normalized;
  } cases[] = {
      {"Claude-Opus-4-1-20251001", "claude-opus-4-1"},
      {"claude-haiku-4-5-20251001", "claude-haiku-4-5"},
      {"CLAUDE-SONNET-4", "claude-sonnet-4"},
      {"gpt-4o-2024-11-20", "gpt-4o-2024-11-20"},
      {"gpt-4o-2024-08-06", "gpt-4o-2024-08-06"},
      {"abc-", "abc-"},
      {"abc-1234567", "abc-1234567"},
      {"abc-123456789", "abc-123456789"},
      {"abc-1234a678", "abc-1234a678"},
      {"abc-2025100 ", "abc-2025100 "},
      {"abc-20251001-", "abc-20251001-"},
      {"20251001", "20251001"},
      {"-20251001", ""},
      {"a--20251001", "a-"},
      {"x-20250101-20251001", "x-20250101"},
      {"", ""},
      {"-", "-"},
      {"O3", "o3"},
      {"ÄBc-Ö-12345678", "Äbc-Ö"},
      {"model-١٢٣٤٥٦٧٨", "model-١٢٣٤٥٦٧٨"},
  };
  for (const auto& c : cases) {
    // All cases share one EXPECT, so the trace carries the id that failed.
    SCOPED_TRACE(c.id);
    EXPECT_EQ(normalize_model_id(c.id), c.normalized);
  }
}

// builtin_rates matches ids byte for byte: an upper-case or dated spelling, a higher minor version
// and a bare family name all find nothing, so callers must normalize first. Where the two
// cache-write prices differ they are 1.25 and 2 times the input with reads at a tenth (3 → 3.75,
// 6, 0.3); in the other rows both cache writes equal the input price.
TEST(BuiltinRate, KnowsExactlyTheTableIds) {
  // Shared by four minor versions; the next one up is not in the table.
  constexpr Rate kOpus45{5, 25, 6.25, 10, 0.5};
  constexpr Rate kOpus4{15, 75, 18.75, 30, 1.5};
  constexpr Rate kFable{10, 50, 12.5, 20, 1};
  constexpr Rate kSonnet{3, 15, 3.75, 6, 0.3};
  const struct {
    std::string_view id;
    std::optional<Rate> rate;
  } cases[] = {
      {"claude-opus-4-8", kOpus45},
      {"claude-opus-4-7", kOpus45},
      {"claude-opus-4-6", kOpus45},
      {"claude-opus-4-5", kOpus45},
      {"claude-opus-4", kOpus4},
      {"claude-opus-4-1", kOpus4},
      {"claude-fable-5", kFable},
      {"claude-mythos-5", kFable},
      {"claude-sonnet-4", kSonnet},
      {"claude-sonnet-4-5", kSonnet},
      {"claude-sonnet-4-6", kSonnet},
      {"claude-haiku-4-5", Rate{1, 5, 1.25, 2, 0.1}},
      {"gpt-4o", Rate{2.5, 10, 2.5, 2.5, 1.25}},
      {"gpt-4o-2024-11-20", Rate{2.5, 10, 2.5, 2.5, 1.25}},
      {"gpt-4o-mini", Rate{0.15, 0.6, 0.15, 0.15, 0.075}},
      {"gpt-4.1", Rate{2, 8, 2, 2, 0.5}},
      {"gpt-4.1-mini", Rate{0.4, 1.6, 0.4, 0.4, 0.1}},
      {"o3", Rate{10, 40, 10, 10, 2.5}},
      {"o4-mini", Rate{1.1, 4.4, 1.1, 1.1, 0.275}},
      {"deepseek-chat", Rate{0.27, 1.1, 0.27, 0.27, 0.07}},
      {"deepseek-reasoner", Rate{0.55, 2.19, 0.55, 0.55, 0.14}},
      {"Claude-Opus-4-1", std::nullopt},
      {"claude-opus-4-1-20251001", std::nullopt},
      {"claude-opus-4-9", std::nullopt},
      {"claude-opus", std::nullopt},
      {"gpt-4o-2024-08-06", std::nullopt},
      {"gpt-4", std::nullopt},
      {"o3 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(builtin_rates(c.id), c.rate);
  }
}

// lookup_rate normalizes the model id, then tries the overrides, the built-in table and the remote
// map in that order, each by exact id. An upper-case dated id therefore reaches its override, a
// built-in id ignores a remote entry of the same name, and an id in both overrides and remote
// takes the override. Remote ids match only whole: a shorter id, a longer one or a date cut short
// finds nothing.
TEST(LookupRate, OverridesThenBuiltinThenRemote) {
  constexpr Rate kMine{1, 2, 3, 4, 5};
  constexpr Rate kRemote{7, 7, 7, 7, 7};
  // One built-in id overridden and one id also present remotely, to show both precedences.
  const RateMap overrides{{"claude-sonnet-4", kMine}, {"my-model", kMine}};
  // A built-in id, an id whose tail is not an eight-digit date, an id shared with the overrides
  // and one known only here.
  const RateMap remote{{"claude-opus-4-1", kRemote},
                       {"gpt-4o-2024-08-06", kRemote},
                       {"my-model", kRemote},
                       {"mistral-large", kRemote}};
  const struct {
    std::string_view model;
    std::optional<Rate> rate;
  } cases[] = {
      {"CLAUDE-SONNET-4-20250514", kMine},
      {"claude-sonnet-4", kMine},
      {"claude-sonnet-4-5", Rate{3, 15, 3.75, 6, 0.3}},
      {"my-model", kMine},
      {"Claude-Opus-4-1-20251001", Rate{15, 75, 18.75, 30, 1.5}},
      {"gpt-4o-2024-08-06", kRemote},
      {"Mistral-Large-20250101", kRemote},
      {"mistral", std::nullopt},
      {"mistral-large-latest", std::nullopt},
      {"gpt-4o-2024-08-0", std::nullopt},
      {"unknown", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(lookup_rate(c.model, overrides, remote), c.rate);
  }
  // Empty maps still leave the built-in table reachable.
  EXPECT_EQ(lookup_rate("claude-haiku-4-5", {}, {}), (Rate{1, 5, 1.25, 2, 0.1}));
  // Overriding claude-sonnet-4 leaves the fallback alone.
  EXPECT_EQ(fallback_rate, (Rate{3, 15, 3.75, 6, 0.3}));
}

// record_cost adds input, output, both cache-write shares and cache read, in that order, each
// count times its price, and divides the sum by a million. cache_write is the total of writes: it
// is clamped at zero, the one-hour count is clamped into zero..cache_write, and the five-minute
// share is what remains. First case: 1000×3 + 500×15 + 70×3.75 + 30×6 + 2000×0.3 = 11542.5, giving
// 0.0115425. The other counts are priced as they come, negatives included.
TEST(RecordCost, ExactFigures) {
  // With cache_write at kMax and the one-hour count at kMin, the one-hour count clamps to zero
  // before any subtraction, so the five-minute share stays kMax and prices to 2^63 / 1e6 =
  // 9223372036854.775808 without overflow.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr Rate kSonnet{3, 15, 3.75, 6, 0.3};
  // Prices that tell the five-minute and one-hour shares apart in the result.
  constexpr Rate kShares{0, 0, 1, 1000, 0};
  constexpr Rate kOnes{1, 1, 1, 1, 1};
  // 2^53, where the spacing of doubles reaches 2, so adding 1 to it is lost.
  constexpr double k2p53 = 9007199254740992.0;
  // Expected costs are compared with EXPECT_EQ, so each must match to the last bit, with no
  // tolerance.
  const struct {
    const char* name;
    std::int64_t input, output, cache_write, cache_write_1h, cache_read;
    Rate rate;
    double cost;
  } cases[] = {
      {"sonnet example", 1000, 500, 100, 30, 2000, kSonnet, 0.0115425},
      {"opus-4-5 million input", 1'000'000, 0, 0, 0, 0, Rate{5, 25, 6.25, 10, 0.5}, 5.0},
      {"o4-mini million output", 0, 1'000'000, 0, 0, 0, Rate{1.1, 4.4, 1.1, 1.1, 0.275}, 4.4},
      {"all zero", 0, 0, 0, 0, 0, kSonnet, 0.0},
      {"70 five-minute, 30 one-hour", 0, 0, 100, 30, 0, kShares, 0.03007},
      {"one-hour above total", 0, 0, 100, 250, 0, kShares, 0.1},
      {"negative one-hour", 0, 0, 100, -5, 0, kShares, 0.0001},
      {"negative cache write", 0, 0, -100, -5, 0, kShares, 0.0},
      {"negative cache write, positive one-hour", 0, 0, -100, 50, 0, kShares, 0.0},
      {"extreme cache write split", 0, 0, kMin, kMax, 0, kShares, 0.0},
      {"extreme five-minute", 0, 0, kMax, kMin, 0, kShares, 9223372036854.775808},
      {"negative counts priced as they are", -1000, -100, 0, 0, -10, Rate{3, 15, 0, 0, 0.5}, -0.004505},
      // Each product is rounded before it is added: 3 + 29.700000000000003, not a fused 3 + 99 * 0.3.
      {"products rounded before the sum", 1, 0, 0, 0, 99, kSonnet, 3.2700000000000002e-05},
      // ((2^53 + 1) + 0 + 0) + 1 rounds down twice; any other grouping gives 2^53 + 2.
      {"addition order", 9007199254740992, 1, 0, 0, 1, kOnes, k2p53 / 1e6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UsageRecord record;
    record.input = c.input;
    record.output = c.output;
    record.cache_write = c.cache_write;
    record.cache_write_1h = c.cache_write_1h;
    record.cache_read = c.cache_read;
    EXPECT_EQ(record_cost(record, c.rate), c.cost);
  }
}

}  // namespace
}  // namespace mb
