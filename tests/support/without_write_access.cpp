/*
 * Runs a callback while a folder cannot be written. It saves the modes of the folder and each
 * parent up to the scratch root, and puts them all back afterwards. Under root it opens those
 * folders to 0755 and forks a child that gives up root and runs the callback; the text the
 * callback returns comes back over a pipe. Otherwise it makes only the folder 0555 and runs the
 * callback in this process.
 */
#include "support/without_write_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace mb::test {
namespace {

// Used as both the group id and the user id the child switches to.
constexpr uid_t kNobody = 65534;

struct SavedMode {
  std::filesystem::path path;
  mode_t mode;
};

// The folders from `folder` up to `root`, with their modes, to put back afterwards.
std::vector<SavedMode> folders_up_to(const std::filesystem::path& root, std::filesystem::path folder) {
  std::vector<SavedMode> saved;
  while (true) {
    struct stat st {};
    // The 07777 mask keeps the permission and special bits and drops the file-type bits, so the
    // saved value can go straight back to chmod. A path that cannot be stat'ed is skipped.
    if (::stat(folder.c_str(), &st) == 0) saved.push_back({folder, st.st_mode & 07777});
    // The walk stops at root, or at the filesystem root if root is never met. For example, root /s
    // with folder /s/a/b saves b, then a, then /s.
    if (folder == root || !folder.has_parent_path() || folder.parent_path() == folder) break;
    folder = folder.parent_path();
  }
  return saved;
}

std::string run_as_nobody(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return "";
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // The group is dropped first, because after setuid the process may no longer change its group.
    // Exit code 2 tells the parent this step failed.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    const std::string text = body();
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(fds[1], data, left);
      // _exit skips atexit handlers and the test framework's teardown, which belong to the parent.
      // Exit code 3 marks a failed write.
      if (n <= 0) ::_exit(3);
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  // A failed fork (child < 0) shows up only here. The read before it ends at once because the
  // parent already closed the only write end.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the unprivileged child failed (status " << status << ")";
    return "";
  }
  return text;
}

}  // namespace

std::string without_write_access(const std::filesystem::path& scratch_root,
                                 const std::filesystem::path& folder,
                                 const std::function<std::string()>& body) {
  const std::vector<SavedMode> saved = folders_up_to(scratch_root, folder);
  std::string text;
  if (::geteuid() == 0) {
    // Root keeps owning the folders; nobody may pass through them but not write.
    for (const SavedMode& s : saved) ::chmod(s.path.c_str(), 0755);
    text = run_as_nobody(body);
  } else {
    ::chmod(folder.c_str(), 0555);
    text = body();
  }
  // Modes are restored on every path, including when run_as_nobody failed and returned an empty
  // text.
  for (const SavedMode& s : saved) ::chmod(s.path.c_str(), s.mode);
  return text;
}

}  // namespace mb::test
