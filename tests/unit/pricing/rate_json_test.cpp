/*
 * Checks the JSON form of a Rate. serialize_rate writes five named fields in a fixed order;
 * deserialize_rate takes a parsed simdjson element that is either an object with exactly those
 * five numeric fields or an array of exactly five numbers; parse_rate_map and serialize_rate_map
 * carry a whole object of named rates to and from text. A map must parse in full or not at all.
 */
#include "pricing/rate_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_reader.h"

namespace mb {
namespace {

// Its cache read is the double just above 0.3, whose shortest text that reads back needs seventeen
// significant digits.
constexpr Rate kSonnet{3, 15, 3.75, 6, 0.30000000000000004};

// Parses text into a DOM and hands the root to deserialize_rate; text that is not JSON fails the
// running test, so a case meant to probe deserialize_rate cannot pass just by being unparseable.
std::optional<Rate> rate_from_text(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (json::parse(parser, text).get(root) != simdjson::SUCCESS) {
    ADD_FAILURE() << "not JSON: " << text;
    return std::nullopt;
  }
  return deserialize_rate(root);
}

// Whole numbers keep a ".0", very small or large ones take exponent form such as 1e-7 and 1e300,
// -0.0 keeps its sign, and infinity and NaN become null, which deserialize_rate refuses.
TEST(SerializeRate, FiveFieldsInOrderShortestFloatsNullWhenNotFinite) {
  EXPECT_EQ(serialize_rate(kSonnet),
            R"({"input":3.0,"output":15.0,"cache_write_5m":3.75,"cache_write_1h":6.0,)"
            R"("cache_read":0.30000000000000004})");
  EXPECT_EQ(serialize_rate(Rate{-0.0, 1e-7, 1e300, std::numeric_limits<double>::infinity(), std::nan("")}),
            R"({"input":-0.0,"output":1e-7,"cache_write_5m":1e300,"cache_write_1h":null,"cache_read":null})");
}

// Field order in an object does not matter and unknown keys, even repeated ones, are ignored, but
// each known key must appear exactly once, spelled exactly, with a number; strings, booleans and
// null are refused. An integer wider than 64 bits is read as a double. An array needs exactly five
// plain numbers.
TEST(DeserializeRate, ObjectWithAllFiveNumbersOrArrayOfExactlyFive) {
  const struct {
    std::string_view json;
    std::optional<Rate> rate;
  } cases[] = {
      {R"({"input":3,"output":15,"cache_write_5m":3.75,"cache_write_1h":6,"cache_read":0.30000000000000004})",
       kSonnet},
      {R"({"cache_read":5,"cache_write_1h":4,"cache_write_5m":3,"output":2,"input":1})", Rate{1, 2, 3, 4, 5}},
      {R"({"input":1,"output":2,"cache_write_5m":3,"cache_write_1h":4,"cache_read":5,"note":null,"note":[]})",
       Rate{1, 2, 3, 4, 5}},
      {R"({"input":-1,"output":0,"cache_write_5m":1e308,"cache_write_1h":-0.0,"cache_read":5E-3})",
       Rate{-1, 0, 1e308, -0.0, 0.005}},
      // An integer beyond 64 bits still reads as a number.
      {R"({"input":1,"output":100000000000000000000,"cache_write_5m":3,"cache_write_1h":4,"cache_read":5})",
       Rate{1, 1e20, 3, 4, 5}},
      {"[1,2,3,4,5]", Rate{1, 2, 3, 4, 5}},
      {"[1.5, -2, 0, 4e2, 5]", Rate{1.5, -2, 0, 400, 5}},
      // Missing, repeated, null or mistyped fields.
      {R"({"input":1,"output":2,"cache_write_5m":3,"cache_write_1h":4})", std::nullopt},
      {R"({"input":1,"output":2,"cache_write_5m":3,"cache_write_1h":4,"cache_read":5,"input":1})",
       std::nullopt},
      {R"({"input":1,"output":2,"cache_write_5m":3,"cache_write_1h":4,"cache_read":null})", std::nullopt},
      {R"({"input":"1","output":2,"cache_write_5m":3,"cache_write_1h":4,"cache_read":5})", std::nullopt},
      {R"({"input":true,"output":2,"cache_write_5m":3,"cache_write_1h":4,"cache_read":5})", std::nullopt},
      {R"({"Input":1,"output":2,"cache_write_5m":3,"cache_write_1h":4,"cache_read":5})", std::nullopt},
      {R"({"input":1,"output":2,"cacheWrite":3,"cache_write_1h":4,"cache_read":5})", std::nullopt},
      {"{}", std::nullopt},
      {"[1,2,3,4]", std::nullopt},
      {"[1,2,3,4,5,6]", std::nullopt},
      {"[1,2,3,4,null]", std::nullopt},
      {"[1,2,3,4,\"5\"]", std::nullopt},
      {"[1,2,3,4,[5]]", std::nullopt},
      {"[]", std::nullopt},
      {"5", std::nullopt},
      {"null", std::nullopt},
      {"\"3\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const std::optional<Rate> rate = rate_from_text(c.json);
    EXPECT_EQ(rate, c.rate);
    // EXPECT_EQ on Rate treats -0.0 and 0.0 as equal, so the sign of the one field that holds -0.0
    // in the cases is compared on its own.
    if (rate && c.rate) {
      EXPECT_EQ(std::signbit(rate->cache_write_1h), std::signbit(c.rate->cache_write_1h));
    }
  }
}

// parse_rate_map accepts one JSON object, with optional white space around it, whose every member
// is a valid rate in either form. Names are stored as decoded, without normalizing, and a repeated
// name keeps its last value. Anything else yields nothing: a bad member anywhere, a top-level
// array, trailing text or a second object, a byte-order mark, bytes that are not UTF-8, a number
// outside the range of a double, truncated text, or empty or blank input.
TEST(ParseRateMap, OneObjectOfRatesOrNothing) {
  const Rate one{1, 2, 3, 4, 5};
  // Every map case embeds the output of serialize_rate, so these cases also check that its text
  // reads back.
  const std::string r = serialize_rate(one);
  const struct {
    std::string name;
    std::string text;
    std::optional<RateMap> rates;
  } cases[] = {
      {"empty object", "{}", RateMap{}},
      {"white space around", " \t\r\n{\"a\":" + r + "}\n\n ", RateMap{{"a", one}}},
      {"array form", R"({"a":[1,2,3,4,5],"b":)" + r + "}", RateMap{{"a", one}, {"b", one}}},
      {"names kept as stored", R"({"Claude-X-20250101":)" + r + R"(,"p/q":)" + r + "}",
       RateMap{{"Claude-X-20250101", one}, {"p/q", one}}},
      {"escaped name", R"({"a\u00e9\"":)" + r + "}", RateMap{{"a\xC3\xA9\"", one}}},
      {"last of a repeated name", R"({"a":[9,9,9,9,9],"b":)" + r + R"(,"a":)" + r + "}",
       RateMap{{"a", one}, {"b", one}}},
      // One bad member voids the whole map, also when a later member of its name is good.
      {"one bad member", R"({"a":)" + r + R"(,"b":[1,2,3,4]})", std::nullopt},
      {"bad member repeated later", R"({"a":[1,2,3],"a":)" + r + "}", std::nullopt},
      {"missing cache_read", R"({"a":{"input":1,"output":2,"cache_write_5m":3,"cache_write_1h":4}})",
       std::nullopt},
      {"member null", R"({"a":null})", std::nullopt},
      {"top-level array", "[" + r + "]", std::nullopt},
      {"text after the object", "{\"a\":" + r + "} x", std::nullopt},
      {"second object", "{}{}", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"not UTF-8", "{\"a\xFF\":" + r + "}", std::nullopt},
      {"number out of range", R"({"a":[1,2,3,4,1e400]})", std::nullopt},
      {"cut off", ("{\"a\":" + r).substr(0, 20), std::nullopt},
      {"empty", "", std::nullopt},
      {"white space only", "  \n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_rate_map(c.text), c.rates);
  }
}

// The map round-trips names that need escaping (quote, backslash, newline, a control byte) and the
// empty name, along with extreme exponents. The empty map writes as "{}", and members are written
// in object form without spaces.
TEST(SerializeRateMap, ReadsBackEqual) {
  const RateMap rates = {
      {"claude-sonnet-4-5", kSonnet},
      {"", Rate{0, 0, 0, 0, 0}},
      {"quote\"back\\slash\ncontrol\x01", Rate{1e-300, 2e300, -3, 4.5, 5}},
      {"gpt-4o-mini", Rate{0.15, 0.6, 0.15, 0.15, 0.075}},
  };
  EXPECT_EQ(parse_rate_map(serialize_rate_map(rates)), rates);
  EXPECT_EQ(serialize_rate_map({}), "{}");
  EXPECT_EQ(serialize_rate_map({{"a", Rate{1, 2, 3, 4, 5}}}),
            R"({"a":{"input":1.0,"output":2.0,"cache_write_5m":3.0,"cache_write_1h":4.0,"cache_read":5.0}})");
}

}  // namespace
}  // namespace mb
