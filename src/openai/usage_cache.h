#pragma once
// openai_usage_cache.json: the rows of the last successful usage fetch, read by every spend summary.
//
// Written compact, one object per row: [{"ts":1735689600,"model":"gpt-4o","input":5,"output":7,
// "cache_read":0}], or [] for no rows. Read strictly: any fault voids the whole file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json_reader.h"
#include "openai/openai_rec.h"
#include "store/data_files.h"

namespace mb {

inline constexpr std::string_view kOpenAICacheFile = "openai_usage_cache.json";

// Why a cache text was refused. Every fault voids the whole file; the kinds exist so that a test can
// tell which rule refused it.
enum class OpenAICacheError {
  not_json,         // not one well-formed JSON document in UTF-8 (trailing text included)
  not_an_array,     // the top-level value is not an array
  bad_element,      // an element that is neither an object nor an array
  missing_member,   // an object without one of the five members
  repeated_member,  // an object with one of the five members twice
  wrong_type,       // a member or value of the wrong JSON type, or an integer outside 64 signed bits
  wrong_length,     // an array element without exactly five values
};

// Appends the row's JSON object: {"ts":..,"model":"..","input":..,"output":..,"cache_read":..}.
void serialize_openai_rec(const OpenAIRec& row, std::string& out);

// The whole file text: "[" rows joined by "," "]".
std::string serialize_openai_rec_list(const std::vector<OpenAIRec>& rows);

// One element: an object holding each of the five members exactly once (in any order; other members
// are ignored), or an array of exactly five values in field order.
[[nodiscard]] std::variant<OpenAIRec, OpenAICacheError> read_openai_rec(simdjson::dom::element value);

// The whole text: one array of elements, JSON white space allowed around every token.
[[nodiscard]] std::variant<std::vector<OpenAIRec>, OpenAICacheError> read_openai_rec_list(
    std::string_view text);

// Replaces the cache through write_file_atomic; failures (no data folder, I/O) are dropped. Callers that
// may overlap must take turns (the key flows do).
void save_openai_cache(const Folders& folders, const std::vector<OpenAIRec>& rows);

// The cached rows in file order; none when there is no data folder or the file is missing, unreadable
// or malformed. Takes no lock: the file is only ever replaced whole.
std::vector<OpenAIRec> load_openai_cache(const Folders& folders);

}  // namespace mb
