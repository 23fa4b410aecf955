#pragma once
// An owned POSIX file descriptor, closed when it goes out of scope.
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace mb {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error of close, which can be the first sign of a failed write.
  std::error_code close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
  }

 private:
  int fd_;
};

// Opens a file for reading only if it is a regular file (after following links), without waiting:
// a named pipe with no writer would otherwise block the open, and a device such as /dev/zero never
// ends. Anything else gives a descriptor of -1, as for a missing file.
FileDescriptor open_regular_file(const char* path);

}  // namespace mb
