#include "platform/linux/bridge_message.h"

#include <optional>

#include "app/command_router.h"
#include "json/json_writer.h"
#include "json/utf8.h"

namespace mb::platform {
namespace {

// The number of UTF-16 code units of a string value, read without converting the string.
double string_length(JSCValue* message) {
  const auto length = GObjectPtr<JSCValue>(jsc_value_object_get_property(message, "length"));
  return length ? jsc_value_to_double(length.get()) : 0;
}

}  // namespace

std::variant<GBytesPtr, std::string> bridge_message_text(JSCValue* message) {
  if (!jsc_value_is_string(message)) return std::string(kMessageNotTextText);
  const double units = string_length(message);
  if (!(units <= static_cast<double>(kMaxBridgeMessageBytes))) return std::string(kMessageTooLargeText);

  auto bytes = GBytesPtr(jsc_value_to_string_as_bytes(message));
  if (!bytes) return std::string(kMessageNotUnicodeText);
  // JavaScriptCore's conversion stops at an unpaired surrogate: a text that came out shorter than the
  // string was not well-formed.
  const std::optional<std::size_t> converted = json::utf16_length(bytes_text(bytes.get()));
  if (!converted || static_cast<double>(*converted) != units) return std::string(kMessageNotUnicodeText);
  return bytes;
}

std::string_view bytes_text(GBytes* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return data ? std::string_view(data, size) : std::string_view();
}

std::string error_reply_text(std::string_view error) {
  std::string text;
  json::append_string(text, json::lossy_utf8(error));
  return text;
}

}  // namespace mb::platform
