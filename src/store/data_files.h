#pragma once
// Where the user's profile and the application's data folder are, and how a data file is replaced.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "store/file_descriptor.h"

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

// The longest data file read; far above any real one. A longer file reads like a malformed one, and a
// source that never ends stops here.
inline constexpr std::size_t kMaxDataFileBytes = std::size_t{64} << 20;

// The one writer of a target at a time, across threads and processes (a second instance of the
// application, meterbloom-invoke): from construction until it is destroyed it holds an exclusive
// advisory lock (flock) on the target's temporary file, the target with its extension replaced by
// "tmp" (settings.json -> settings.tmp; no extension -> ".tmp" added). A read-modify-write of the
// target done while it lives therefore sees no other writer's change in between, and no two writers
// ever write the temporary file at once.
class FileReplacement {
 public:
  // Creates the parent folders, then opens and locks the temporary file, waiting while another writer
  // holds it.
  explicit FileReplacement(const std::filesystem::path& path);
  // The error of the first failing step of the constructor; none when the lock is held.
  std::error_code error() const { return error_; }
  // Replaces the target whole: truncates the temporary file, writes the bytes, forces them to disk and
  // renames the file over the target. Returns the error of the first failing step (or the
  // constructor's); after a failure the temporary file may remain. Call it once.
  std::error_code replace(std::string_view bytes);

 private:
  std::filesystem::path path_;
  std::filesystem::path temp_;
  FileDescriptor temp_file_;
  std::error_code error_;
};

// One FileReplacement of the target, replaced with the bytes.
std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole regular file (or one a link points to) without ever waiting; nothing when it is
// missing, not a regular file, cannot be read or is longer than kMaxDataFileBytes.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace mb
