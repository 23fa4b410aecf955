/*
 * Tests the parsing and loading of user price overrides. One entry is read from an object or a
 * five-element array, and missing cache prices are derived from the input price. In a whole file a
 * bad member drops only itself, but any fault in the JSON text voids the file. Template files are
 * written into the data folder only when absent. entry_of turns a JSON literal into the element
 * passed to override_entry_from_value. The PrintTo overloads let gtest show Rate and OverrideEntry
 * values in failure messages.
 */
#include "pricing/price_overrides.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "json/json_reader.h"
#include "json/utf8.h"
#include "pricing/price_override_templates.h"
#include "support/scratch_folder.h"

namespace mb {

// Lives in namespace mb so gtest finds it by argument lookup; prints the five prices in field
// order.
void PrintTo(const Rate& r, std::ostream* os) {
  *os << "{" << r.input << ", " << r.output << ", " << r.cache_write_5m << ", " << r.cache_write_1h << ", "
      << r.cache_read << "}";
}

// Prints an absent optional cache price as "-" so it stands apart from a zero.
void PrintTo(const OverrideEntry& e, std::ostream* os) {
  const auto opt = [&](const std::optional<double>& v) {
    if (v) {
      *os << *v;
    } else {
      *os << "-";
    }
  };
  *os << "{" << e.input << ", " << e.output << ", ";
  opt(e.cacheWrite);
  *os << ", ";
  opt(e.cacheWrite1h);
  *os << ", ";
  opt(e.cacheRead);
  *os << "}";
}

namespace {

namespace fs = std::filesystem;

// An empty optional, used to spell absent cache prices in expected entries.
constexpr std::optional<double> kAbsent;

// The entry read from one JSON value, which must itself be valid JSON.
std::optional<OverrideEntry> entry_of(std::string_view json_text) {
  // A DOM element refers into its parser's storage, so the parser must outlive every use of the
  // value.
  simdjson::dom::parser parser;
  simdjson::dom::element value;
  // Text that is not JSON is a fault in the test itself, not a rejected entry, so it fails the
  // test.
  if (json::parse(parser, json_text).get(value) != simdjson::SUCCESS) {
    ADD_FAILURE() << "not JSON: " << json_text;
    return std::nullopt;
  }
  return override_entry_from_value(value);
}

// Each camelCase key and its snake_case aliases map to one field; cache_write_5m is one more alias
// for cacheWrite. Any change of case, an extra space, an underscore-led comment key or an empty
// key maps to no field.
TEST(OverrideEntryField, MapsTheNineKeysAndNothingElse) {
  const struct {
    std::string_view key;
    std::optional<OverrideField> field;
  } cases[] = {
      {"input", OverrideField::input},
      {"output", OverrideField::output},
      {"cacheWrite", OverrideField::cacheWrite},
      {"cache_write", OverrideField::cacheWrite},
      {"cache_write_5m", OverrideField::cacheWrite},
      {"cacheWrite1h", OverrideField::cacheWrite1h},
      {"cache_write_1h", OverrideField::cacheWrite1h},
      {"cacheRead", OverrideField::cacheRead},
      {"cache_read", OverrideField::cacheRead},
      {"cache_write_5M", std::nullopt},
      {"Input", std::nullopt},
      {"cacheWrite5m", std::nullopt},
      {"cache_read ", std::nullopt},
      {"_comment", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(override_entry_field(c.key), c.field);
  }
}

// Key order is free and null counts as absent. Escaped key names are compared after unescaping.
// Values are not range-checked: 1e-400 underflows to 0.0 and 2 to the 64th becomes a double.
// Arrays list input, output, cacheWrite, cacheWrite1h and cacheRead in that order.
TEST(OverrideEntryFromValue, AcceptsObjectAndArrayForms) {
  const struct {
    std::string_view json;
    OverrideEntry entry;
  } cases[] = {
      {R"({"input":4,"output":20})", {4, 20, kAbsent, kAbsent, kAbsent}},
      {R"({"output":25.0,"cacheRead":0.5,"cacheWrite1h":10,"cacheWrite":6.25,"input":5})",
       {5, 25, 6.25, 10, 0.5}},
      {R"({"input":1,"output":2,"cache_write_5m":3,"cache_write_1h":4,"cache_read":5})", {1, 2, 3, 4, 5}},
      {R"({"input":1,"output":2,"cache_write":3})", {1, 2, 3, kAbsent, kAbsent}},
      {R"({"input":4,"output":20,"cacheWrite":null,"cache_write_1h":null,"cacheRead":null})",
       {4, 20, kAbsent, kAbsent, kAbsent}},
      {R"({"in\u0070ut":1,"output":2})", {1, 2, kAbsent, kAbsent, kAbsent}},
      // No range check.
      {R"({"input":-1.5,"output":0,"cacheRead":-0.0})", {-1.5, 0, kAbsent, kAbsent, -0.0}},
      {R"({"input":1e300,"output":18446744073709551616,"cacheWrite":1e-400})",
       {1e300, 18446744073709551616.0, 0.0, kAbsent, kAbsent}},
      {"[5,25,null,null,0.5]", {5, 25, kAbsent, kAbsent, 0.5}},
      {"[0,-1,1E2,2.5e-1,3]", {0, -1, 100, 0.25, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(entry_of(c.json), c.entry);
  }
}

// An entry is rejected when a field comes twice through any alias, a key is unknown, input or
// output is missing or null, or a value has the wrong type. It is also rejected when an array does
// not have exactly five elements or the value is neither an object nor an array.
TEST(OverrideEntryFromValue, RejectsMalformedEntries) {
  const std::string_view cases[] = {
      // A field given twice, also through aliases or as null.
      R"({"input":4,"output":20,"cache_write":6,"cacheWrite":6})",
      R"({"input":4,"output":20,"cache_write_5m":6,"cache_write":6})",
      R"({"input":4,"output":20,"cacheWrite1h":1,"cache_write_1h":1})",
      R"({"input":4,"output":20,"cacheRead":null,"cache_read":1})",
      R"({"input":4,"input":4,"output":20})",
      // Keys that are not accepted, comments included.
      R"({"input":4,"output":20,"cache_write_5M":1})",
      R"({"input":4,"output":20,"note":"x"})",
      R"({"input":4,"output":20,"_comment":"x"})",
      // Missing or null required fields.
      R"({"input":null,"output":20})",
      R"({"input":4,"output":null})",
      R"({"input":4})",
      R"({"output":20,"cacheRead":1})",
      "{}",
      // Values of another type.
      R"({"input":"4","output":20})",
      R"({"input":4,"output":20,"cacheRead":"0.4"})",
      R"({"input":4,"output":20,"cacheWrite":true})",
      R"({"input":[4],"output":20})",
      R"({"input":{"usd":4},"output":20})",
      // Arrays of another length or with elements of another type.
      "[5,25]",
      "[5,25,null,null]",
      "[5,25,null,null,0.5,1]",
      "[]",
      "[null,25,null,null,null]",
      "[5,null,null,null,null]",
      R"([5,"25",null,null,null])",
      R"([5,25,null,null,"0.5"])",
      "[5,25,false,null,null]",
      "[5,25,[1],null,null]",
      "[[5,25,null,null,0.5]]",
      // Neither an object nor an array.
      "5",
      R"("5")",
      "true",
      "null",
  };
  for (const auto text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(entry_of(text), std::nullopt);
  }
}

// Absent cache prices derive from input: 5-minute write at 1.25 times, 1-hour write at 2 times,
// read at 0.1 times. Input 4 gives 5, 8 and 0.4; input -2 gives -2.5 and -0.2. A given zero stays
// zero.
TEST(OverrideRate, DefaultsCachePricesFromInput) {
  const struct {
    OverrideEntry entry;
    Rate rate;
  } cases[] = {
      {{4, 20, kAbsent, kAbsent, kAbsent}, {4, 20, 5, 8, 0.4}},
      {{5, 25, 6.25, 10, 0.5}, {5, 25, 6.25, 10, 0.5}},
      {{5, 25, 0.0, kAbsent, 0.0}, {5, 25, 0, 10, 0}},
      {{-2, 1, kAbsent, -1.0, kAbsent}, {-2, 1, -2.5, -1, -0.2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.entry));
    EXPECT_EQ(override_rate(c.entry), c.rate);
  }
}

TEST(OverrideRatesFromText, AppliesWholeFileRules) {
  // The defaults for input 1 and output 2 are 1.25, 2 and 0.1; k24 doubles each of these.
  const Rate k12{1, 2, 1.25, 2, 0.1};
  const Rate k24{2, 4, 2.5, 4, 0.2};
  // A member that is not a valid entry is skipped, and so is any member named with a leading
  // underscore. A repeated name keeps only its last value, even an invalid one. Names are
  // lowercased and an eight-digit trailing date is dropped, while a prefix before '/' and a dashed
  // date stay. After that, a later member overwrites an earlier one with the same name.
  const struct {
    std::string_view name;
    std::string_view text;
    RateMap rates;
  } cases[] = {
      {"empty object", "{}", {}},
      {"white space around", " \t\r\n{\"m\":[1,2,null,null,null]} \r\n\t", {{"m", k12}}},
      {"one bad member drops only itself",
       R"({"a":[1,2,null,null,null],"b":{"input":"1","output":2},"c":[2,4,null,null,null],"d":7})",
       {{"a", k12}, {"c", k24}}},
      {"comments skipped whatever their value",
       R"({"_draft":[1,2,null,null,null],"_":[1,2,null,null,null],"_x":1})",
       {}},
      {"empty name is a model", R"({"":[1,2,null,null,null]})", {{"", k12}}},
      {"repeated name keeps its last value", R"({"m":[1,2,null,null,null],"m":"bad"})", {}},
      {"repeated name keeps its last value, valid", R"({"m":"bad","m":[1,2,null,null,null]})", {{"m", k12}}},
      {"names compared after unescaping",
       R"({"m":[1,2,null,null,null],"\u006d":[2,4,null,null,null]})",
       {{"m", k24}}},
      {"keys normalised, prefixes kept",
       R"({"Anthropic/Claude-Haiku-4-5-20251001":[1,2,null,null,null],"GPT-4o-2024-08-06":[2,4,null,null,null]})",
       {{"anthropic/claude-haiku-4-5", k12}, {"gpt-4o-2024-08-06", k24}}},
      {"later member wins after normalisation",
       R"({"Claude-Haiku-4-5":[1,2,null,null,null],"claude-haiku-4-5-20251001":[2,4,null,null,null]})",
       {{"claude-haiku-4-5", k24}}},
      {"later member wins after normalisation, reversed",
       R"({"claude-haiku-4-5-20251001":[2,4,null,null,null],"Claude-Haiku-4-5":[1,2,null,null,null]})",
       {{"claude-haiku-4-5", k12}}},
      {"template", kOverridesTemplate, {}},
      // Any fault in the text voids the whole file.
      {"empty text", "", {}},
      {"byte-order mark", "\xEF\xBB\xBF{\"m\":[1,2,null,null,null]}", {}},
      {"trailing comma", "{\"m\":[1,2,null,null,null],}", {}},
      {"comment line", "{\n// mine\n\"m\":[1,2,null,null,null]}", {}},
      {"comment after", "{\"m\":[1,2,null,null,null]}\n// mine", {}},
      {"trailing garbage", "{\"m\":[1,2,null,null,null]}x", {}},
      {"second object", "{\"m\":[1,2,null,null,null]}{}", {}},
      {"trailing NUL", std::string_view("{\"m\":[1,2,null,null,null]}\0", 27), {}},
      {"not an object", "[{\"m\":[1,2,null,null,null]}]", {}},
      {"truncated", "{\"m\":[1,2,null,null,null]", {}},
      {"invalid UTF-8 in a comment", "{\"_c\":\"\xC3\x28\",\"m\":[1,2,null,null,null]}", {}},
      {"lone surrogate in a comment", R"({"_c":"\ud800","m":[1,2,null,null,null]})", {}},
      {"raw control character", "{\"_c\":\"a\tb\",\"m\":[1,2,null,null,null]}", {}},
      {"number beyond a double", R"({"m":[1,2,null,null,null],"n":[1e400,2,null,null,null]})", {}},
      {"number beyond a double in a comment", R"({"_c":-1e400,"m":[1,2,null,null,null]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(override_rates_from_text(c.text), c.rates);
  }
}

TEST(OverrideRatesFromText, OpusExamplePricesEveryVariantOfTheId) {
  // With only input and output given, the cache prices come from the input defaults.
  const RateMap rates = override_rates_from_text(R"({"claude-opus-4-5": {"input": 4, "output": 20}})");
  const Rate expected{4, 20, 5, 8, 0.4};
  EXPECT_EQ(rates, (RateMap{{"claude-opus-4-5", expected}}));
  // A lookup with the id in any case, or with an eight-digit date added, finds the entry stored
  // under the normalised name.
  for (const std::string_view model : {"claude-opus-4-5", "Claude-Opus-4-5", "CLAUDE-OPUS-4-5-20251101"}) {
    SCOPED_TRACE(model);
    EXPECT_EQ(lookup_rate(model, rates, {}), expected);
  }
}

TEST(ParseOverrideValues, KeepsEachNameOnceAtItsLastPlace) {
  // Name a appears first and again later. It is kept once at its later place with value 3, so the
  // order becomes b, a, c.
  auto values = parse_override_values(R"({"a":1,"b":2,"a":3,"c":{"x":[4]}})");
  ASSERT_TRUE(values);
  ASSERT_EQ(values->members.size(), 3u);
  EXPECT_EQ(values->members[0].name, "b");
  EXPECT_EQ(values->members[1].name, "a");
  EXPECT_EQ(json::number(values->members[1].value), 3.0);
  EXPECT_EQ(values->members[2].name, "c");
  EXPECT_TRUE(values->members[2].value.is_object());
  // The values stay readable after the result moves.
  const OverrideValues moved = std::move(*values);
  // Destroying the original after the move checks that the moved result's values do not rely on
  // storage the original owned.
  values.reset();
  EXPECT_EQ(json::number(moved.members[0].value), 2.0);
}

TEST(OverrideTemplates, AreTheExactBytes) {
  const struct {
    std::string_view text;
    std::size_t size;
  } cases[] = {{kOverridesTemplate, 586}, {kOverridesExampleTemplate, 445}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(c.text.size(), c.size);
    EXPECT_TRUE(json::valid_utf8(c.text));
    EXPECT_EQ(c.text.find('\r'), std::string_view::npos);
    EXPECT_TRUE(c.text.starts_with("{\n  \"_comment\": \""));
    EXPECT_TRUE(c.text.ends_with(" }\n}\n"));
  }
  // The template text holds one multi-byte UTF-8 character between "below" and "keys".
  EXPECT_NE(kOverridesTemplate.find(" below \xE2\x80\x94 keys "), std::string_view::npos);
  // The template has four newlines and the example five.
  EXPECT_EQ(std::count(kOverridesTemplate.begin(), kOverridesTemplate.end(), '\n'), 4);
  EXPECT_EQ(std::count(kOverridesExampleTemplate.begin(), kOverridesExampleTemplate.end(), '\n'), 5);
  // The example's entries are valid as written, so copying them over works.
  EXPECT_EQ(override_rates_from_text(kOverridesExampleTemplate),
            (RateMap{{"some-new-model", {5, 25, 6.25, 10, 0.5}},
                     {"gemini-2.5-pro", {1.25, 10, 1.5625, 2.5, 0.31}}}));
}

class OverrideFiles : public ::testing::Test {
 protected:
  // The scratch folder is the first folder and its config subfolder is the data folder, where both
  // override files live.
  Folders folders() const { return Folders{dir_.path(), dir_ / "config/Meterbloom"}; }
  fs::path file() const { return dir_ / "config/Meterbloom/pricing_overrides.json"; }
  fs::path example() const { return dir_ / "config/Meterbloom/pricing_overrides.example.json"; }
  void write(const fs::path& path, std::string_view text) const {
    // Fails the test when the atomic write reports an error.
    ASSERT_FALSE(write_file_atomic(path, text));
  }

  test::ScratchFolder dir_;
};

TEST_F(OverrideFiles, ReadsTheFileInTheDataFolder) {
  // No file and no data folder both give an empty map.
  EXPECT_EQ(override_rates(folders()), RateMap{});
  EXPECT_EQ(override_rates(Folders{dir_.path(), std::nullopt}), RateMap{});
  write(file(), R"({"My-Model":{"input":1,"output":2}})");
  // The file's key is lowercased and its missing cache prices come from input 1.
  EXPECT_EQ(override_rates(folders()), (RateMap{{"my-model", {1, 2, 1.25, 2, 0.1}}}));
  fs::remove(file());
  // A directory at the file's path reads as no overrides.
  fs::create_directories(file());
  EXPECT_EQ(override_rates(folders()), RateMap{});
}

TEST_F(OverrideFiles, EnsureWritesTemplatesIntoMissingFolders) {
  // The data folder is created where missing and the template is written and returned. The
  // template holds no rates.
  EXPECT_EQ(ensure_overrides_file(folders()), file());
  EXPECT_EQ(read_file(file()), kOverridesTemplate);
  EXPECT_EQ(override_rates(folders()), RateMap{});

  ensure_overrides_example_file(folders());
  EXPECT_EQ(read_file(example()), kOverridesExampleTemplate);
  fs::remove(example());
  // A removed example file is written again in full, 445 bytes.
  ensure_overrides_example_file(folders());
  EXPECT_EQ(fs::file_size(example()), 445u);
}

TEST_F(OverrideFiles, EnsureNeverTouchesAnExistingFile) {
  // Existing files are kept as they are, even when empty or not valid JSON.
  for (const std::string_view text : {"", "{\"m\":[1,2,null,null,null]}", "not json \xFF"}) {
    SCOPED_TRACE(text);
    write(file(), text);
    write(example(), text);
    EXPECT_EQ(ensure_overrides_file(folders()), file());
    ensure_overrides_example_file(folders());
    EXPECT_EQ(read_file(file()), text);
    EXPECT_EQ(read_file(example()), text);
  }
  // A link is followed: an existing target counts as the file.
  const fs::path target = dir_ / "elsewhere.json";
  write(target, "mine");
  fs::remove(file());
  // The link's existing target counts as the file, so it is neither replaced nor written through.
  fs::create_symlink(target, file());
  EXPECT_EQ(ensure_overrides_file(folders()), file());
  EXPECT_EQ(read_file(target), "mine");
}

TEST_F(OverrideFiles, EnsureIgnoresWriteErrors) {
  // With no data folder there is no path and nothing is written anywhere in the scratch folder.
  EXPECT_EQ(ensure_overrides_file(Folders{dir_.path(), std::nullopt}), std::nullopt);
  ensure_overrides_example_file(Folders{dir_.path(), std::nullopt});
  EXPECT_TRUE(fs::is_empty(dir_.path()));

  // The data folder cannot be created below a plain file; the path is still returned.
  write(dir_ / "plain", "x");
  // The data folder would have to sit below a plain file, so creating it fails. The file's path is
  // still returned and the plain file stays as it was.
  const Folders blocked{dir_.path(), dir_ / "plain/Meterbloom"};
  EXPECT_EQ(ensure_overrides_file(blocked), dir_ / "plain/Meterbloom/pricing_overrides.json");
  ensure_overrides_example_file(blocked);
  EXPECT_EQ(read_file(dir_ / "plain"), "x");
}

}  // namespace
}  // namespace mb
