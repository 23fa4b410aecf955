#pragma once
// The JSON form of a Rate and of a RateMap, shared by the price sources and the remote price cache.
//   Rate:    {"input":3.0,"output":15.0,"cache_write_5m":3.75,"cache_write_1h":6.0,"cache_read":0.3}
//   RateMap: one object, member name = model id, member value = its Rate.
#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

#include "json/json_writer.h"
#include "pricing/pricing.h"

namespace mb {

// Appends the Rate as one value: an object with the five fields in declared order.
void write_rate(json::Writer& writer, const Rate& rate);
std::string serialize_rate(const Rate& rate);
// Members in no particular order.
std::string serialize_rate_map(const RateMap& rates);

// Either an object holding each of the five fields exactly once as a JSON number, in any order (other
// keys are ignored), or an array of exactly five numbers in field order. Anything else (a missing,
// repeated or null field, a number given as a string) gives nothing.
std::optional<Rate> deserialize_rate(simdjson::dom::element value);

// An object of model id -> Rate. A member name given twice keeps its last value; a single member that
// is not a Rate voids the whole map, so a damaged file never prices half its models. Names are taken as
// they are, without normalising.
std::optional<RateMap> deserialize_rate_map(simdjson::dom::element value);

// The whole text as one such object, with only white space around it; nothing for anything else (not
// JSON, not UTF-8, a byte-order mark, text after the object).
[[nodiscard]] std::optional<RateMap> parse_rate_map(std::string_view text);

}  // namespace mb
