/*
 * Checks parse_semver, to_string and compare_semver against semantic-version rules: which texts
 * are refused, the canonical form a parsed version prints, and the precedence order between
 * versions.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

TEST(SemVerTest, ParsesValidAndRefusesMalformedVersions) {
  struct Case {
    const char* text;
    // Passed to parse_semver; a leading v is accepted only when this is true, and then only one.
    bool v_prefix;
    const char* canonical;  // nullptr: refused
  };
  // Leading zeros are refused in numeric fields and numeric pre-release identifiers, as are empty
  // identifiers, underscores and spaces; a numeric field holds up to 2^64 - 1 and one digit more
  // fails.
  const Case cases[] = {
      {"0.6.3", false, "0.6.3"},
      {"v0.6.4", true, "0.6.4"},
      {"v0.6.4", false, nullptr},
      {"0.7.0-beta.1", false, "0.7.0-beta.1"},
      {"0.6.3+build.7", false, "0.6.3+build.7"},
      {"1.0.0-rc.1+exp.sha.5114f85", false, "1.0.0-rc.1+exp.sha.5114f85"},
      {"18446744073709551615.0.0", false, "18446744073709551615.0.0"},
      {"99999999999999999999.0.0", false, nullptr},  // beyond 64 bits
      {"01.0.0", false, nullptr},
      {"1.0", false, nullptr},
      {"1.0.0.0", false, nullptr},
      {"1.0.0-", false, nullptr},
      {"1.0.0-01", false, nullptr},
      {"1.0.0-a..b", false, nullptr},
      {"1.0.0+", false, nullptr},
      {"1.0.0-a_b", false, nullptr},
      {"", false, nullptr},
      {"vv1.0.0", true, nullptr},
      {" 1.0.0", false, nullptr},
      {"garbage", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_semver(c.text, c.v_prefix);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(parsed.has_value());
    } else {
      ASSERT_TRUE(parsed.has_value());
      // The canonical form drops an accepted v but keeps pre-release and build metadata as
      // written.
      EXPECT_EQ(to_string(*parsed), c.canonical);
    }
  }
}

TEST(SemVerTest, OrdersByPrecedence) {
  // Each version ranks strictly below the next one (the SemVer 2.0.0 example chain and more).
  const char* ascending[] = {
      "0.6.3",      "0.6.4",        "0.7.0-alpha",   "0.7.0-alpha.1", "0.7.0-alpha.beta",
      "0.7.0-beta", "0.7.0-beta.2", "0.7.0-beta.11", "0.7.0-rc.1",    "0.7.0",
      "1.0.0",      "1.0.10",       "1.2.0",         "10.0.0"};
  // Each neighbouring pair is compared both ways; beta.2 before beta.11 shows numeric identifiers
  // compare as numbers, alpha before alpha.1 that more identifiers rank higher, and 1.0.10 before
  // 1.2.0 the same numeric rule for fields.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    const auto a = parse_semver(ascending[i]);
    const auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(compare_semver(*a, *b), std::strong_ordering::less);
    EXPECT_EQ(compare_semver(*b, *a), std::strong_ordering::greater);
  }
  // Build metadata never counts.
  EXPECT_EQ(compare_semver(*parse_semver("0.6.3+build"), *parse_semver("0.6.3")),
            std::strong_ordering::equal);
  EXPECT_EQ(compare_semver(*parse_semver("0.7.0-beta.1+a"), *parse_semver("0.7.0-beta.1+b")),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace mb
