/*
 * Parses one command call's JSON arguments once in the constructor, keeping either the root object
 * or the reason it cannot be used. Every typed reader goes through find, which hands back that
 * stored reason for any key while there is no object. Each reader then checks the value's JSON
 * type and reports a mismatch as an "invalid args" text naming the key, the command and what was
 * found. All texts are assembled from the constants declared beside the class.
 */
#include "app/command_args.h"

#include <limits>

#include "json/json_reader.h"

namespace mb {

// Example: "x" gives "Command x not found".
std::string command_not_found_text(std::string_view name) {
  std::string text(kCommandNotFoundPrefix);
  text.append(name).append(kCommandNotFoundSuffix);
  return text;
}

// Example: key k, command c, reason r gives "invalid args `k` for command `c`: r".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text(kInvalidArgsPrefix);
  text.append(key).append(kInvalidArgsForCommand).append(command).append(kInvalidArgsReason).append(reason);
  return text;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string text(kMissingKeyPrefix);
  text.append(command).append(kMissingKeyMiddle).append(key);
  return text;
}

std::string invalid_type_reason(std::string_view found, std::string_view expected) {
  std::string text(kInvalidTypePrefix);
  text.append(found).append(kInvalidTypeExpected).append(expected);
  return text;
}

// Signed, unsigned and floating numbers all read as "number"; "unknown" covers a type value the
// switch does not list.
std::string_view json_type_name(simdjson::dom::element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      return "null";
    case simdjson::dom::element_type::BOOL:
      return "boolean";
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
    case simdjson::dom::element_type::DOUBLE:
      return "number";
    case simdjson::dom::element_type::STRING:
      return "string";
    case simdjson::dom::element_type::ARRAY:
      return "array";
    case simdjson::dom::element_type::OBJECT:
      return "object";
  }
  return "unknown";
}

CommandArgs::CommandArgs(std::string_view command, std::string_view args_json)
    : command_(command), parser_(std::make_unique<simdjson::dom::parser>()) {
  simdjson::dom::element root;
  if (const auto code = json::parse(*parser_, args_json).get(root); code != simdjson::SUCCESS) {
    // object_ stays empty, so every reader later answers this same reason under its own key.
    not_an_object_ = std::string(kArgumentsNotJsonPrefix) + json::error_text(code);
  } else if (!root.is_object()) {
    // Example: arguments [1] give "invalid type: array, expected an object of arguments".
    not_an_object_ = invalid_type_reason(json_type_name(root), kExpectArgumentObject);
  } else {
    object_ = root;
  }
}

ArgError CommandArgs::error(std::string_view key, std::string_view reason) const {
  return ArgError{invalid_args_text(key, command_, reason)};
}

ArgResult<std::optional<simdjson::dom::element>> CommandArgs::find(std::string_view key) const {
  if (!object_) return error(key, not_an_object_);
  return json::find_last(*object_, key);
}

ArgResult<std::optional<double>> CommandArgs::optional_number(std::string_view key) const {
  auto found = find(key);
  if (auto* failed = std::get_if<ArgError>(&found)) return std::move(*failed);
  const auto& value = std::get<std::optional<simdjson::dom::element>>(found);
  // A missing key and null both give an empty optional rather than an error.
  if (!value || value->is_null()) return std::optional<double>();
  if (const auto amount = json::number(*value)) return std::optional<double>(*amount);
  return error(key, invalid_type_reason(json_type_name(*value), kExpectNumberOrNull));
}

ArgResult<bool> CommandArgs::required_bool(std::string_view key) const {
  auto found = find(key);
  if (auto* failed = std::get_if<ArgError>(&found)) return std::move(*failed);
  const auto& value = std::get<std::optional<simdjson::dom::element>>(found);
  // Only a missing key gets the missing-key reason; null falls through to "invalid type: null,
  // expected a boolean".
  if (!value) return error(key, missing_key_reason(command_, key));
  if (const auto on = json::boolean(*value)) return *on;
  return error(key, invalid_type_reason(json_type_name(*value), kExpectBoolean));
}

ArgResult<std::string> CommandArgs::required_string(std::string_view key) const {
  auto found = find(key);
  if (auto* failed = std::get_if<ArgError>(&found)) return std::move(*failed);
  const auto& value = std::get<std::optional<simdjson::dom::element>>(found);
  if (!value) return error(key, missing_key_reason(command_, key));
  if (const auto text = json::text(*value)) return std::string(*text);
  return error(key, invalid_type_reason(json_type_name(*value), kExpectString));
}

ArgResult<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
  auto found = find(key);
  if (auto* failed = std::get_if<ArgError>(&found)) return std::move(*failed);
  const auto& value = std::get<std::optional<simdjson::dom::element>>(found);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (const auto text = json::text(*value)) return std::optional<std::string>(std::string(*text));
  return error(key, invalid_type_reason(json_type_name(*value), kExpectStringOrNull));
}

ArgResult<std::int32_t> CommandArgs::required_int32(std::string_view key) const {
  auto found = find(key);
  if (auto* failed = std::get_if<ArgError>(&found)) return std::move(*failed);
  const auto& value = std::get<std::optional<simdjson::dom::element>>(found);
  if (!value) return error(key, missing_key_reason(command_, key));
  // 3000000000 is whole but above 2147483647, so it gets the same type error, with "number" as the
  // type found.
  const auto whole = json::strict_int64(*value);
  if (whole && *whole >= std::numeric_limits<std::int32_t>::min() &&
      *whole <= std::numeric_limits<std::int32_t>::max()) {
    return static_cast<std::int32_t>(*whole);
  }
  return error(key, invalid_type_reason(json_type_name(*value), kExpectInt32));
}

ArgResult<std::string> CommandArgs::required_object(std::string_view key) const {
  auto found = find(key);
  if (auto* failed = std::get_if<ArgError>(&found)) return std::move(*failed);
  const auto& value = std::get<std::optional<simdjson::dom::element>>(found);
  if (!value) return error(key, missing_key_reason(command_, key));
  if (!value->is_object()) return error(key, invalid_type_reason(json_type_name(*value), kExpectObject));
  // The object comes back as a new compact string, so it does not depend on the parser outliving
  // the caller.
  return simdjson::minify(*value);
}

}  // namespace mb
