/*
 * Converts Rate and RateMap values to and from JSON text. The writer always emits the object form
 * with the fields in kFields order. The readers accept that object in any field order, or an array
 * of five numbers. kFieldNames and kFields are parallel, so one index both names a field and
 * reaches its member of Rate.
 */
#include "pricing/rate_json.h"

#include <array>
#include <exception>

#include "json/json_reader.h"

namespace mb {

namespace {

// The field names in declared order, which is also the order of the array form.
constexpr std::array<std::string_view, 5> kFieldNames = {"input", "output", "cache_write_5m",
                                                         "cache_write_1h", "cache_read"};

// Member pointers at the same indices as kFieldNames; the seen bitmask in rate_from_object gives
// each index one bit.
constexpr std::array<double Rate::*, 5> kFields = {&Rate::input, &Rate::output, &Rate::cache_write_5m,
                                                   &Rate::cache_write_1h, &Rate::cache_read};

std::optional<Rate> rate_from_object(simdjson::dom::object object) {
  Rate rate;
  unsigned seen = 0;         // one bit per field
  std::size_t expected = 0;  // the field this writer puts next, tried first
  for (const auto field : object) {
    std::size_t i = expected;
    // Text from write_rate matches each key with one comparison. If "output" comes first, the
    // search finds index 1 and the next key is tried against index 2.
    if (i >= kFieldNames.size() || field.key != kFieldNames[i]) {
      i = 0;
      while (i < kFieldNames.size() && field.key != kFieldNames[i]) ++i;
      if (i == kFieldNames.size()) continue;  // a key the form does not name
    }
    expected = i + 1;
    const std::optional<double> value = json::number(field.value);
    // A non-number or a second occurrence of a field voids the whole rate, not just that field.
    if (!value || (seen & (1u << i)) != 0) return std::nullopt;
    seen |= 1u << i;
    rate.*kFields[i] = *value;
  }
  // All five bits set (31) means each field was seen exactly once.
  if (seen != (1u << kFields.size()) - 1) return std::nullopt;
  return rate;
}

std::optional<Rate> rate_from_array(simdjson::dom::array array) {
  Rate rate;
  std::size_t i = 0;
  for (const simdjson::dom::element item : array) {
    if (i == kFields.size()) return std::nullopt;
    const std::optional<double> value = json::number(item);
    if (!value) return std::nullopt;
    rate.*kFields[i++] = *value;
  }
  // Fewer than five numbers gives nothing as well.
  if (i != kFields.size()) return std::nullopt;
  return rate;
}

}  // namespace

void write_rate(json::Writer& writer, const Rate& rate) {
  writer.begin_object();
  for (std::size_t i = 0; i < kFields.size(); ++i) writer.key(kFieldNames[i]).number(rate.*kFields[i]);
  writer.end_object();
}

std::string serialize_rate(const Rate& rate) {
  json::Writer writer;
  write_rate(writer, rate);
  return std::move(writer).take();
}

std::string serialize_rate_map(const RateMap& rates) {
  json::Writer writer;
  writer.begin_object();
  for (const auto& [id, rate] : rates) {
    writer.key(id);
    write_rate(writer, rate);
  }
  writer.end_object();
  return std::move(writer).take();
}

std::optional<Rate> deserialize_rate(simdjson::dom::element value) {
  simdjson::dom::object object;
  if (value.get_object().get(object) == simdjson::SUCCESS) return rate_from_object(object);
  simdjson::dom::array array;
  if (value.get_array().get(array) == simdjson::SUCCESS) return rate_from_array(array);
  return std::nullopt;
}

std::optional<RateMap> deserialize_rate_map(simdjson::dom::element value) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  RateMap rates;
  rates.reserve(object.size());
  for (const auto member : object) {
    const std::optional<Rate> rate = deserialize_rate(member.value);
    if (!rate) return std::nullopt;
    // A repeated name replaces the earlier value rather than failing.
    rates.insert_or_assign(std::string(member.key), *rate);
  }
  return rates;
}

std::optional<RateMap> parse_rate_map(std::string_view text) {
  try {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (json::parse(parser, text).get(root) != simdjson::SUCCESS) return std::nullopt;
    return deserialize_rate_map(root);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace mb
