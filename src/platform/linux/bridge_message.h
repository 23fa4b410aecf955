#pragma once
// The page's side of one bridge call, as the native side reads and answers it. A message is outside
// input: it is measured before any of it is copied, taken whole with its length (a NUL is a character
// like any other), and refused when it is not well-formed UTF-16. An error answer travels as one JSON
// string, which the bridge script reads back, so every character of it arrives.
#include <jsc/jsc.h>

#include <string>
#include <string_view>
#include <variant>

#include "platform/linux/glib_handles.h"

namespace mb::platform {

// The UTF-8 text of a message, or why it is refused: kMessageNotTextText for a value that is not a
// string; kMessageTooLargeText for a string of more than kMaxBridgeMessageBytes UTF-16 code units (each
// takes at least one byte of UTF-8), told from its length before anything is copied; and
// kMessageNotUnicodeText for a string with an unpaired surrogate. A text of up to that many code units
// may still be over the limit in bytes: the message's reader refuses it.
std::variant<GBytesPtr, std::string> bridge_message_text(JSCValue* message);

// The bytes as text; they live as long as the GBytes.
std::string_view bytes_text(GBytes* bytes);

// An error text as the page receives it: one JSON string (bytes that are not UTF-8 become U+FFFD).
std::string error_reply_text(std::string_view error);

}  // namespace mb::platform
