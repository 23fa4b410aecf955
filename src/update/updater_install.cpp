#include "update/updater_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "store/file_descriptor.h"
#include "update/failure_text.h"

namespace mb {
namespace {

bool is_permission_error(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

std::string not_writable(const std::filesystem::path& folder) {
  return std::string(kInstallNotWritablePrefix) + folder.string() + std::string(kInstallNotWritableSuffix);
}

std::string failed(const std::filesystem::path& path, int error) {
  return std::string(kInstallFailedPrefix) + path.string() + ": " + std::strerror(error);
}

// The error of a step that touches the folder: a permission error there means a system-wide install.
std::string folder_error(const std::filesystem::path& folder, const std::filesystem::path& path, int error) {
  return is_permission_error(error) ? not_writable(folder) : failed(path, error);
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Removes the new file unless the rename has taken it.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name mkostemp makes from the pattern: the prefix and six characters of [A-Za-z0-9].
bool is_install_file_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Removes the new files of installs that ended before their rename (a killed process). A running
// install holds its file locked from creation to rename, and the kernel drops the lock with the
// process; so a file whose lock can be taken belongs to no running install. Only regular files of this
// user are touched; whatever cannot be removed stays, and the install goes on.
void remove_abandoned_files(const std::filesystem::path& folder, std::string_view prefix) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return;
  const int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!is_install_file_name(name, prefix)) continue;
    const int raw = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0) continue;
    FileDescriptor fd(raw);
    struct stat opened {
    }, named{};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a running install's
    // Still the file that was locked: the name could have been taken over meanwhile.
    if (::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(opened, named))
      continue;
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
}

// Creates the new file beside the target and locks it, so that remove_abandoned_files() of another
// install leaves it alone. The descriptor and the path; or the errno.
std::variant<std::pair<FileDescriptor, std::string>, int> create_install_file(
    const std::string& pattern_text) {
  // Another install's clean-up may take the file between its creation and the lock; then it is gone,
  // and a new one is made.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::vector<char> pattern(pattern_text.begin(), pattern_text.end());
    pattern.push_back('\0');
    const int raw_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (raw_fd < 0) return errno;
    FileDescriptor fd(raw_fd);
    if (::flock(fd.get(), LOCK_EX) != 0) {
      const int error = errno;
      ::unlink(pattern.data());
      return error;
    }
    struct stat opened {
    }, named{};
    if (::fstat(fd.get(), &opened) == 0 && ::lstat(pattern.data(), &named) == 0 && same_file(opened, named)) {
      return std::pair<FileDescriptor, std::string>(std::move(fd), std::string(pattern.data()));
    }
  }
  return EAGAIN;
}

}  // namespace

std::optional<std::string> replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  try {
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) return failed(target, errno);
    if (!S_ISREG(old.st_mode)) return failed(target, EINVAL);

    // The same folder, so that the rename stays on one file system and is atomic.
    const std::string prefix = "." + target.filename().string() + ".update-";
    const std::string name = (folder / (prefix + "XXXXXX")).string();
    remove_abandoned_files(folder, prefix);
    auto created = create_install_file(name);
    if (const int* error = std::get_if<int>(&created)) return folder_error(folder, name, *error);
    // `locked` holds the lock until after the rename; the bytes go through a descriptor of their own,
    // whose close can report a failed write without letting the lock go.
    auto& [locked, path] = std::get<0>(created);
    TempFile temp(std::move(path));
    FileDescriptor fd(::open(temp.path().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return failed(temp.path(), errno);

    if (const int error = write_all(fd.get(), bytes)) return failed(temp.path(), error);
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return failed(temp.path(), errno);
    if (::fsync(fd.get()) != 0) return failed(temp.path(), errno);
    if (const std::error_code error = fd.close()) return failed(temp.path(), error.value());
    if (::rename(temp.path().c_str(), target.c_str()) != 0) return folder_error(folder, target, errno);
    temp.keep();

    // The rename itself reaches the disk with the folder; the new file is in place either way.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      FileDescriptor folder_fd(dir);
      ::fsync(folder_fd.get());
    }
    return std::nullopt;
  } catch (...) {
    return std::string(kInstallFailedPrefix) + handled_exception_text();
  }
}

}  // namespace mb
