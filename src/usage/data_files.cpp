#include "usage/data_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "usage/file_descriptor.h"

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

// Writers that would share one temporary file must take turns, or their bytes could mix in it and
// one rename could move away the other's half-written file. The price synchronisation and the
// OpenAI refresh threads may overlap and no caller can order them, so the guard lives here, for the
// whole process: a fixed table of mutexes chosen by the temporary path (two temporaries that share
// a slot merely wait for each other).
std::mutex& writer_lock_for(const std::filesystem::path& temp) {
  static std::array<std::mutex, 64> locks;
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(temp, ec);
  if (ec) key = temp;
  const std::size_t hash = std::hash<std::string>{}(key.lexically_normal().native());
  return locks[hash % locks.size()];
}

std::error_code write_all(const std::filesystem::path& path, std::string_view bytes) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return last_error();
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return file.close();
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

std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::filesystem::create_directories(parent, ec);
    if (ec) return ec;
  }
  const std::filesystem::path temp = temp_path_for(path);
  const std::lock_guard guard(writer_lock_for(temp));
  ec = write_all(temp, bytes);
  if (ec) return ec;
  if (::rename(temp.c_str(), path.c_str()) != 0) return last_error();
  return {};
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::nullopt;
  try {
    std::string out;
    // The size is a hint only: the file may grow or shrink while it is read.
    out.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 4096);
    std::size_t used = 0;
    for (;;) {
      if (used == out.size()) out.resize(out.size() * 2);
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
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

}  // namespace mb
