#pragma once
// The user's settings in settings.json, read from disk on every use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "store/data_files.h"

namespace mb {

struct Settings {
  std::optional<double> monthly_budget;
  bool sync_remote_pricing = false;
  std::optional<std::int64_t> last_pricing_sync;  // Unix seconds of the last synchronisation
  friend bool operator==(const Settings&, const Settings&) = default;
};

std::optional<std::filesystem::path> settings_path(const Folders& folders);

// Compact JSON: {"monthly_budget":200.0,"sync_remote_pricing":false,"last_pricing_sync":null}
std::string serialize_settings(const Settings& settings);

struct SettingsError {
  std::string message;
};
[[nodiscard]] std::variant<Settings, SettingsError> parse_settings(std::string_view text);

// The stored settings, or the defaults on any failure. Takes no lock.
Settings load_settings(const Folders& folders);
// Writes through write_file_atomic; failures are dropped.
void save_settings(const Folders& folders, const Settings& settings);

// Load-modify-save under the process-wide settings lock and the writer lock of settings.json (which
// other processes honour too); each returns the changed record (also when the save failed).
Settings set_monthly_budget(const Folders& folders, std::optional<double> amount);
Settings store_sync_remote_pricing(const Folders& folders, bool on);
void mark_pricing_synced(const Folders& folders, std::int64_t now_unix_seconds);

}  // namespace mb
