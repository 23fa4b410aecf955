#pragma once
// The arguments of one command call, and the error texts the page receives for a call it got wrong.
#include <simdjson.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace mb {

// "Command NAME not found": the shell's answer to a name that is none of the commands.
inline constexpr std::string_view kCommandNotFoundPrefix = "Command ";
inline constexpr std::string_view kCommandNotFoundSuffix = " not found";
std::string command_not_found_text(std::string_view name);

// "invalid args `KEY` for command `COMMAND`: REASON"
inline constexpr std::string_view kInvalidArgsPrefix = "invalid args `";
inline constexpr std::string_view kInvalidArgsForCommand = "` for command `";
inline constexpr std::string_view kInvalidArgsReason = "`: ";
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// The reason for a required key that is not there: "command COMMAND missing required key KEY".
inline constexpr std::string_view kMissingKeyPrefix = "command ";
inline constexpr std::string_view kMissingKeyMiddle = " missing required key ";
std::string missing_key_reason(std::string_view command, std::string_view key);

// The reason for a value of the wrong JSON type: "invalid type: string, expected a boolean".
inline constexpr std::string_view kInvalidTypePrefix = "invalid type: ";
inline constexpr std::string_view kInvalidTypeExpected = ", expected ";
std::string invalid_type_reason(std::string_view found, std::string_view expected);

// What each kind of argument expects, as the reason above names it.
inline constexpr std::string_view kExpectNumberOrNull = "a number or null";
inline constexpr std::string_view kExpectBoolean = "a boolean";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectObject = "an object";
inline constexpr std::string_view kExpectStringOrNull = "a string or null";
inline constexpr std::string_view kExpectInt32 = "an integer from -2147483648 to 2147483647";
// The arguments themselves, when the call carries something other than a JSON object.
inline constexpr std::string_view kExpectArgumentObject = "an object of arguments";
// The reason when the arguments are not JSON at all; followed by the reader's error text.
inline constexpr std::string_view kArgumentsNotJsonPrefix = "arguments are not valid JSON: ";

// "null", "boolean", "number", "string", "array" or "object".
std::string_view json_type_name(simdjson::dom::element value);

// An argument error: the whole text the page receives.
struct ArgError {
  std::string message;
  friend bool operator==(const ArgError&, const ArgError&) = default;
};

template <typename T>
using ArgResult = std::variant<T, ArgError>;

// The JSON object of one call's arguments, parsed once. A key given twice counts with its last value;
// keys no reader asks for are ignored. Each reader names the command in its error texts.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, std::string_view args_json);

  // A number (integer or not, as a 64-bit float), or nothing for null or a missing key.
  ArgResult<std::optional<double>> optional_number(std::string_view key) const;
  // true or false; a missing key, null and every other value are errors.
  ArgResult<bool> required_bool(std::string_view key) const;
  // A JSON string, unchanged; a missing key, null and every other value are errors.
  ArgResult<std::string> required_string(std::string_view key) const;
  // A JSON string, unchanged, or nothing for null or a missing key.
  ArgResult<std::optional<std::string>> optional_string(std::string_view key) const;
  // A JSON integer (no fraction, no exponent) within the signed 32-bit range; a missing key, null and
  // every other value are errors.
  ArgResult<std::int32_t> required_int32(std::string_view key) const;
  // A JSON object, as compact JSON text; a missing key, null and every other value are errors.
  ArgResult<std::string> required_object(std::string_view key) const;

 private:
  // The value under the key, nothing for a missing key, or the error of arguments that are no object.
  ArgResult<std::optional<simdjson::dom::element>> find(std::string_view key) const;
  ArgError error(std::string_view key, std::string_view reason) const;

  std::string command_;
  std::unique_ptr<simdjson::dom::parser> parser_;  // owns the document `object_` points into
  std::optional<simdjson::dom::element> object_;
  std::string not_an_object_;  // the reason when object_ is empty
};

}  // namespace mb
