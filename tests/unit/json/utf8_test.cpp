/*
 * Tests lossy_utf8, which replaces ill-formed UTF-8 with replacement characters, and valid_utf8,
 * against one shared table. The second test links them: a text is valid exactly when its lossy
 * form equals the input. Each new row therefore checks both functions.
 */
#include "json/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace mb::json {
namespace {

// Each case pairs a name shown in the trace with an input and its expected lossy output.
struct LossyCase {
  std::string_view name;
  std::string_view in;
  std::string_view out;
};

// One U+FFFD per maximal ill-formed subsequence, the practice Unicode recommends (Table 3-8).
constexpr LossyCase kLossyCases[] = {
    {"empty", "", ""},
    {"ascii", "plain text", "plain text"},
    {"valid 2, 3 and 4 byte forms", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
     "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
    {"byte never valid", "a\xFFz", "a\xEF\xBF\xBDz"},
    {"overlong two-byte lead", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"overlong three-byte form", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"truncated four-byte form is one subpart", "\xF0\x9F\x98z", "\xEF\xBF\xBDz"},
    {"truncated at the end", "ok\xE2\x82", "ok\xEF\xBF\xBD"},
};

TEST(LossyUtf8, ReplacesEachIllFormedSubpartByOneReplacementCharacter) {
  for (const LossyCase& c : kLossyCases) {
    SCOPED_TRACE(c.name);
    // A byte that can never start a valid form is a subpart of its own, so an overlong lead yields
    // one replacement per byte. A cut-off prefix of a valid form is a single subpart.
    EXPECT_EQ(lossy_utf8(c.in), c.out);
  }
}

TEST(ValidUtf8, AcceptsExactlyTheTextsLossyUtf8LeavesAlone) {
  for (const LossyCase& c : kLossyCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid_utf8(c.in), c.in == c.out);
  }
}

}  // namespace
}  // namespace mb::json
