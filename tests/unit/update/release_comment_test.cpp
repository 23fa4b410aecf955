/*
 * Checks check_release_comment, which reads a release comment as program name, version and
 * platform, and answers nullopt when they match this program, the offered version and the given
 * platform key, or an error text naming the mismatch.
 */
#include "update/release_comment.h"

#include <gtest/gtest.h>

#include <string>

namespace mb {
namespace {

TEST(ReleaseComment, NamesThisProgramTheOfferedVersionAndThisPlatform) {
  const SemVer offered = *parse_semver("0.6.4");
  struct Case {
    std::string_view comment;
    std::string error;  // empty: accepted
  };
  // Words after the third are ignored and one leading v is allowed; build metadata still counts as
  // the offered version but a pre-release does not; the program name is case-sensitive; a tab does
  // not separate words, so a tab-joined line is unreadable and its tabs are echoed as \t.
  const Case cases[] = {
      {"meterbloom 0.6.4 linux-x86_64 file:meterbloom", ""},
      {"meterbloom v0.6.4 linux-x86_64", ""},
      {"meterbloom 0.6.4+build.7 linux-x86_64 file:meterbloom", ""},  // build metadata has no order
      {"meterbloom 0.5.0 linux-x86_64 file:meterbloom",
       std::string(kCommentOtherVersionPrefix) + "\"0.5.0\", but the release manifest offers 0.6.4"},
      {"meterbloom 0.6.4-rc.1 linux-x86_64 file:meterbloom",
       std::string(kCommentOtherVersionPrefix) + "\"0.6.4-rc.1\", but the release manifest offers 0.6.4"},
      {"meterbloom latest linux-x86_64",
       std::string(kCommentOtherVersionPrefix) + "\"latest\", but the release manifest offers 0.6.4"},
      {"meterbloom 0.6.4 linux-aarch64 file:meterbloom",
       std::string(kCommentOtherPlatformPrefix) + "\"linux-aarch64\", but this program runs on linux-x86_64"},
      {"otherapp 0.6.4 linux-x86_64 file:otherapp", std::string(kCommentOtherProgramPrefix) + "\"otherapp\""},
      {"Meterbloom 0.6.4 linux-x86_64", std::string(kCommentOtherProgramPrefix) + "\"Meterbloom\""},
      {"meterbloom test release",
       std::string(kCommentOtherVersionPrefix) + "\"test\", but the release manifest offers 0.6.4"},
      {"timestamp:1700000000\tfile:meterbloom\thashed",
       std::string(kCommentUnreadablePrefix) + "\"timestamp:1700000000\\tfile:meterbloom\\thashed\""},
      {"", std::string(kCommentUnreadablePrefix) + "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(check_release_comment(c.comment, offered, "linux-x86_64").value_or(""), c.error);
  }
  // On arm64 the same comment names another platform.
  EXPECT_EQ(check_release_comment("meterbloom 0.6.4 linux-aarch64 file:meterbloom", offered, "linux-aarch64"),
            std::nullopt);
}

TEST(ReleaseComment, ALongOrInvalidCommentIsShownShortAndAsText) {
  const std::string long_word(300, 'x');
  // A 300-character name is cut to its first 80 characters followed by an ellipsis, keeping the
  // message short.
  EXPECT_EQ(check_release_comment(long_word + " 0.6.4 linux-x86_64", *parse_semver("0.6.4"), "linux-x86_64"),
            std::string(kCommentOtherProgramPrefix) + "\"" + std::string(80, 'x') + "…\"");
  // The byte that is not valid UTF-8 comes back replaced, so the error text stays valid UTF-8.
  EXPECT_EQ(check_release_comment("me\xFFter 0.6.4 linux-x86_64", *parse_semver("0.6.4"), "linux-x86_64"),
            std::string(kCommentOtherProgramPrefix) + "\"me\xEF\xBF\xBDter\"");
}

}  // namespace
}  // namespace mb
