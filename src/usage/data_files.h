#pragma once
// Where the user's profile and the application's data folder are, and how a data file is replaced.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace mb {

// The folders a process works with. Resolved once from the environment in production; tests build
// one pointing at temporary folders.
struct Folders {
  std::optional<std::filesystem::path> profile;  // $HOME, else the passwd entry; none if neither
  std::optional<std::filesystem::path>
      data_dir;  // $XDG_CONFIG_HOME (absolute) or $HOME/.config, + "Meterbloom"
};

// Reads HOME / XDG_CONFIG_HOME / the passwd entry now.
Folders folders_from_environment();

// The data folder joined with the name; none when there is no data folder. Creates and checks nothing.
std::optional<std::filesystem::path> app_data_file(const Folders& folders, std::string_view name);

// Creates the parent folders, writes the bytes to the target with its extension replaced by "tmp"
// (settings.json -> settings.tmp; no extension -> ".tmp" added), then renames it over the target.
// Returns the error of the first failing step. The temporary name depends only on the target, so
// writers of one target are serialised inside the process (one writer at a time per target).
std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file; nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace mb
