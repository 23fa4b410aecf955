/*
 * Finds the running program's file by reading the /proc/self/exe link and dropping the kernel's "
 * (deleted)" marker from its text.
 */
#include "update/executable_path.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace mb {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

}  // namespace

std::string executable_path_from_link(std::string_view link_text) {
  // The size test is strict, so a text that is only " (deleted)" is kept as it is; "/opt/mb/mb
  // (deleted)" becomes "/opt/mb/mb".
  if (link_text.size() > kDeletedSuffix.size() && link_text.ends_with(kDeletedSuffix)) {
    link_text.remove_suffix(kDeletedSuffix.size());
  }
  return std::string(link_text);
}

ExecutableLookup current_executable_path() {
  // readlink does not say how long the target is; grow until it fits.
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      return {std::nullopt, std::string("cannot read /proc/self/exe: ") + std::strerror(errno)};
    }
    // readlink writes no terminating zero and cuts the target off silently, so a result that fills
    // the whole buffer may be truncated and is read again with a larger buffer.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return {std::filesystem::path(executable_path_from_link(
                  std::string_view(buffer.data(), static_cast<std::size_t>(length)))),
              {}};
    }
    // Doubling from 4096 bytes reaches 1 MiB after eight growths, so at most nine reads are made.
    if (buffer.size() >= (std::size_t{1} << 20)) return {std::nullopt, "the program's path is too long"};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace mb
