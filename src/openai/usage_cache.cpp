/*
 * Writes usage rows as a compact JSON array and reads such text back strictly, with save and load
 * wrappers for the cache file in the data folder. Reading parses the whole text, requires a
 * top-level array, and hands each element to read_openai_rec. That function sends an object to
 * read_object and an array to read_array, and both fill a row field by field through set_field,
 * indexed by position in kFields. The first faulty element refuses the whole list. Loading turns
 * every failure into an empty list, and saving drops every failure.
 */
#include "openai/usage_cache.h"

#include <array>

#include "json/json_writer.h"

namespace mb {

namespace {

// The five members in field order; the index is a row's field.
constexpr std::array<std::string_view, 5> kFields = {"ts", "model", "input", "output", "cache_read"};
// The model is the only text field; every other index holds an integer count or bucket start.
constexpr std::size_t kModelField = 1;

// Sets one field of `row` from `value`; false when the value has the wrong type.
bool set_field(OpenAIRec& row, std::size_t field, simdjson::dom::element value) {
  if (field == kModelField) {
    const auto model = json::text(value);
    if (!model) return false;
    row.model = std::string(*model);
    return true;
  }
  const auto number = json::strict_int64(value);
  if (!number) return false;
  // The table is indexed by field; its null slot at kModelField is never reached, since that field
  // returned above.
  std::int64_t* const counts[] = {&row.ts, nullptr, &row.input, &row.output, &row.cache_read};
  *counts[field] = *number;
  return true;
}

std::variant<OpenAIRec, OpenAICacheError> read_object(simdjson::dom::object object) {
  OpenAIRec row;
  // One flag per field tells a repeated member apart from a missing one.
  std::array<bool, kFields.size()> seen{};
  for (const auto member : object) {
    std::size_t field = 0;
    while (field < kFields.size() && kFields[field] != member.key) ++field;
    // The search stops at 5, one past the last field, when the key matches none of the five names.
    if (field == kFields.size()) continue;  // a member of another name: well-formed, so it is ignored
    // A second copy is refused even when it holds the same value; no copy wins over another.
    if (seen[field]) return OpenAICacheError::repeated_member;
    seen[field] = true;
    if (!set_field(row, field, member.value)) return OpenAICacheError::wrong_type;
  }
  // Example: {"ts":1,"model":"m","input":2,"output":3} leaves seen[4] false and is refused with
  // missing_member.
  for (const bool found : seen) {
    if (!found) return OpenAICacheError::missing_member;
  }
  return row;
}

std::variant<OpenAIRec, OpenAICacheError> read_array(simdjson::dom::array values) {
  // Checking the length first keeps field++ within 0 to 4, so set_field never indexes past its
  // table.
  if (values.size() != kFields.size()) return OpenAICacheError::wrong_length;
  OpenAIRec row;
  std::size_t field = 0;
  for (const simdjson::dom::element value : values) {
    if (!set_field(row, field++, value)) return OpenAICacheError::wrong_type;
  }
  return row;
}

}  // namespace

void serialize_openai_rec(const OpenAIRec& row, std::string& out) {
  out += "{\"ts\":";
  json::append_int(out, row.ts);
  out += ",\"model\":";
  json::append_string(out, row.model);
  out += ",\"input\":";
  json::append_int(out, row.input);
  out += ",\"output\":";
  json::append_int(out, row.output);
  out += ",\"cache_read\":";
  json::append_int(out, row.cache_read);
  out += '}';
}

// An empty vector gives "[]".
std::string serialize_openai_rec_list(const std::vector<OpenAIRec>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    serialize_openai_rec(rows[i], out);
  }
  out += ']';
  return out;
}

std::variant<OpenAIRec, OpenAICacheError> read_openai_rec(simdjson::dom::element value) {
  simdjson::dom::object object;
  // An object is tried first, then an array; a string, number, boolean or null gives bad_element.
  if (value.get_object().get(object) == simdjson::SUCCESS) return read_object(object);
  simdjson::dom::array array;
  if (value.get_array().get(array) == simdjson::SUCCESS) return read_array(array);
  return OpenAICacheError::bad_element;
}

std::variant<std::vector<OpenAIRec>, OpenAICacheError> read_openai_rec_list(std::string_view text) {
  try {
    simdjson::dom::parser parser;
    std::string storage;
    simdjson::dom::element document;
    // Numbers beyond a double are well-formed JSON: allowed in members of other names.
    if (json::parse_allowing_huge_numbers(parser, text, storage).get(document) != simdjson::SUCCESS) {
      return OpenAICacheError::not_json;
    }
    simdjson::dom::array elements;
    if (document.get_array().get(elements) != simdjson::SUCCESS) return OpenAICacheError::not_an_array;
    std::vector<OpenAIRec> rows;
    for (const simdjson::dom::element element : elements) {
      auto row = read_openai_rec(element);
      // Rows read before the faulty element are discarded along with it.
      if (auto* error = std::get_if<OpenAICacheError>(&row)) return *error;
      rows.push_back(std::move(std::get<OpenAIRec>(row)));
    }
    return rows;
  } catch (const std::bad_alloc&) {
    // As unusable as a malformed file.
    return OpenAICacheError::not_json;
  }
}

void save_openai_cache(const Folders& folders, const std::vector<OpenAIRec>& rows) {
  const auto path = app_data_file(folders, kOpenAICacheFile);
  if (!path) return;
  try {
    (void)write_file_atomic(*path, serialize_openai_rec_list(rows));
  } catch (const std::exception&) {
    // Dropped like every other failure of this write.
  }
}

std::vector<OpenAIRec> load_openai_cache(const Folders& folders) {
  const auto path = app_data_file(folders, kOpenAICacheFile);
  if (!path) return {};
  const std::optional<std::string> text = read_file(*path);
  if (!text) return {};
  auto rows = read_openai_rec_list(*text);
  // Any error kind becomes an empty list, so a caller cannot tell a malformed file from a missing
  // one.
  if (auto* list = std::get_if<std::vector<OpenAIRec>>(&rows)) return std::move(*list);
  return {};
}

}  // namespace mb
