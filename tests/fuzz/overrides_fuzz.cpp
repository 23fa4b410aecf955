// Feeds arbitrary bytes to the overrides reader and every member to the entry reader. Each name
// must appear once; every accepted entry, written back in the array form, must read back the same.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "pricing/price_overrides.h"

namespace {

void check_array_round_trip(const mb::OverrideEntry& entry) {
  mb::json::Writer writer;
  writer.begin_array()
      .number(entry.input)
      .number(entry.output)
      .number(entry.cacheWrite)
      .number(entry.cacheWrite1h)
      .number(entry.cacheRead)
      .end_array();
  simdjson::dom::parser parser;
  simdjson::dom::element value;
  if (mb::json::parse(parser, writer.text()).get(value) != simdjson::SUCCESS) std::abort();
  const auto back = mb::override_entry_from_value(value);
  if (!back || !(*back == entry)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto values = mb::parse_override_values(text);
  const mb::RateMap rates = mb::override_rates_from_text(text);
  if (!values) {
    if (!rates.empty()) std::abort();
    return 0;
  }
  std::set<std::string_view> names;
  std::size_t accepted = 0;
  for (const auto& member : values->members) {
    if (!names.insert(member.name).second) std::abort();
    const auto entry = mb::override_entry_from_value(member.value);
    if (!entry) continue;
    check_array_round_trip(*entry);
    if (member.name.starts_with('_')) continue;
    ++accepted;
    const auto found = rates.find(mb::normalize_model_id(member.name));
    if (found == rates.end()) std::abort();
  }
  if (rates.size() > accepted) std::abort();
  return 0;
}
