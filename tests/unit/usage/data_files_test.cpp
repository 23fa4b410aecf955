/*
 * Exercises the data-file helpers. folders_from_environment picks the profile and data folder from
 * HOME, XDG_CONFIG_HOME or the user database, and app_data_file joins a name onto that folder.
 * write_file_atomic writes to a temporary beside the target and then renames it, returning a value
 * that tests false on success and true on failure. read_file gives nullopt when nothing readable
 * is there.
 */
#include "usage/data_files.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"

namespace mb {
namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for one test and restores it afterwards.
class EnvVar {
 public:
  // Records the prior value before overwriting it; old_ stays empty when the variable was unset,
  // so the destructor unsets it again rather than setting it to an empty string.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~EnvVar() { set(old_ ? old_->c_str() : nullptr); }

 private:
  void set(const char* value) {
    if (value) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

fs::path passwd_home() {
  const passwd* entry = getpwuid(getuid());
  return entry ? fs::path(entry->pw_dir) : fs::path();
}

TEST(FoldersFromEnvironment, ResolvesProfileAndDataFolder) {
  // Placeholder for the user database home, which expand below swaps for the real one; the rows
  // show that a relative or empty XDG_CONFIG_HOME is ignored and that an empty or unset HOME falls
  // back to that database.
  constexpr const char* kPasswd = "<passwd>";
  const struct {
    const char* home;  // nullptr: unset
    const char* xdg;
    const char* profile;
    const char* data_dir;
  } cases[] = {
      {"/h", nullptr, "/h", "/h/.config/Meterbloom"},
      {"/h", "/x/cfg", "/h", "/x/cfg/Meterbloom"},
      {"/h", "relative/cfg", "/h", "/h/.config/Meterbloom"},
      {"/h", "", "/h", "/h/.config/Meterbloom"},
      {nullptr, "/x", kPasswd, "/x/Meterbloom"},
      {"", nullptr, kPasswd, "<passwd>/.config/Meterbloom"},
      {nullptr, "cfg", kPasswd, "<passwd>/.config/Meterbloom"},
  };
  const std::string home_of_user = passwd_home().string();
  ASSERT_FALSE(home_of_user.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("HOME=") + (c.home ? c.home : "(unset)") +
                 " XDG_CONFIG_HOME=" + (c.xdg ? c.xdg : "(unset)"));
    // Destroyed in reverse order at the end of each iteration, so both variables are restored
    // before the next case sets them.
    EnvVar home("HOME", c.home);
    EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
    auto expand = [&](std::string text) {
      if (text.starts_with(kPasswd)) text.replace(0, std::string_view(kPasswd).size(), home_of_user);
      return fs::path(text);
    };
    const Folders folders = folders_from_environment();
    EXPECT_EQ(folders.profile, expand(c.profile));
    EXPECT_EQ(folders.data_dir, expand(c.data_dir));
  }
}

TEST(AppDataFile, JoinsNameOrGivesNone) {
  EXPECT_EQ(app_data_file(Folders{fs::path("/p"), fs::path("/d/Meterbloom")}, "settings.json"),
            fs::path("/d/Meterbloom/settings.json"));
  // With no data folder there is nothing to join, so the result is nullopt rather than a path.
  EXPECT_EQ(app_data_file(Folders{fs::path("/p"), std::nullopt}, "settings.json"), std::nullopt);
}

class WriteFileAtomic : public ::testing::Test {
 protected:
  test::ScratchFolder dir_;
};

TEST_F(WriteFileAtomic, CreatesParentsAndReplacesWhole) {
  const fs::path target = dir_ / "a/b/c/settings.json";
  ASSERT_FALSE(write_file_atomic(target, "a longer first content"));
  EXPECT_EQ(read_file(target), "a longer first content");
  // A four-byte view with an embedded NUL checks that the length, not the first zero byte, decides
  // what is written.
  ASSERT_FALSE(write_file_atomic(target, std::string_view("2\0nd", 4)));
  EXPECT_EQ(read_file(target), std::string("2\0nd", 4));
  ASSERT_FALSE(write_file_atomic(target, ""));
  EXPECT_EQ(read_file(target), "");
  // The temporary takes the target's name with its last extension replaced by .tmp, and it is gone
  // after a successful rename.
  EXPECT_FALSE(fs::exists(dir_ / "a/b/c/settings.tmp"));
}

// A target that is a non-empty folder cannot be renamed over, which shows where the temporary went.
TEST_F(WriteFileAtomic, FailedRenameLeavesTempBesideUnchangedTarget) {
  const struct {
    const char* target;
    const char* temp;
  } cases[] = {
      {"settings.json", "settings.tmp"}, {"name", "name.tmp"},          {".hidden", ".hidden.tmp"},
      {"a.tar.gz", "a.tar.tmp"},         {"trailing.", "trailing.tmp"}, {".cfg.json", ".cfg.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const fs::path target = dir_ / c.target;
    fs::create_directory(target);
    ASSERT_FALSE(write_file_atomic(target / "keep", "kept"));

    // Fails because a folder with content sits at the target; the truthy result reports that
    // failure.
    EXPECT_TRUE(write_file_atomic(target, "new content"));
    // For example, a.tar.gz leaves a.tar.tmp, and .hidden, which has no extension, leaves
    // .hidden.tmp.
    EXPECT_EQ(read_file(dir_ / c.temp), "new content");
    EXPECT_EQ(read_file(target / "keep"), "kept");

    // Once the obstacle is gone the next write reuses the temporary and completes.
    fs::remove_all(target);
    ASSERT_FALSE(write_file_atomic(target, "second"));
    EXPECT_EQ(read_file(target), "second");
    EXPECT_FALSE(fs::exists(dir_ / c.temp));
  }
}

TEST_F(WriteFileAtomic, ReportsFirstFailingStep) {
  // Parent path runs through a file: nothing is written anywhere.
  ASSERT_FALSE(write_file_atomic(dir_ / "file", "x"));
  // Creating the parent folders fails because dir_/file is a regular file.
  EXPECT_TRUE(write_file_atomic(dir_ / "file/sub/settings.json", "y"));
  EXPECT_EQ(read_file(dir_ / "file"), "x");

  // The temporary cannot be created: the target keeps its content.
  ASSERT_FALSE(write_file_atomic(dir_ / "cache.json", "old"));
  // Occupies the temporary's name with a folder, so the write fails before the target is touched.
  fs::create_directory(dir_ / "cache.tmp");
  EXPECT_TRUE(write_file_atomic(dir_ / "cache.json", "new"));
  EXPECT_EQ(read_file(dir_ / "cache.json"), "old");
}

// Many threads replace one target (and a second target that shares its temporary name) while
// readers watch: every read and the end state hold exactly one writer's whole content.
TEST_F(WriteFileAtomic, ConcurrentWritersNeverMix) {
  constexpr int kWriters = 12;
  constexpr int kRounds = 30;
  constexpr std::size_t kSize = 256 * 1024;
  // Both names map to shared.tmp, so writers to different targets also compete for one temporary.
  const fs::path targets[] = {dir_ / "shared.json", dir_ / "shared.txt"};
  auto whole = [&](const std::optional<std::string>& content) {
    if (!content || content->size() != kSize) return false;
    // Whole means exactly kSize bytes, all equal to the first; content that mixes two writers'
    // letters fails.
    return content->find_first_not_of(content->front()) == std::string::npos;
  };

  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      const std::string content(kSize, static_cast<char>('A' + w));
      for (int round = 0; round < kRounds; ++round) {
        // Even-numbered writers hit the .json target and odd-numbered ones the .txt target.
        if (write_file_atomic(targets[w % 2], content)) ++failures;
      }
    });
  }
  std::atomic<int> torn_reads{0};
  std::thread reader([&] {
    while (!done) {
      for (const fs::path& target : targets) {
        const auto content = read_file(target);
        if (content && !whole(content)) ++torn_reads;
      }
    }
  });
  for (auto& t : threads) t.join();
  // Set only after every writer has joined, so the reader keeps checking for the whole run.
  done = true;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn_reads, 0);
  for (const fs::path& target : targets) EXPECT_TRUE(whole(read_file(target))) << target;
  EXPECT_FALSE(fs::exists(dir_ / "shared.tmp"));
}

TEST(ReadFile, MissingOrFolderGivesNothing) {
  test::ScratchFolder dir;
  EXPECT_EQ(read_file(dir / "missing"), std::nullopt);
  EXPECT_EQ(read_file(dir.path()), std::nullopt);
}

}  // namespace
}  // namespace mb
