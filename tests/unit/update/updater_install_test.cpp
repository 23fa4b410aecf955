/*
 * Checks replace_executable, which puts new bytes in place of an executable through a rename of a
 * new file, so a process holding the old file keeps reading the old bytes. The permission bits
 * carry over, and no temporary file stays behind. A failure, whether an unwritable folder, a
 * missing target or a folder given as target, must leave the folder as it was. Update files left
 * in the folder are removed only when no process holds a lock on them and their name fits this
 * program's pattern. Each test starts from an old program with mode 0751 in a fresh scratch
 * folder.
 */
#include "update/updater_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <string>
#include <vector>

#include "support/log_fixture.h"
#include "support/minisign_tool.h"
#include "support/scratch_folder.h"
#include "support/without_write_access.h"

namespace mb {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // The names are sorted, so the result compares equal to an expected list in whatever order the
  // directory is read.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions that return
  // void.
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  return st.st_mode & 07777;
}

class UpdaterInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_);
    test::write_file(target_, kOld);
    // An unusual mode, so a replacement that fell back to a default mode would show.
    ASSERT_EQ(::chmod(target_.c_str(), 0751), 0);
  }

  static constexpr std::string_view kOld = "old program\n";
  // Declared before folder_ and target_, which are built from it; members are initialised in
  // declaration order.
  test::ScratchFolder scratch_;
  const fs::path folder_ = scratch_ / "opt" / "meterbloom";
  const fs::path target_ = folder_ / "meterbloom";
};

TEST_F(UpdaterInstallTest, TheNewBytesTakeThePlaceOfTheFileInOneRenameWithItsModeKept) {
  // A reader that has the old file open (the running program) keeps reading the old bytes: the file
  // was replaced, not written over.
  const int running = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(running, 0);
  struct stat before {};
  ASSERT_EQ(::stat(target_.c_str(), &before), 0);

  // 16 bytes taken from the two literals, then 100000 filler bytes: 100016 in all.
  const std::string package = std::string(
                                  "\x7f"
                                  "ELF new program",
                                  16) +
                              std::string(100'000, '\x90');
  EXPECT_EQ(replace_executable(target_, package), std::nullopt);

  EXPECT_EQ(test::file_bytes(target_), package);
  EXPECT_EQ(mode_of(target_), 0751u);
  struct stat after {};
  ASSERT_EQ(::stat(target_.c_str(), &after), 0);
  // A new inode shows the file was renamed into place rather than rewritten.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"meterbloom"});  // no temporary file left

  char buffer[64] = {};
  const ssize_t n = ::pread(running, buffer, sizeof buffer, 0);
  ::close(running);
  // A failed pread returns -1, and the guard turns that into an empty string, so the comparison
  // fails instead of building a string from a negative size.
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), kOld);

  // And once more over the new one (another mode this time).
  ASSERT_EQ(::chmod(target_.c_str(), 0700), 0);
  // The mode is read from the file as it is at each call, so the new 0700 survives this
  // replacement.
  EXPECT_EQ(replace_executable(target_, "third"), std::nullopt);
  EXPECT_EQ(test::file_bytes(target_), "third");
  EXPECT_EQ(mode_of(target_), 0700u);
}

TEST_F(UpdaterInstallTest, AFolderTheUserCannotWriteSaysToUseThePackageManagerAndChangesNothing) {
  const std::string error = test::without_write_access(scratch_.path(), folder_, [&] {
    // value_or turns a success into a text that no error equals.
    return replace_executable(target_, "new program").value_or("replaced");
  });
  // The message names the folder, not the file, since writing there is what failed.
  EXPECT_EQ(error, std::string(kInstallNotWritablePrefix) + folder_.string() +
                       std::string(kInstallNotWritableSuffix));
  EXPECT_EQ(test::file_bytes(target_), kOld);
  EXPECT_EQ(mode_of(target_), 0751u);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"meterbloom"});
}

TEST_F(UpdaterInstallTest, AMissingOrOddTargetFailsWithoutWritingAnything) {
  struct Case {
    std::string_view name;
    fs::path target;
    std::string error;
  };
  fs::create_directories(folder_ / "a-folder");
  // The missing target gives the error text for ENOENT, and the folder gives the one for EINVAL.
  const Case cases[] = {
      {"missing", folder_ / "gone",
       std::string(kInstallFailedPrefix) + (folder_ / "gone").string() + ": No such file or directory"},
      {"a folder", folder_ / "a-folder",
       std::string(kInstallFailedPrefix) + (folder_ / "a-folder").string() + ": Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replace_executable(c.target, "new"), c.error);
    // Only the two entries made before the loop remain, so a failure leaves no temporary file.
    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"a-folder", "meterbloom"}));
  }
}

TEST_F(UpdaterInstallTest, TheFileOfAKilledInstallIsRemovedAndOneARunningInstallHoldsIsKept) {
  // A killed install: a process that made and locked its file and died before the rename.
  const fs::path killed = folder_ / ".meterbloom.update-Kx81Qa";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child makes and locks the file, then dies by SIGKILL, so none of its own cleanup runs
    // and its lock ends with it. _exit(1) marks a failed setup, which the parent's check below
    // catches.
    const int fd = ::open(killed.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(fd, "half a program", 14) != 14) ::_exit(1);
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // A running install's file: locked through an open file of its own.
  const fs::path running = folder_ / ".meterbloom.update-Run123";
  test::write_file(running, "being written");
  const int held = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // flock locks belong to the open file, so any other open of this file finds it held while this
  // descriptor stays open.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  // Not an install's file of this program: other names, another program's, not a regular file.
  for (const char* name : {".meterbloom.update-short", ".other.update-Ab12Cd", "meterbloom.update-Ab12Cd",
                           ".meterbloom.update-Ab1.Cd"}) {
    // Each of these names is expected to survive the install, as the list below shows.
    test::write_file(folder_ / name, "someone else's");
  }
  // A folder with a matching-looking name is kept as well.
  fs::create_directories(folder_ / ".meterbloom.update-Dir456");

  EXPECT_EQ(replace_executable(target_, "new program"), std::nullopt);
  EXPECT_EQ(test::file_bytes(target_), "new program");
  // Only the killed install's file is gone. The locked file, the other names and the folder all
  // stay.
  EXPECT_EQ(names_in(folder_),
            (std::vector<std::string>{".meterbloom.update-Ab1.Cd", ".meterbloom.update-Dir456",
                                      ".meterbloom.update-Run123", ".meterbloom.update-short",
                                      ".other.update-Ab12Cd", "meterbloom", "meterbloom.update-Ab12Cd"}));
  EXPECT_EQ(test::file_bytes(running), "being written");

  // Once its install has ended, the next install removes it too.
  ::close(held);
  // Closing the only descriptor dropped the lock, so this install treats the file as left over.
  EXPECT_EQ(replace_executable(target_, "newer program"), std::nullopt);
  EXPECT_FALSE(fs::exists(running));
  EXPECT_TRUE(fs::exists(folder_ / ".other.update-Ab12Cd"));
}

}  // namespace
}  // namespace mb
