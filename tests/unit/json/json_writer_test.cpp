/*
 * Tests the JSON writer. append_double writes the shortest digits that read back to the same
 * double, and append_string escapes text. append_int and append_uint write integers, and Writer
 * chains calls and places the commas and colons itself. read_back parses a text with simdjson and
 * insists that it is a JSON float. Each finite case is therefore checked against its exact text
 * and also bit for bit after reading back.
 */
#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "json/json_reader.h"

namespace mb::json {
namespace {

std::string double_text(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

std::string string_text(std::string_view value) {
  std::string out;
  append_string(out, value);
  return out;
}

// Reads back one number as simdjson does and fails the test unless it is a JSON float.
double read_back(const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::dom::element element;
  EXPECT_EQ(parse(parser, text).get(element), simdjson::SUCCESS) << text;
  EXPECT_EQ(element.type(), simdjson::dom::element_type::DOUBLE) << text;
  // Starts as NaN, so a failed read cannot equal the bit pattern of a finite value.
  double out = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(element.get_double().get(out), simdjson::SUCCESS) << text;
  return out;
}

TEST(AppendDouble, LaysOutShortestDigits) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Whole numbers keep a trailing .0 so they read back as floats. Plain decimals are used up to
  // 1e20 and down to 1e-6, and exponent form from 1e21 and at 1e-7. Non-finite values become null.
  // The literal 9007199254740993 is not a double and becomes 2^53, which is what gets written.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {200, "200.0"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {1, "1.0"},
      {-3, "-3.0"},
      {0.1, "0.1"},
      {0.0115425, "0.0115425"},
      {1.5, "1.5"},
      {123456.789, "123456.789"},
      {100000, "100000.0"},
      {1e16, "10000000000000000.0"},
      {1e20, "100000000000000000000.0"},
      {1e21, "1e21"},
      {1.5e21, "1.5e21"},
      {1.2345678901234569e23, "1.2345678901234569e23"},
      {1e-6, "0.000001"},
      {1.25e-6, "0.00000125"},
      {1e-7, "1e-7"},
      {-2.5e-7, "-2.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {9007199254740993.0, "9007199254740992.0"},
      {kInf, "null"},
      {-kInf, "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(double_text(c.value), c.text);
    if (std::isfinite(c.value)) {
      // Comparing bit patterns rather than values tells -0.0 from 0.0.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(read_back(c.text)), std::bit_cast<std::uint64_t>(c.value));
    }
  }
}

TEST(AppendDouble, RandomBitPatternsReadBackBitForBit) {
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> money(-1e6, 1e6);
  for (int i = 0; i < 200000; ++i) {
    // Alternate arbitrary bit patterns (every exponent, subnormals) with everyday amounts.
    const double value = i % 2 ? std::bit_cast<double>(random()) : money(random);
    // Bit patterns with an all-ones exponent are infinities or NaN, which are written as null and
    // cannot read back as floats.
    if (!std::isfinite(value)) continue;
    const std::string text = double_text(value);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(read_back(text)), std::bit_cast<std::uint64_t>(value)) << text;
  }
}

TEST(AppendString, EscapesOnlyQuoteBackslashAndControls) {
  const struct {
    std::string_view value;
    const char* text;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f /<>'", "\"\x7f /<>'\""},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x92\xb8", "\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x92\xb8\""},
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(string_text(c.value), c.text);
  }
}

TEST(AppendString, EveryByteBelowSpaceReadsBack) {
  std::string all;
  // The string holds NUL and every other ASCII byte, so it is built byte by byte rather than from
  // a literal.
  for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  const std::string text = string_text(all);
  simdjson::dom::parser parser;
  std::string_view back;
  ASSERT_EQ(parse(parser, text).get_string().get(back), simdjson::SUCCESS);
  EXPECT_EQ(back, all);
}

TEST(AppendInt, WritesFullRange) {
  std::string out;
  // The minimum int64 is included because its magnitude does not fit in int64.
  append_int(out, std::numeric_limits<std::int64_t>::min());
  out.push_back(' ');
  append_int(out, 0);
  out.push_back(' ');
  append_uint(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, "-9223372036854775808 0 18446744073709551615");
}

TEST(Writer, PlacesCommasAndColons) {
  // A nullopt number or integer writes null, raw copies its text verbatim as one value, and a key
  // is escaped like a string.
  Writer w;
  w.begin_object()
      .key("a")
      .number(200.0)
      .key("b")
      .begin_array()
      .begin_array()
      .string("x")
      .number(std::nullopt)
      .end_array()
      .begin_array()
      .end_array()
      .integer(std::optional<std::int64_t>(-5))
      .integer(std::nullopt)
      .unsigned_integer(7)
      .end_array()
      .key("c")
      .begin_object()
      .end_object()
      .key("d\"")
      .boolean(true)
      .key("e")
      .raw(R"({"k":[1]})")
      .key("f")
      .null()
      .end_object();
  EXPECT_EQ(w.text(),
            R"({"a":200.0,"b":[["x",null],[],-5,null,7],"c":{},"d\"":true,"e":{"k":[1]},"f":null})");
}

}  // namespace
}  // namespace mb::json
