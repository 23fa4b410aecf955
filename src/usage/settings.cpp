#include "usage/settings.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "json/json_reader.h"
#include "json/json_writer.h"

namespace mb {

namespace {

constexpr std::string_view kSettingsFile = "settings.json";
constexpr std::string_view kMonthlyBudget = "monthly_budget";
constexpr std::string_view kSyncRemotePricing = "sync_remote_pricing";
constexpr std::string_view kLastPricingSync = "last_pricing_sync";

// Serialises every load-modify-save of settings.json so that no setter loses another's change.
std::mutex& settings_lock() {
  static std::mutex lock;
  return lock;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The length of the JSON number literal at the start of text, or 0 when none is there.
std::size_t number_literal_length(std::string_view text) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i - start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t int_start = i;
  const std::size_t int_digits = digits();
  if (int_digits == 0 || (int_digits > 1 && text[int_start] == '0')) return 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return 0;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return 0;
  }
  return i;
}

// Whether a well-formed JSON number literal is too large in magnitude for a double. A literal too
// small for one reads as zero and does not count.
bool overflows_double(std::string_view literal) {
  double value;
  if (std::from_chars(literal.data(), literal.data() + literal.size(), value).ec !=
      std::errc::result_out_of_range) {
    return false;
  }
  // Out of range either way: the position of the first significant digit relative to the
  // decimal point tells overflow from underflow.
  if (literal.front() == '-') literal.remove_prefix(1);
  const std::size_t exp_pos = literal.find_first_of("eE");
  const std::string_view mantissa = literal.substr(0, exp_pos);
  long long exponent = 0;
  if (exp_pos != std::string_view::npos) {
    std::string_view digits = literal.substr(exp_pos + 1);
    const bool negative = digits.front() == '-';
    if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
    for (const char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  const long long lead =
      first < point ? static_cast<long long>(point - first) : -static_cast<long long>(first - point - 1);
  return lead + exponent > 0;
}

// simdjson refuses a well-formed number beyond the range of a double (1e400) outright, while
// settings.json allows any well-formed value under a key it does not name. Each such literal is
// replaced by a string, which every named key rejects as firmly as the number itself, so only the
// ignored keys read differently. Only called after a number error.
std::string strings_for_overflowing_numbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[i + 1]);
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') in_string = true;
    if (c != '-' && !is_digit(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::size_t length = number_literal_length(text.substr(i));
    if (length == 0) {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::string_view literal = text.substr(i, length);
    if (overflows_double(literal)) {
      out.append("\"out of range\"");
    } else {
      out.append(literal);
    }
    i += length;
  }
  return out;
}

simdjson::simdjson_result<simdjson::dom::element> parse_json(simdjson::dom::parser& parser,
                                                             std::string_view text, std::string& rewritten) {
  auto result = json::parse(parser, text);
  if (result.error() != simdjson::NUMBER_ERROR) return result;
  rewritten = strings_for_overflowing_numbers(text);
  if (rewritten == text) return result;
  return json::parse(parser, rewritten);
}

SettingsError error(std::string message) {
  return SettingsError{std::move(message)};
}

}  // namespace

std::optional<std::filesystem::path> settings_path(const Folders& folders) {
  return app_data_file(folders, kSettingsFile);
}

std::string serialize_settings(const Settings& settings) {
  json::Writer writer;
  writer.begin_object()
      .key(kMonthlyBudget)
      .number(settings.monthly_budget)
      .key(kSyncRemotePricing)
      .boolean(settings.sync_remote_pricing)
      .key(kLastPricingSync)
      .integer(settings.last_pricing_sync)
      .end_object();
  return std::move(writer).take();
}

std::variant<Settings, SettingsError> parse_settings(std::string_view text) {
  try {
    // A byte-order mark is not JSON white space.
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return error("empty settings");
    if (text[start] != '{') return error("settings are not a JSON object");

    simdjson::dom::parser parser;
    std::string rewritten;
    simdjson::dom::object object;
    if (const auto code = parse_json(parser, text, rewritten).get_object().get(object)) {
      return error(json::error_text(code));
    }

    Settings settings;
    bool seen_budget = false;
    bool seen_sync = false;
    bool seen_last_sync = false;
    for (const auto field : object) {
      if (field.key == kMonthlyBudget) {
        if (std::exchange(seen_budget, true)) return error("duplicate monthly_budget");
        if (field.value.is_null()) continue;
        const auto amount = json::number(field.value);
        if (!amount) return error("monthly_budget is not a number");
        settings.monthly_budget = *amount;
      } else if (field.key == kSyncRemotePricing) {
        if (std::exchange(seen_sync, true)) return error("duplicate sync_remote_pricing");
        const auto on = json::boolean(field.value);
        if (!on) return error("sync_remote_pricing is not a bool");
        settings.sync_remote_pricing = *on;
      } else if (field.key == kLastPricingSync) {
        if (std::exchange(seen_last_sync, true)) return error("duplicate last_pricing_sync");
        if (field.value.is_null()) continue;
        const auto seconds = json::strict_int64(field.value);
        if (!seconds) return error("last_pricing_sync is not a 64-bit integer");
        settings.last_pricing_sync = *seconds;
      }
    }
    return settings;
  } catch (const std::bad_alloc&) {
    return error("settings too large");
  }
}

Settings load_settings(const Folders& folders) {
  const auto path = settings_path(folders);
  if (!path) return {};
  const auto text = read_file(*path);
  if (!text) return {};
  auto parsed = parse_settings(*text);
  if (auto* settings = std::get_if<Settings>(&parsed)) return *settings;
  return {};
}

void save_settings(const Folders& folders, const Settings& settings) {
  const auto path = settings_path(folders);
  if (!path) return;
  (void)write_file_atomic(*path, serialize_settings(settings));
}

Settings set_monthly_budget(const Folders& folders, std::optional<double> amount) {
  const std::lock_guard guard(settings_lock());
  Settings settings = load_settings(folders);
  // NaN fails the comparison and clears the budget like 0 and negative amounts.
  settings.monthly_budget = amount && *amount > 0 ? amount : std::nullopt;
  save_settings(folders, settings);
  return settings;
}

Settings store_sync_remote_pricing(const Folders& folders, bool on) {
  const std::lock_guard guard(settings_lock());
  Settings settings = load_settings(folders);
  settings.sync_remote_pricing = on;
  save_settings(folders, settings);
  return settings;
}

void mark_pricing_synced(const Folders& folders, std::int64_t now_unix_seconds) {
  const std::lock_guard guard(settings_lock());
  Settings settings = load_settings(folders);
  settings.last_pricing_sync = now_unix_seconds;
  save_settings(folders, settings);
}

}  // namespace mb
