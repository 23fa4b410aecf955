/*
 * Checks `CommandArgs`, which pairs a command name with its arguments' JSON text and reads single
 * keys from it. Each reader returns either the value or an `ArgError`. The error's message always
 * begins "invalid args `<key>` for command `<command>`: ", followed by either the missing-key text
 * or "invalid type: <JSON type>, expected …". A key given twice counts by its last value. Each
 * test is a table of argument texts run through one reader.
 */
#include "app/command_args.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mb {
namespace {

// The object comes back re-serialized: spaces are dropped, while numbers, nulls and string escapes
// are kept as written. An argument text that is not an object fails with its own "expected an
// object of arguments" text.
TEST(CommandArgsTest, ARequiredObjectComesBackAsCompactJson) {
  struct Case {
    std::string_view name;
    std::string_view args;
    // Holds the compact object when `ok`, otherwise the complete error message, prefix included.
    std::string expected;  // the object's JSON, or the whole error text
    bool ok;
  };
  const std::string prefix = "invalid args `update` for command `download`: ";
  const Case cases[] = {
      {"object", R"({"update": {"id" : "1", "n": [1, 2.5, null], "s": "a\"b"}})",
       R"({"id":"1","n":[1,2.5,null],"s":"a\"b"})", true},
      {"empty object", R"({"update":{}})", "{}", true},
      {"the last of two", R"({"update":{"id":"1"},"update":{"id":"2"}})", R"({"id":"2"})", true},
      {"missing", R"({"other":{}})", prefix + "command download missing required key update", false},
      {"null", R"({"update":null})", prefix + "invalid type: null, expected an object", false},
      {"text", R"({"update":"{}"})", prefix + "invalid type: string, expected an object", false},
      {"array", R"({"update":[{}]})", prefix + "invalid type: array, expected an object", false},
      {"arguments not an object", R"([1])", prefix + "invalid type: array, expected an object of arguments",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh `CommandArgs` per case, so no case sees another's arguments.
    const auto result = CommandArgs("download", c.args).required_object("update");
    if (c.ok) {
      // The streamed message is read only when the assertion fails, and then it shows the error
      // that came back instead.
      ASSERT_TRUE(std::holds_alternative<std::string>(result)) << std::get<ArgError>(result).message;
      EXPECT_EQ(std::get<std::string>(result), c.expected);
    } else {
      ASSERT_TRUE(std::holds_alternative<ArgError>(result));
      EXPECT_EQ(std::get<ArgError>(result).message, c.expected);
    }
  }
}

// Both ends of the 32-bit range are accepted, and one past either end is refused. A number with a
// fraction or an exponent is refused even when its value is whole (1e2), so only plain integer
// literals pass. Every refusal names the JSON type it found.
TEST(CommandArgsTest, ARequiredInt32IsAWholeNumberWithinThe32BitRange) {
  struct Case {
    std::string_view args;
    std::int32_t value;
    std::string error;  // empty: the value is read
  };
  const std::string prefix = "invalid args `code` for command `exit`: ";
  // One suffix serves every wrong type, so the error names the whole accepted range each time.
  const std::string expected = ", expected an integer from -2147483648 to 2147483647";
  // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit an `int`, so
  // the literal -2147483648 would not have type `int`.
  const Case cases[] = {
      {R"({"code":0})", 0, ""},
      {R"({"code":3})", 3, ""},
      {R"({"code":-1})", -1, ""},
      {R"({"code":2147483647})", 2147483647, ""},
      {R"({"code":-2147483648})", -2147483647 - 1, ""},
      {R"({"code":1,"code":7})", 7, ""},
      {R"({"code":2147483648})", 0, prefix + "invalid type: number" + expected},
      {R"({"code":-2147483649})", 0, prefix + "invalid type: number" + expected},
      {R"({"code":1.5})", 0, prefix + "invalid type: number" + expected},
      {R"({"code":1e2})", 0, prefix + "invalid type: number" + expected},
      {R"({"code":"3"})", 0, prefix + "invalid type: string" + expected},
      {R"({"code":null})", 0, prefix + "invalid type: null" + expected},
      {R"({"code":true})", 0, prefix + "invalid type: boolean" + expected},
      {R"({})", 0, prefix + "command exit missing required key code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto result = CommandArgs("exit", c.args).required_int32("code");
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::int32_t>(result)) << std::get<ArgError>(result).message;
      EXPECT_EQ(std::get<std::int32_t>(result), c.value);
    } else {
      ASSERT_TRUE(std::holds_alternative<ArgError>(result));
      EXPECT_EQ(std::get<ArgError>(result).message, c.error);
    }
  }
}

// An explicit null and a missing key both give an empty optional, while an empty string stays a
// present value; any other type is an error.
TEST(CommandArgsTest, AnOptionalStringIsTextOrNothing) {
  struct Case {
    std::string_view args;
    std::optional<std::string> value;
    std::string error;  // empty: the value is read
  };
  const std::string prefix = "invalid args `with` for command `open_url`: ";
  const Case cases[] = {
      {R"({"with":"firefox"})", "firefox", ""},
      {R"({"with":""})", "", ""},
      {R"({"with":null})", std::nullopt, ""},
      {R"({"url":"https://x"})", std::nullopt, ""},
      {R"({"with":1})", std::nullopt, prefix + "invalid type: number, expected a string or null"},
      {R"({"with":["firefox"]})", std::nullopt, prefix + "invalid type: array, expected a string or null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto result = CommandArgs("open_url", c.args).optional_string("with");
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(result))
          << std::get<ArgError>(result).message;
      EXPECT_EQ(std::get<std::optional<std::string>>(result), c.value);
    } else {
      ASSERT_TRUE(std::holds_alternative<ArgError>(result));
      EXPECT_EQ(std::get<ArgError>(result).message, c.error);
    }
  }
}

}  // namespace
}  // namespace mb
