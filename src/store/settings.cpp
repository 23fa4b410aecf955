#include "store/settings.h"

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

// One load-modify-save. settings_lock keeps the threads of this process apart; the file's own writer
// lock, taken before the load, keeps out the setters of other processes (a second instance,
// meterbloom-invoke), which would otherwise save over a change made after their load.
template <typename Change>
Settings change_settings(const Folders& folders, Change change) {
  const std::lock_guard guard(settings_lock());
  const auto path = settings_path(folders);
  std::optional<FileReplacement> replacement;
  if (path) replacement.emplace(*path);
  Settings settings = load_settings(folders);
  change(settings);
  // A failed save is dropped: the caller answers the changed record all the same.
  if (replacement) (void)replacement->replace(serialize_settings(settings));
  return settings;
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
    if (const auto code =
            json::parse_allowing_huge_numbers(parser, text, rewritten).get_object().get(object)) {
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
  return change_settings(folders, [&](Settings& settings) {
    // NaN fails the comparison and clears the budget like 0 and negative amounts.
    settings.monthly_budget = amount && *amount > 0 ? amount : std::nullopt;
  });
}

Settings store_sync_remote_pricing(const Folders& folders, bool on) {
  return change_settings(folders, [&](Settings& settings) { settings.sync_remote_pricing = on; });
}

void mark_pricing_synced(const Folders& folders, std::int64_t now_unix_seconds) {
  change_settings(folders, [&](Settings& settings) { settings.last_pricing_sync = now_unix_seconds; });
}

}  // namespace mb
