#include "update/updater_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "store/file_descriptor.h"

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

}  // namespace

std::optional<std::string> replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  try {
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) return failed(target, errno);
    if (!S_ISREG(old.st_mode)) return failed(target, EINVAL);

    // The same folder, so that the rename stays on one file system and is atomic.
    std::string name = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    const int raw_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (raw_fd < 0) return folder_error(folder, name, errno);
    FileDescriptor fd(raw_fd);
    TempFile temp(pattern.data());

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
    return std::string(kInstallFailedPrefix) + "out of memory";
  }
}

}  // namespace mb
