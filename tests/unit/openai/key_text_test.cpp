#include "openai/key_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace mb {
namespace {

// Each of the 25 White_Space code points, UTF-8 encoded.
constexpr std::string_view kWhiteSpace[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

TEST(TrimKey, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  for (const std::string_view space : kWhiteSpace) {
    SCOPED_TRACE(testing::PrintToString(std::string(space)));
    const std::string padded = std::string(space) + "sk-admin" + std::string(space);
    EXPECT_EQ(trim_key(padded), "sk-admin");
    EXPECT_TRUE(is_blank_key(space));
  }
}

TEST(TrimKey, Cases) {
  struct Case {
    std::string_view input;
    std::string_view trimmed;
  };
  constexpr Case kCases[] = {
      {"", ""},
      {"sk-admin", "sk-admin"},
      {" \t\r\n sk-admin\r\n", "sk-admin"},
      {"\u3000\u00A0\u2028sk\u2003admin\u205F\u0085", "sk\u2003admin"},  // inner space stays
      {"sk admin", "sk admin"},
      // Look-alikes without the White_Space property stay: zero-width space, BOM, Mongolian vowel
      // separator (dropped from White_Space in Unicode 6.3), next-line's neighbour U+0084.
      {"\u200Bsk\u200B", "\u200Bsk\u200B"},
      {"\uFEFFsk\uFEFF", "\uFEFFsk\uFEFF"},
      {"\u180Esk\u180E", "\u180Esk\u180E"},
      {"\u0084sk", "\u0084sk"},
      // Broken UTF-8 is never white space: an overlong space, a lone continuation byte, a cut-off
      // U+3000 at the end, and a lone lead byte before a real space.
      {"\xC0\xA0sk", "\xC0\xA0sk"},
      {" \x80sk ", "\x80sk"},
      {"sk \xE3\x80", "sk \xE3\x80"},
      {"sk\xE3 ", "sk\xE3"},
      // Astral characters are kept whole at either end.
      {" \U0001F511sk\U0001F511 ", "\U0001F511sk\U0001F511"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    EXPECT_EQ(trim_key(c.input), c.trimmed);
    EXPECT_EQ(is_blank_key(c.input), c.trimmed.empty());
  }
}

TEST(TrimKey, WhiteSpacePropertyIsExactlyTheTwentyFiveCodePoints) {
  int count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_unicode_white_space(c)) ++count;
  }
  EXPECT_EQ(count, 25);
}

}  // namespace
}  // namespace mb
