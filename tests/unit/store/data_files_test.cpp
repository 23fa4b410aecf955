#include "store/data_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"

namespace mb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets or unsets an environment variable for one test and restores it afterwards.
class EnvVar {
 public:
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
  ASSERT_FALSE(write_file_atomic(target, std::string_view("2\0nd", 4)));
  EXPECT_EQ(read_file(target), std::string("2\0nd", 4));
  ASSERT_FALSE(write_file_atomic(target, ""));
  EXPECT_EQ(read_file(target), "");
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

    EXPECT_TRUE(write_file_atomic(target, "new content"));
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
  EXPECT_TRUE(write_file_atomic(dir_ / "file/sub/settings.json", "y"));
  EXPECT_EQ(read_file(dir_ / "file"), "x");

  // The temporary cannot be created: the target keeps its content.
  ASSERT_FALSE(write_file_atomic(dir_ / "cache.json", "old"));
  fs::create_directory(dir_ / "cache.tmp");
  EXPECT_TRUE(write_file_atomic(dir_ / "cache.json", "new"));
  EXPECT_EQ(read_file(dir_ / "cache.json"), "old");

  // A named pipe in the temporary's place fails the write instead of waiting for a reader.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.tmp").c_str(), 0600), 0);
  EXPECT_TRUE(write_file_atomic(dir_ / "pipe.json", "new"));
  EXPECT_FALSE(fs::exists(dir_ / "pipe.json"));
}

// Many threads replace one target (and a second target that shares its temporary name) while
// readers watch: every read and the end state hold exactly one writer's whole content.
TEST_F(WriteFileAtomic, ConcurrentWritersNeverMix) {
  constexpr int kWriters = 12;
  constexpr int kRounds = 30;
  constexpr std::size_t kSize = 256 * 1024;
  const fs::path targets[] = {dir_ / "shared.json", dir_ / "shared.txt"};
  auto whole = [&](const std::optional<std::string>& content) {
    if (!content || content->size() != kSize) return false;
    return content->find_first_not_of(content->front()) == std::string::npos;
  };

  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      const std::string content(kSize, static_cast<char>('A' + w));
      for (int round = 0; round < kRounds; ++round) {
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
  done = true;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn_reads, 0);
  for (const fs::path& target : targets) EXPECT_TRUE(whole(read_file(target))) << target;
  EXPECT_FALSE(fs::exists(dir_ / "shared.tmp"));
}

// Processes that each add one to a counter in the file, with the writer lock held from before the
// read to after the rename, lose no addition and never leave a file of mixed writes: the text is the
// count, a space and then one writer's letter, repeated to a fixed length.
TEST_F(WriteFileAtomic, ReadModifyWriteAcrossProcessesLosesNoChange) {
  constexpr int kProcesses = 20;
  constexpr int kAdds = 8;
  constexpr std::size_t kSize = 64 * 1024;
  const fs::path target = dir_ / "counter.json";
  const auto text_of = [&](int count, char letter) {
    std::string text = std::to_string(count) + ' ';
    text.resize(kSize, letter);
    return text;
  };
  const auto count_in = [&](const std::optional<std::string>& text) -> std::optional<int> {
    if (!text || text->size() != kSize) return std::nullopt;
    int count = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), count);
    const std::size_t space = static_cast<std::size_t>(end - text->data());
    if (error != std::errc{} || space + 2 > kSize || (*text)[space] != ' ' ||
        text->find_first_not_of((*text)[space + 1], space + 1) != std::string::npos) {
      return std::nullopt;
    }
    return count;
  };
  ASSERT_FALSE(write_file_atomic(target, text_of(0, '-')));

  // Every child waits on the pipe until the parent closes it, so that all of them start at once.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char byte;
      while (::read(start[0], &byte, 1) < 0 && errno == EINTR) {
      }
      for (int i = 0; i < kAdds; ++i) {
        FileReplacement replacement(target);
        const std::optional<int> count = count_in(read_file(target));
        if (!count || replacement.replace(text_of(*count + 1, static_cast<char>('A' + p)))) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);

  // Meanwhile every read of the target finds one writer's whole file.
  std::atomic<bool> done{false};
  std::atomic<int> torn_reads{0};
  std::thread reader([&] {
    while (!done) {
      if (!count_in(read_file(target))) ++torn_reads;
    }
  });
  for (const pid_t pid : children) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid;
  }
  done = true;
  reader.join();

  EXPECT_EQ(torn_reads, 0);
  EXPECT_EQ(count_in(read_file(target)), kProcesses * kAdds);
  EXPECT_FALSE(fs::exists(dir_ / "counter.tmp"));
}

// Reads the file on a thread of its own and waits far longer than any read takes: a read that never
// returns is reported before the test's time-out ends the run.
std::optional<std::string> read_in_time(const fs::path& path) {
  auto text = std::async(std::launch::async, [path] { return read_file(path); });
  if (text.wait_for(30s) != std::future_status::ready)
    ADD_FAILURE() << path << " is still being read after 30 s";
  return text.get();
}

// A file of the given size that takes no room on disk (its bytes read as zeros).
void sparse_file(const fs::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(ReadFile, ReadsRegularFilesUpToTheCapAndNothingElse) {
  test::ScratchFolder dir;
  const off_t cap = static_cast<off_t>(kMaxDataFileBytes);
  ASSERT_FALSE(write_file_atomic(dir / "regular", "content"));
  fs::create_symlink(dir / "regular", dir / "link to regular");
  fs::create_symlink("/dev/zero", dir / "link to dev zero");
  ASSERT_EQ(::mkfifo((dir / "named pipe").c_str(), 0600), 0);
  sparse_file(dir / "at the cap", cap);
  sparse_file(dir / "one byte over the cap", cap + 1);
  sparse_file(dir / "3 GiB", off_t{3} << 30);

  const struct {
    const char* name;
    std::optional<std::size_t> size;  // nothing: the read gives nothing
  } cases[] = {
      {"regular", 7},
      {"link to regular", 7},
      {"at the cap", kMaxDataFileBytes},
      {"missing", std::nullopt},
      {".", std::nullopt},
      {"named pipe", std::nullopt},
      {"link to dev zero", std::nullopt},
      {"one byte over the cap", std::nullopt},
      {"3 GiB", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> text = read_in_time(dir / c.name);
    ASSERT_EQ(text.has_value(), c.size.has_value());
    if (text) {
      EXPECT_EQ(text->size(), *c.size);
    }
  }
  EXPECT_EQ(read_file(dir / "link to regular"), "content");
}

}  // namespace
}  // namespace mb
