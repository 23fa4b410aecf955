/*
 * Reads and writes a Rate as JSON. A rate is written as an object with five named numbers, and
 * read back either from that object or from an array of five numbers in field order. A rate map is
 * an object from model id to rate. The two parallel tables drive both directions. Parsing fails on
 * a missing, repeated or non-number field, and one bad member voids the whole map.
 */
#include "usage/rate_json.h"

#include <array>
#include <new>

#include "json/json_reader.h"

namespace mb {

namespace {

// The field names in declared order, which is also the order of the array form.
constexpr std::array<std::string_view, 5> kFieldNames = {"input", "output", "cache_write_5m",
                                                         "cache_write_1h", "cache_read"};

// Index i here must match kFieldNames[i], since writing and both readers pair the tables by
// position.
constexpr std::array<double Rate::*, 5> kFields = {&Rate::input, &Rate::output, &Rate::cache_write_5m,
                                                   &Rate::cache_write_1h, &Rate::cache_read};

std::optional<Rate> rate_from_object(simdjson::dom::object object) {
  Rate rate;
  std::array<bool, kFields.size()> seen{};
  // Keys outside the five names are skipped; a known key given twice fails, even with a number
  // value.
  for (const auto field : object) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
      if (field.key != kFieldNames[i]) continue;
      const std::optional<double> value = json::number(field.value);
      if (!value || seen[i]) return std::nullopt;
      seen[i] = true;
      rate.*kFields[i] = *value;
      break;
    }
  }
  // Each of the five fields must appear, so an object holding only four yields nothing.
  for (const bool s : seen) {
    if (!s) return std::nullopt;
  }
  return rate;
}

std::optional<Rate> rate_from_array(simdjson::dom::array array) {
  Rate rate;
  std::size_t i = 0;
  for (const simdjson::dom::element item : array) {
    // A sixth item fails at once; too few items fail below, e.g. [1,2,3,4] ends with i == 4.
    if (i == kFields.size()) return std::nullopt;
    const std::optional<double> value = json::number(item);
    if (!value) return std::nullopt;
    rate.*kFields[i++] = *value;
  }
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
  // An object is tried before an array; a bare number or string yields nothing.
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
    // If the object repeats an id, its last value stays.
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
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace mb
