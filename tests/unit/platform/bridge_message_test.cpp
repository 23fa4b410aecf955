// Reading a script message's text from JavaScriptCore and writing an error answer, without a web view:
// the values come from a context of the test's own.
#include "platform/linux/bridge_message.h"

#include <gtest/gtest.h>

#include <string>

#include "app/command_router.h"
#include "support/js_context.h"

namespace mb::platform {
namespace {

using namespace std::string_literals;

// Each test gets a fresh fixture, so the JavaScriptCore context in js_ and every value made in it
// last for one test only.
class BridgeMessageTest : public testing::Test {
 protected:
  // The message that a script's value makes: its text, or "refused: " and the refusal.
  std::string read(std::string_view code) {
    // When evaluation yields no value, read answers empty text, which matches no refusal below.
    const auto value = js_.evaluate(code);
    if (!value) return {};
    // bridge_message_text answers a variant: a std::string holding the refusal reason, or a
    // GBytesPtr holding the message bytes.
    auto text = bridge_message_text(value.get());
    // Prefixing refusals lets one string comparison tell a refusal from text that merely matches a
    // reason.
    if (const auto* refusal = std::get_if<std::string>(&text)) return "refused: " + *refusal;
    // The bytes become a std::string of their full length, so a NUL inside the message stays in
    // the compared text.
    return std::string(bytes_text(std::get<GBytesPtr>(text).get()));
  }

  test::JsContext js_;
};

TEST_F(BridgeMessageTest, AWellFormedStringIsReadWholeNulIncluded) {
  const struct {
    std::string_view code;
    std::string text;
  } cases[] = {
      {R"('{"cmd":"get_settings"}')", R"({"cmd":"get_settings"})"},
      {R"('{"cmd":"get_settings"}\u0000{"cmd":"plugin:window|hide"}')",
       "{\"cmd\":\"get_settings\"}\0{\"cmd\":\"plugin:window|hide\"}"s},
      {"''", ""},
      {R"('\u00e9\u20ac\ud83d\ude00')", "\u00e9\u20ac\U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(read(c.code), c.text);
  }
}

TEST_F(BridgeMessageTest, AnythingElseIsRefusedWithItsReason) {
  const std::string not_text = "refused: " + std::string(kMessageNotTextText);
  const std::string not_unicode = "refused: " + std::string(kMessageNotUnicodeText);
  const std::string too_large = "refused: " + std::string(kMessageTooLargeText);
  // A surrogate without its partner is refused as not Unicode, whether it is high or low, alone,
  // inside text, or in reverse order; arrays, objects, numbers, null and undefined are refused as
  // not text.
  const struct {
    std::string_view code;
    std::string refusal;
  } cases[] = {
      {R"('{"cmd":"get_settings"}\ud800{"cmd":"plugin:window|hide"}')", not_unicode},
      {R"('{"cmd":"get_settings"}\udc00')", not_unicode},
      {R"('\ude00\ud83d')", not_unicode},
      {R"('\ud800')", not_unicode},
      {R"(['{"cmd":"get_settings"}'])", not_text},
      {R"(({cmd: "get_settings"}))", not_text},
      {"42", not_text},
      {"null", not_text},
      {"undefined", not_text},
      {"'x'.repeat(1048577)", too_large},
      // Measured before it is converted: the conversion would stop at the surrogate, at the start.
      {"'\\ud800' + 'x'.repeat(1048576)", too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(read(c.code), c.refusal);
  }
}

TEST_F(BridgeMessageTest, AStringOfAtMostTheLimitInCodeUnitsIsLeftToTheReaderToMeasureInBytes) {
  EXPECT_EQ(read("'x'.repeat(1048576)").size(), 1048576u);
  EXPECT_EQ(read("'\\u00e9'.repeat(1048576)").size(), 2097152u);
}

TEST_F(BridgeMessageTest, AnErrorTravelsAsOneJsonStringThatKeepsEveryCharacter) {
  const struct {
    std::string error, reply;
  } cases[] = {
      {"Command get_summary\0x not found"s, R"("Command get_summary\u0000x not found")"},
      {"Command plugin:window|hide\0 not allowed by ACL"s,
       R"("Command plugin:window|hide\u0000 not allowed by ACL")"},
      {R"(say "no"\)", R"("say \"no\"\\")"},
      {"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \xef\xbf\xbd\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(error_reply_text(c.error), c.reply);
  }
}

}  // namespace
}  // namespace mb::platform
