#include "store/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace mb {

FileDescriptor open_regular_file(const char* path) {
  // O_NONBLOCK changes nothing for the reads of a regular file.
  FileDescriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return file;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileDescriptor();
  return file;
}

}  // namespace mb
