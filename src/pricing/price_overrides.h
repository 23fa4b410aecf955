#pragma once
// The user's price overrides in pricing_overrides.json, read afresh for every summary.
//
// The file is one JSON object from model id to entry. Any fault in the text voids the whole file:
// invalid UTF-8, a byte-order mark, anything but white space after the object, and a number too
// large for a double (1e400), which the JSON reader cannot represent. A well-formed member whose
// value is not a valid entry is dropped on its own. Members whose names start with "_" are comments.
#include <simdjson.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "pricing/pricing.h"
#include "store/data_files.h"

namespace mb {

inline constexpr std::string_view kOverridesFile = "pricing_overrides.json";

// One model's prices, US dollars per million tokens, as the user wrote them.
struct OverrideEntry {
  double input = 0;
  double output = 0;
  std::optional<double> cacheWrite;  // five-minute cache writes
  std::optional<double> cacheWrite1h;
  std::optional<double> cacheRead;
  friend bool operator==(const OverrideEntry&, const OverrideEntry&) = default;
};

enum class OverrideField { input, output, cacheWrite, cacheWrite1h, cacheRead };

// The field a key of the object form names: "input", "output", "cacheWrite" / "cache_write" /
// "cache_write_5m", "cacheWrite1h" / "cache_write_1h", "cacheRead" / "cache_read". Case-sensitive.
std::optional<OverrideField> override_entry_field(std::string_view key);

// Object form: only the accepted keys, each field at most once (aliases included), input and output
// present and numbers, the others numbers or null (absent). Nothing when the entry is rejected.
std::optional<OverrideEntry> override_entry_from_object(simdjson::dom::object object);
// Array form: exactly [input, output, cacheWrite, cacheWrite1h, cacheRead]; the last three may be null.
std::optional<OverrideEntry> override_entry_from_array(simdjson::dom::array array);
// Dispatches on the value's type; any value but an object or an array is rejected.
std::optional<OverrideEntry> override_entry_from_value(simdjson::dom::element value);

// Missing cache prices follow from the input price: 1.25x (five-minute writes), 2x (one-hour
// writes), 0.1x (reads). No range check: zero, negative and huge prices are used as written.
Rate override_rate(const OverrideEntry& entry);

struct OverrideMember {
  std::string_view name;  // unescaped; points into the document
  simdjson::dom::element value;
};

// The file's members, each name once with its last value, in the order of that last occurrence.
// Owns the parsed document, which the names and values point into.
struct OverrideValues {
  std::unique_ptr<simdjson::dom::parser> document;
  std::vector<OverrideMember> members;
};

// Nothing unless the text, after leading JSON white space, is exactly one JSON object followed by
// white space only.
[[nodiscard]] std::optional<OverrideValues> parse_override_values(std::string_view text);

// The rates of a file's text keyed by normalised model id: empty when the text is void. When two
// names normalise to the same id, the member that comes later in the file wins.
RateMap override_rates_from_text(std::string_view text);

// The rates of pricing_overrides.json; empty without a data folder or a readable, valid file.
RateMap override_rates(const Folders& folders);

}  // namespace mb
