/*
 * Tests how the path of the running program is found. executable_path_from_link strips a trailing
 * " (deleted)" mark from the text of a link, and current_executable_path must give an absolute
 * path to the same file as /proc/self/exe.
 */
#include "update/executable_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

namespace mb {
namespace {

// The mark is dropped only at the very end and only with a path before it. Inside the path, or as
// the whole text, it stays.
TEST(ExecutablePathFromLink, DropsTheMarkOfAReplacedFileOnly) {
  const struct {
    std::string_view link;
    std::string_view expected;
  } cases[] = {
      {"/usr/bin/meterbloom", "/usr/bin/meterbloom"},
      // An update renamed a new file over the one the process was started from.
      {"/usr/bin/meterbloom (deleted)", "/usr/bin/meterbloom"},
      {"/opt/My Apps/meterbloom (deleted)", "/opt/My Apps/meterbloom"},
      {"/opt/a (deleted)/meterbloom", "/opt/a (deleted)/meterbloom"},
      {" (deleted)", " (deleted)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(executable_path_from_link(c.link), c.expected);
  }
}

TEST(CurrentExecutablePath, NamesTheRunningProgramsFile) {
  const ExecutableLookup found = current_executable_path();
  ASSERT_TRUE(found.path) << found.error;
  EXPECT_TRUE(found.path->is_absolute());
  // equivalent compares the files themselves, so two different spellings of the same file still
  // pass.
  EXPECT_TRUE(std::filesystem::equivalent(*found.path, "/proc/self/exe"));
}

}  // namespace
}  // namespace mb
