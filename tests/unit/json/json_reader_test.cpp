/*
 * Tests JSON reading on top of simdjson: plain parse, a variant that accepts numbers beyond double
 * range using a storage string from the caller, find_last for object members, and the typed
 * accessors. member_type reduces each document to one word that tells how member a reads, so one
 * table of cases can compare both parsers.
 */
#include "json/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace mb::json {
namespace {

// The type simdjson gives member "a" of the document, or the error when the document fails.
std::string member_type(std::string_view text, bool allow_huge) {
  simdjson::dom::parser parser;
  // storage is handed to the huge-number parse and lives until the helper returns, so doc is read
  // while it still exists.
  std::string storage;
  simdjson::dom::element doc;
  const auto code =
      (allow_huge ? parse_allowing_huge_numbers(parser, text, storage) : parse(parser, text)).get(doc);
  if (code != simdjson::SUCCESS) return "error";
  const auto a = find_last(doc, "a");
  if (!a) return "absent";
  // strict_int64 is tried before number, so an integer that fits gets the word int64.
  if (strict_int64(*a)) return "int64";
  if (number(*a)) return "double";
  if (const auto t = json::text(*a)) return "text:" + std::string(*t);
  return "other";
}

TEST(JsonParse, NumbersOutsideTheNativeRangesAreReadLikeCommonReadersDo) {
  struct Case {
    std::string_view text;
    std::string_view plain;       // parse
    std::string_view allow_huge;  // parse_allowing_huge_numbers
  };
  // Integers from -2^63 to 2^63-1 read as int64 and larger ones as doubles. An exponent beyond
  // double range fails plain parse, while the other parse gives the member the text "out of
  // range". The case with b first shows that a huge-looking number inside a string is left alone.
  const Case cases[] = {
      {R"({"a":9223372036854775807})", "int64", "int64"},
      {R"({"a":-9223372036854775808})", "int64", "int64"},
      {R"({"a":9223372036854775808})", "double", "double"},  // fits 64 unsigned bits: not an int64
      {R"({"a":18446744073709551616})", "double", "double"},
      {R"({"a":-9223372036854775809})", "double", "double"},
      {R"({"a":123456789012345678901234567890,"b":"123456789012345678901234567890"})", "double", "double"},
      {R"({"a":1e400})", "error", "text:out of range"},
      {R"({"a":-1E+999})", "error", "text:out of range"},
      {R"({"a":1e-400})", "double", "double"},  // underflow reads as zero
      {R"({"b":"1e400 \" 99999999999999999999","a":1})", "int64", "int64"},
      {R"({"a":01})", "error", "error"},
      {R"({"a":1e400,)", "error", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(member_type(c.text, false), c.plain);
    EXPECT_EQ(member_type(c.text, true), c.allow_huge);
  }
}

TEST(JsonFindLast, RepeatedKeysKeepTheLastAndEscapedKeysMatch) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parse(parser, R"({"a":1,"\u0061":2,"b":3})").get(doc), simdjson::SUCCESS);
  // The escaped key is the same key a, and the later value 2 wins.
  EXPECT_EQ(strict_int64(*find_last(doc, "a")), 2);
  EXPECT_FALSE(find_last(doc, "c"));
  EXPECT_FALSE(find_last(doc["b"].value(), "a"));  // not an object
}

}  // namespace
}  // namespace mb::json
