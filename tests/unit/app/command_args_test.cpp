#include "app/command_args.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace mb {
namespace {

TEST(CommandArgsTest, ARequiredObjectComesBackAsCompactJson) {
  struct Case {
    std::string_view name;
    std::string_view args;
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
    const auto result = CommandArgs("download", c.args).required_object("update");
    if (c.ok) {
      ASSERT_TRUE(std::holds_alternative<std::string>(result)) << std::get<ArgError>(result).message;
      EXPECT_EQ(std::get<std::string>(result), c.expected);
    } else {
      ASSERT_TRUE(std::holds_alternative<ArgError>(result));
      EXPECT_EQ(std::get<ArgError>(result).message, c.expected);
    }
  }
}

}  // namespace
}  // namespace mb
