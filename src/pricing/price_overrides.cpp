/*
 * Reads the user's override file into a RateMap in three steps. parse_override_values checks that
 * the text is one JSON object and keeps each name once. override_entry_from_value turns each
 * member's value into an OverrideEntry from the object or array form. override_rate then fills in
 * the missing cache prices. OverrideValues keeps the parsed document alive while its names and
 * values are used.
 */
#include "pricing/price_overrides.h"

#include <iterator>
#include <new>
#include <unordered_map>
#include <utility>

#include "json/json_reader.h"
#include "json/utf8.h"

namespace mb {

namespace {

// Sets one field from a value of the object or array form: a number, or null for an optional field.
bool read_field(OverrideEntry& entry, OverrideField field, simdjson::dom::element value) {
  // Null means absent, so only the three cache fields accept it; that optional then stays empty
  // and override_rate derives it.
  const bool required = field == OverrideField::input || field == OverrideField::output;
  if (value.is_null()) return !required;
  const std::optional<double> price = json::number(value);
  if (!price) return false;
  switch (field) {
    case OverrideField::input:
      entry.input = *price;
      break;
    case OverrideField::output:
      entry.output = *price;
      break;
    case OverrideField::cacheWrite:
      entry.cacheWrite = price;
      break;
    case OverrideField::cacheWrite1h:
      entry.cacheWrite1h = price;
      break;
    case OverrideField::cacheRead:
      entry.cacheRead = price;
      break;
  }
  return true;
}

// Also sizes the seen flags of the object form, which are indexed by the enum's value, so its
// length must cover every OverrideField.
constexpr OverrideField kArrayOrder[] = {OverrideField::input, OverrideField::output,
                                         OverrideField::cacheWrite, OverrideField::cacheWrite1h,
                                         OverrideField::cacheRead};

}  // namespace

std::optional<OverrideField> override_entry_field(std::string_view key) {
  if (key == "input") return OverrideField::input;
  if (key == "output") return OverrideField::output;
  if (key == "cacheWrite" || key == "cache_write" || key == "cache_write_5m")
    return OverrideField::cacheWrite;
  if (key == "cacheWrite1h" || key == "cache_write_1h") return OverrideField::cacheWrite1h;
  if (key == "cacheRead" || key == "cache_read") return OverrideField::cacheRead;
  return std::nullopt;
}

std::optional<OverrideEntry> override_entry_from_object(simdjson::dom::object object) {
  OverrideEntry entry;
  bool seen[std::size(kArrayOrder)] = {};
  for (const auto member : object) {
    const std::optional<OverrideField> field = override_entry_field(member.key);
    if (!field) return std::nullopt;
    // A field met twice, also through two of its aliases or as null, is ambiguous: reject.
    if (std::exchange(seen[static_cast<std::size_t>(*field)], true)) return std::nullopt;
    if (!read_field(entry, *field, member.value)) return std::nullopt;
  }
  // A null input or output has already failed in read_field, so seen here means given as a number;
  // {"input": 5} lacks output and gives nothing.
  if (!seen[static_cast<std::size_t>(OverrideField::input)] ||
      !seen[static_cast<std::size_t>(OverrideField::output)]) {
    return std::nullopt;
  }
  return entry;
}

std::optional<OverrideEntry> override_entry_from_array(simdjson::dom::array array) {
  OverrideEntry entry;
  std::size_t index = 0;
  for (const auto value : array) {
    if (index == std::size(kArrayOrder)) return std::nullopt;
    if (!read_field(entry, kArrayOrder[index], value)) return std::nullopt;
    ++index;
  }
  // Fewer than five elements, such as [5, 25], stop with index 2 and give nothing; cache fields
  // may be null but not left out.
  if (index != std::size(kArrayOrder)) return std::nullopt;
  return entry;
}

std::optional<OverrideEntry> override_entry_from_value(simdjson::dom::element value) {
  simdjson::dom::object object;
  // An object is tried first, then an array; a number, string, boolean or null entry gives
  // nothing.
  if (value.get_object().get(object) == simdjson::SUCCESS) return override_entry_from_object(object);
  simdjson::dom::array array;
  if (value.get_array().get(array) == simdjson::SUCCESS) return override_entry_from_array(array);
  return std::nullopt;
}

// Example: input 4 with no cache prices gives 5 for five-minute writes, 8 for one-hour writes and
// 0.4 for reads.
Rate override_rate(const OverrideEntry& entry) {
  return Rate{
      .input = entry.input,
      .output = entry.output,
      .cache_write_5m = entry.cacheWrite.value_or(1.25 * entry.input),
      .cache_write_1h = entry.cacheWrite1h.value_or(2.0 * entry.input),
      .cache_read = entry.cacheRead.value_or(0.1 * entry.input),
  };
}

std::optional<OverrideValues> parse_override_values(std::string_view text) {
  try {
    // Only JSON white space may come first; a byte-order mark is not.
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    // Empty or whitespace-only text finds npos and gives nothing; a leading byte-order mark or '['
    // fails here, before the parser runs.
    if (start == std::string_view::npos || text[start] != '{') return std::nullopt;

    // The parser sits behind a pointer, so moving OverrideValues out of this function leaves it in
    // place and the names and values in members still point at it.
    OverrideValues values{std::make_unique<simdjson::dom::parser>(), {}};
    // The whole text must be one valid document: simdjson rejects trailing content, bad escapes,
    // raw control characters, invalid UTF-8 and numbers beyond a double.
    simdjson::dom::object object;
    if (json::parse(*values.document, text).get_object().get(object) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    // A repeated name keeps its last value, placed where it last occurs.
    std::unordered_map<std::string_view, std::size_t> last_index;
    std::size_t index = 0;
    // First pass: the index of each name's last occurrence. Example: {"a":1,"b":2,"a":3} gives a→2
    // and b→1, so the second pass keeps b, then the second a.
    for (const auto member : object) last_index[member.key] = index++;
    values.members.reserve(last_index.size());
    index = 0;
    for (const auto member : object) {
      if (last_index[member.key] == index++) values.members.push_back({member.key, member.value});
    }
    return values;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

RateMap override_rates_from_text(std::string_view text) {
  try {
    if (!json::valid_utf8(text)) return {};
    const std::optional<OverrideValues> values = parse_override_values(text);
    if (!values) return {};
    RateMap rates;
    for (const auto& member : values->members) {
      // A comment; the empty name is a model id like any other.
      if (member.name.starts_with('_')) continue;
      const std::optional<OverrideEntry> entry = override_entry_from_value(member.value);
      if (!entry) continue;
      // "Claude-Haiku-4-5" and "claude-haiku-4-5-20251001" both normalise to claude-haiku-4-5; the
      // one later in members replaces the other.
      rates.insert_or_assign(normalize_model_id(member.name), override_rate(*entry));
    }
    return rates;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

RateMap override_rates(const Folders& folders) {
  const auto path = app_data_file(folders, kOverridesFile);
  if (!path) return {};
  const auto text = read_file(*path);
  if (!text) return {};
  return override_rates_from_text(*text);
}

}  // namespace mb
