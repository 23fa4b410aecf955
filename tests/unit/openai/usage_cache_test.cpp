/*
 * Tests the round trip of token-usage rows between memory and a JSON cache file.
 * serialize_openai_rec_list and serialize_openai_rec write a compact object per row, and
 * read_openai_rec_list accepts that form or a five-element array form. It returns either all the
 * rows or a single OpenAICacheError that voids the whole text. save_openai_cache and
 * load_openai_cache wrap these around a file in the data folder of a Folders value. There, a
 * failed write leaves the earlier file in place, and a missing, unreadable or malformed file loads
 * as no rows.
 */
#include "openai/usage_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "support/openai_rows.h"
#include "support/scratch_folder.h"

namespace mb {
namespace {

namespace fs = std::filesystem;

// The 64-bit extremes show that every count and time is written and read back as a full signed
// 64-bit integer, with nothing rounded or clamped.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Unwraps the reader's variant; on an error it records a non-fatal failure with the enum's number
// and returns no rows, so the caller's EXPECT_EQ also fails but the case loop keeps going.
std::vector<OpenAIRec> expect_rows(std::string_view text) {
  auto read = read_openai_rec_list(text);
  if (const auto* error = std::get_if<OpenAICacheError>(&read)) {
    ADD_FAILURE() << "refused with error " << static_cast<int>(*error);
    return {};
  }
  return std::get<std::vector<OpenAIRec>>(read);
}

TEST(SerializeOpenAIRecList, WritesTheCompactFormWithMinimalEscapes) {
  EXPECT_EQ(serialize_openai_rec_list({}), "[]");
  // Members come in the fixed order ts, model, input, output, cache_read with no spaces, and
  // negative values and both limits are written as plain decimals.
  EXPECT_EQ(
      serialize_openai_rec_list({{1735689600, "gpt-4o", 5, 7, 0}, {-1, "", kMin, kMax, -2}}),
      R"([{"ts":1735689600,"model":"gpt-4o","input":5,"output":7,"cache_read":0},)"
      R"({"ts":-1,"model":"","input":-9223372036854775808,"output":9223372036854775807,"cache_read":-2}])");

  const struct {
    std::string model;
    std::string_view written;
  } cases[] = {
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f \u00e9 \u2028 \U0001F600", "\"\x7f \u00e9 \u2028 \U0001F600\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    std::string out = "x";  // appends, keeping what the buffer held
    serialize_openai_rec({1, c.model, 2, 3, 4}, out);
    EXPECT_EQ(out, "x{\"ts\":1,\"model\":" + std::string(c.written) +
                       ",\"input\":2,\"output\":3,\"cache_read\":4}");
    // Dropping the leading "x" and adding brackets turns the written element into a one-row list,
    // so each escape is also checked to read back as the same model text.
    EXPECT_EQ(expect_rows("[" + out.substr(1) + "]"), (std::vector<OpenAIRec>{{1, c.model, 2, 3, 4}}));
  }
}

TEST(ReadOpenAIRecList, AcceptsBothElementFormsWhiteSpaceAndOtherMembers) {
  const OpenAIRec row{1700000000, "gpt-4o", 5, -7, 0};
  // Members with other names are skipped whatever their value, even 1e400 or a 30-digit integer.
  // "Model" differs in case and so is not the model, and names are compared after their escapes
  // are decoded.
  const struct {
    std::string_view name;
    std::string_view text;
    std::vector<OpenAIRec> expected;
  } cases[] = {
      {"empty", "[]", {}},
      {"white space everywhere",
       " \t\r\n[ \n{ \"ts\" :1700000000 ,\"model\"\t:\"gpt-4o\",\"input\":5,"
       "\"output\":-7,\"cache_read\":0 } \r\n] \n\t\r ",
       {row}},
      {"members in any order",
       R"([{"cache_read":0,"output":-7,"model":"gpt-4o","input":5,"ts":1700000000}])",
       {row}},
      {"array form", R"([[1700000000,"gpt-4o",5,-7,0]])", {row}},
      {"both forms mixed",
       R"([[1700000000,"gpt-4o",5,-7,0],{"ts":1,"model":"m","input":2,"output":3,"cache_read":4}])",
       {row, {1, "m", 2, 3, 4}}},
      {"other members of any well-formed value, repeated too",
       R"([{"x":{"a":[1,{"b":null}]},"ts":1700000000,"x":1e400,"model":"gpt-4o","y":123456789012345678901234567890,)"
       R"("input":5,"Model":5,"output":-7,"z":"\ud83d\ude00","cache_read":0}])",
       {row}},
      {"escapes decoded, in names too",
       R"([{"\u0074s":1700000000,"model":"gpt\u002d4o","input":5,"output":-7,"cache_read":0}])",
       {row}},
      {"-0 is an integer", R"([[-0,"gpt-4o",5,-7,-0]])", {{0, "gpt-4o", 5, -7, 0}}},
      {"limits", R"([[-9223372036854775808,"",9223372036854775807,0,0]])", {{kMin, "", kMax, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expect_rows(c.text), c.expected);
  }
}

// One malformed text and the single error the reader must give for it.
struct FaultCase {
  std::string_view name;
  std::string text;
  OpenAICacheError error;
};

TEST(ReadOpenAIRecList, AnyFaultVoidsTheWholeFile) {
  // A good first element, so that each case shows that the rows before a fault are dropped too.
  const std::string good = R"({"ts":1,"model":"m","input":2,"output":3,"cache_read":4})";
  // Puts the faulty element after the good one, so a passing case proves the good row is discarded
  // too.
  const auto second = [&](std::string_view element) { return "[" + good + "," + std::string(element) + "]"; };
  // Swaps one member's value in the good element. It finds the quoted name and colon, skips the
  // name plus three bytes, and replaces the bytes up to the next comma or brace. For "ts", the
  // match is at index 1, so at is 1 + 2 + 3 = 6 and end is the comma at 7, and the single byte 1
  // is replaced.
  const auto member = [&](std::string_view name, std::string_view value) {
    std::string element = good;
    const std::size_t at = element.find("\"" + std::string(name) + "\":") + name.size() + 3;
    const std::size_t end = element.find_first_of(",}", at);
    return second(element.replace(at, end - at, value));
  };
  using E = OpenAICacheError;
  // Any text that is not exactly one JSON value gives not_json, including a BOM, trailing bytes,
  // invalid UTF-8, raw control characters and lone surrogate escapes. A valid text whose top is
  // not an array gives not_an_array, and per-row faults follow. Integers must fit in 64 signed
  // bits and have no fraction or exponent, so 1.0 and 1e3 are wrong_type.
  const FaultCase cases[] = {
      {"empty file", "", E::not_json},
      {"only white space", " \n\t", E::not_json},
      {"byte-order mark", "\xEF\xBB\xBF[" + good + "]", E::not_json},
      {"text after the array", "[" + good + "]x", E::not_json},
      {"a second array after it", "[" + good + "][]", E::not_json},
      {"a comma after it", "[" + good + "],", E::not_json},
      {"NUL after it", "[" + good + "]" + std::string(1, '\0'), E::not_json},
      {"form feed after it", "[" + good + "]\f", E::not_json},
      {"unclosed", "[" + good, E::not_json},
      {"comma after the last element", "[" + good + ",]", E::not_json},
      {"two commas", "[" + good + ",," + good + "]", E::not_json},
      {"model not UTF-8",
       second(R"({"ts":1,"model":"m)"
              "\xFF"
              R"(","input":2,"output":3,"cache_read":4})"),
       E::not_json},
      {"raw control character in model", member("model", "\"a\tb\""), E::not_json},
      {"lone surrogate escape", member("model", R"("\ud800")"), E::not_json},
      {"top level object", good, E::not_an_array},
      {"top level null", "null", E::not_an_array},
      {"top level text", R"("[]")", E::not_an_array},
      {"element number", second("1"), E::bad_element},
      {"element null", second("null"), E::bad_element},
      {"element text", second(R"("row")"), E::bad_element},
      {"element true", second("true"), E::bad_element},
      {"empty object", second("{}"), E::missing_member},
      {"no cache_read", second(R"({"ts":1,"model":"m","input":2,"output":3})"), E::missing_member},
      {"no ts", second(R"({"model":"m","input":2,"output":3,"cache_read":4})"), E::missing_member},
      {"name with other case", second(R"({"TS":1,"model":"m","input":2,"output":3,"cache_read":4})"),
       E::missing_member},
      {"model repeated", second(R"({"ts":1,"model":"m","model":"m","input":2,"output":3,"cache_read":4})"),
       E::repeated_member},
      {"ts repeated through an escape",
       second(R"({"ts":1,"model":"m","input":2,"output":3,"cache_read":4,"t\u0073":1})"), E::repeated_member},
      {"ts 1.0", member("ts", "1.0"), E::wrong_type},
      {"ts 1e3", member("ts", "1e3"), E::wrong_type},
      {"ts as text", member("ts", R"("1")"), E::wrong_type},
      {"ts null", member("ts", "null"), E::wrong_type},
      {"ts 2^63", member("ts", "9223372036854775808"), E::wrong_type},
      {"ts below -2^63", member("ts", "-9223372036854775809"), E::wrong_type},
      {"ts 1e400", member("ts", "1e400"), E::wrong_type},
      {"input 2^64", member("input", "18446744073709551616"), E::wrong_type},
      {"output true", member("output", "true"), E::wrong_type},
      {"cache_read array", member("cache_read", "[4]"), E::wrong_type},
      {"model number", member("model", "5"), E::wrong_type},
      {"model null", member("model", "null"), E::wrong_type},
      {"model object", member("model", R"({"id":"m"})"), E::wrong_type},
      {"array of four", second(R"([1,"m",2,3])"), E::wrong_length},
      {"array of six", second(R"([1,"m",2,3,4,5])"), E::wrong_length},
      {"empty array", second("[]"), E::wrong_length},
      {"array out of order", second(R"(["m",1,2,3,4])"), E::wrong_type},
      {"array with a fraction", second(R"([1,"m",2,3,4.5])"), E::wrong_type},
  };
  for (const FaultCase& c : cases) {
    // The text is traced through PrintToString so that NUL, form feed and other control bytes show
    // up readably in a failure.
    SCOPED_TRACE(testing::PrintToString(c.text));
    SCOPED_TRACE(c.name);
    const auto read = read_openai_rec_list(c.text);
    // Stops at the first case that parses, since std::get on the next line would throw on a row
    // list.
    ASSERT_TRUE(std::holds_alternative<OpenAICacheError>(read));
    EXPECT_EQ(std::get<OpenAICacheError>(read), c.error);
  }
}

// Each test gets a fresh scratch folder, and the data folder inside it does not exist until
// something is saved or written.
class OpenAICacheFileTest : public testing::Test {
 protected:
  // Dereferences data_dir, so it is only used with folders_, whose data folder is set.
  fs::path cache_path() const { return *folders_.data_dir / "openai_usage_cache.json"; }
  // Plants raw text as the cache file; the assertion treats a false result from write_file_atomic
  // as success.
  void write(std::string_view text) const {
    fs::create_directories(*folders_.data_dir);
    ASSERT_FALSE(write_file_atomic(cache_path(), text));
  }

  test::ScratchFolder scratch_;
  // Declared after scratch_, so the scratch folder exists before its path is used here.
  Folders folders_{scratch_.path(), scratch_ / "config" / "Meterbloom"};
};

TEST_F(OpenAICacheFileTest, SaveReplacesTheFileWholeAndLoadReadsItBack) {
  // A newline and quotes in the model check that escaping survives the file.
  const std::vector<OpenAIRec> rows = {{86400, "gpt-4o", 1, 2, 3}, {86400, "o3\n\"x\"", -1, 0, 0}};
  save_openai_cache(folders_, rows);
  EXPECT_EQ(load_openai_cache(folders_), rows);
  // The file holds exactly the serializer's bytes, with nothing added.
  EXPECT_EQ(read_file(cache_path()), serialize_openai_rec_list(rows));

  save_openai_cache(folders_, {});
  EXPECT_EQ(read_file(cache_path()), "[]");
  EXPECT_TRUE(load_openai_cache(folders_).empty());
  // No temporary file remains after a save.
  EXPECT_FALSE(fs::exists(*folders_.data_dir / "openai_usage_cache.tmp"));
}

TEST_F(OpenAICacheFileTest, LoadYieldsNoRowsForAMissingUnreadableOrMalformedFile) {
  EXPECT_TRUE(load_openai_cache(folders_).empty());  // no folder, no file

  // The second row has only four elements, so the whole file is rejected and not even the first
  // row is returned.
  write(R"([[1,"m",2,3,4],[1,"m",2,3]])");
  EXPECT_TRUE(load_openai_cache(folders_).empty());

  fs::remove(cache_path());
  fs::create_directory(cache_path());  // opens, but cannot be read
  EXPECT_TRUE(load_openai_cache(folders_).empty());
}

TEST_F(OpenAICacheFileTest, WithoutADataFolderNothingIsWrittenOrRead) {
  // No data folder at all: save must create nothing anywhere, and load must return no rows.
  const Folders none{scratch_.path(), std::nullopt};
  save_openai_cache(none, {{1, "m", 2, 3, 4}});
  EXPECT_TRUE(fs::is_empty(scratch_.path()));
  EXPECT_TRUE(load_openai_cache(none).empty());
}

TEST_F(OpenAICacheFileTest, AFailedWriteIsDroppedAndLeavesTheOldRows) {
  const std::vector<OpenAIRec> old_rows = {{1, "old", 1, 1, 1}};
  save_openai_cache(folders_, old_rows);
  // The temporary file's name is taken by a folder, so the write fails before the rename.
  fs::create_directory(*folders_.data_dir / "openai_usage_cache.tmp");
  save_openai_cache(folders_, {{2, "new", 2, 2, 2}});
  // The second save raises nothing the test must catch, and the earlier file is read back
  // unchanged.
  EXPECT_EQ(load_openai_cache(folders_), old_rows);
}

}  // namespace
}  // namespace mb
