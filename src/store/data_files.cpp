#include "store/data_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "store/file_descriptor.h"

namespace mb {

namespace {

constexpr std::string_view kAppFolder = "Meterbloom";

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> passwd_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
  }
}

std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

// The temporary file beside the target: its extension replaced by "tmp". std::filesystem treats a
// name made of a leading dot and a word (".hidden") as having no extension, so it gets ".tmp" added.
std::filesystem::path temp_path_for(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp.replace_extension("tmp");
  return temp;
}

// Opens and locks the temporary file. A writer that held the lock before renamed its file over the
// target, so the file this one waited on may no longer be at the temporary path; writing it would
// then change the target in place. Only a file still at the path once locked is kept.
std::error_code lock_temp(const std::filesystem::path& temp, FileDescriptor& out) {
  for (;;) {
    // Not truncated here: until the lock is held the file is another writer's. O_NONBLOCK keeps a named
    // pipe at the path from blocking the open; it changes nothing for a regular file.
    FileDescriptor file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666));
    if (file.get() < 0) return last_error();
    while (::flock(file.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return last_error();
    }
    struct stat held {};
    struct stat at_path {};
    if (::fstat(file.get(), &held) != 0) return last_error();
    if (::stat(temp.c_str(), &at_path) != 0) {
      if (errno == ENOENT) continue;
      return last_error();
    }
    if (held.st_dev == at_path.st_dev && held.st_ino == at_path.st_ino) {
      out = std::move(file);
      return {};
    }
  }
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

Folders folders_from_environment() {
  Folders folders;
  folders.profile = env_path("HOME");
  if (!folders.profile) folders.profile = passwd_home();
  std::optional<std::filesystem::path> config = env_path("XDG_CONFIG_HOME");
  if (config && !config->is_absolute()) config.reset();
  if (!config && folders.profile) config = *folders.profile / ".config";
  if (config) folders.data_dir = *config / kAppFolder;
  return folders;
}

std::optional<std::filesystem::path> app_data_file(const Folders& folders, std::string_view name) {
  if (!folders.data_dir) return std::nullopt;
  return *folders.data_dir / name;
}

FileReplacement::FileReplacement(const std::filesystem::path& path)
    : path_(path), temp_(temp_path_for(path)) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, error_);
    if (error_) return;
  }
  error_ = lock_temp(temp_, temp_file_);
}

std::error_code FileReplacement::replace(std::string_view bytes) {
  if (error_) return error_;
  if (temp_file_.get() < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  // The lock is released only when the descriptor is closed, after the rename: a waiting writer then
  // finds the temporary path empty or holding a new file, never this one.
  const FileDescriptor file = std::move(temp_file_);
  if (::ftruncate(file.get(), 0) != 0) return last_error();
  if (const std::error_code ec = write_all(file.get(), bytes)) return ec;
  // On disk before the rename, so a crash cannot leave the target renamed but empty.
  if (::fsync(file.get()) != 0) return last_error();
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return last_error();
  return {};
}

std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return FileReplacement(path).replace(bytes);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  const FileDescriptor file = open_regular_file(path.c_str());
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::nullopt;
  if (info.st_size > static_cast<off_t>(kMaxDataFileBytes)) return std::nullopt;
  // Reading one byte past the cap shows a file that is longer than its size said (it grew, or its
  // size means nothing).
  constexpr std::size_t kLimit = kMaxDataFileBytes + 1;
  try {
    std::string out;
    // The size is a hint only: the file may grow or shrink while it is read.
    out.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 4096);
    std::size_t used = 0;
    for (;;) {
      if (used == out.size()) {
        if (used == kLimit) return std::nullopt;
        out.resize(std::min(out.size() * 2, kLimit));
      }
      const ssize_t got = ::read(file.get(), out.data() + used, out.size() - used);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (got == 0) break;
      used += static_cast<std::size_t>(got);
    }
    out.resize(used);
    return out;
  } catch (const std::bad_alloc&) {
    // Too large to hold: read as unreadable.
    return std::nullopt;
  }
}

}  // namespace mb
