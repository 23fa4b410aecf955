#include "update/updater_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class UpdaterInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_);
    test::write_file(target_, kOld);
    ASSERT_EQ(::chmod(target_.c_str(), 0751), 0);
  }

  static constexpr std::string_view kOld = "old program\n";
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
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"meterbloom"});  // no temporary file left

  char buffer[64] = {};
  const ssize_t n = ::pread(running, buffer, sizeof buffer, 0);
  ::close(running);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), kOld);

  // And once more over the new one (another mode this time).
  ASSERT_EQ(::chmod(target_.c_str(), 0700), 0);
  EXPECT_EQ(replace_executable(target_, "third"), std::nullopt);
  EXPECT_EQ(test::file_bytes(target_), "third");
  EXPECT_EQ(mode_of(target_), 0700u);
}

TEST_F(UpdaterInstallTest, AFolderTheUserCannotWriteSaysToUseThePackageManagerAndChangesNothing) {
  const std::string error = test::without_write_access(scratch_.path(), folder_, [&] {
    return replace_executable(target_, "new program").value_or("replaced");
  });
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
  const Case cases[] = {
      {"missing", folder_ / "gone",
       std::string(kInstallFailedPrefix) + (folder_ / "gone").string() + ": No such file or directory"},
      {"a folder", folder_ / "a-folder",
       std::string(kInstallFailedPrefix) + (folder_ / "a-folder").string() + ": Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replace_executable(c.target, "new"), c.error);
    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"a-folder", "meterbloom"}));
  }
}

}  // namespace
}  // namespace mb
