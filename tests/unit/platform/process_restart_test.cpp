#include "platform/linux/process_restart.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store/data_files.h"
#include "support/child_process.h"
#include "support/scratch_folder.h"

namespace mb {
namespace {

namespace fs = std::filesystem;

// The lines a file holds once it exists; empty when it never appears.
std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  if (!test::eventually([&] { return fs::exists(file); })) return lines;
  std::istringstream text(read_file(file).value_or(""));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::string status_field(const std::string& status, const std::string& name) {
  const std::size_t at = status.find(name + ":\t");
  return at == std::string::npos
             ? ""
             : status.substr(at + name.size() + 2, status.find('\n', at) - at - name.size() - 2);
}

TEST(SpawnDetachedProcess, StartsTheProgramInASessionOfItsOwnWithCleanSignals) {
  test::ScratchFolder scratch;
  const fs::path out = scratch / "out";
  // The shell reports its pid, its session and its argument list, then becomes grep, which reports the
  // blocked and ignored signals it was started with (the shell's own change while it runs).
  const std::string script =
      "{ echo $$; cut -d' ' -f6 /proc/$$/stat; tr '\\0' '\\n' < /proc/$$/cmdline; echo; } > '" +
      out.string() + "'; exec grep -E '^Sig(Blk|Ign|Cgt)' /proc/self/status >> '" + out.string() + "'";

  // What a GUI process's threads and libraries may have set up must not reach the new program.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  struct sigaction ignore {};
  struct sigaction previous_pipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous_pipe);
  const PlatformError failed =
      spawn_detached_process("/bin/sh", {"meterbloom-again", "-c", script, "arg zero"});
  sigaction(SIGPIPE, &previous_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_EQ(failed, std::nullopt) << *failed;

  ASSERT_TRUE(
      test::eventually([&] { return read_file(out).value_or("").find("SigCgt") != std::string::npos; }));
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_GE(lines.size(), 8u);
  const pid_t pid = std::stoi(lines[0]);
  EXPECT_EQ(lines[1], lines[0]) << "the new process leads a session of its own";
  EXPECT_NE(::getsid(0), pid);
  EXPECT_EQ(lines[2], "meterbloom-again");
  EXPECT_EQ(lines[3], "-c");
  EXPECT_EQ(lines[5], "arg zero");
  std::string status;
  for (const std::string& line : lines) status += line + "\n";
  EXPECT_EQ(status_field(status, "SigBlk"), "0000000000000000");
  // Of the ignored ones, the C library's two internal signals (32, 33) stay ignored through posix_spawn
  // until the new program's C library installs its own handlers.
  EXPECT_EQ(std::stoull(status_field(status, "SigIgn"), nullptr, 16) & 0x7fffffffu, 0u) << status;
  ::waitpid(pid, nullptr, 0);
}

TEST(SpawnDetachedProcess, AProgramThatCannotStartAnswersWhy) {
  const PlatformError failed = spawn_detached_process("/nonexistent/meterbloom", {"meterbloom"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, "cannot start /nonexistent/meterbloom: No such file or directory");

  test::ScratchFolder scratch;
  const fs::path not_executable = scratch / "meterbloom";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  const PlatformError refused = spawn_detached_process(not_executable, {"meterbloom"});
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("Permission denied"), std::string::npos) << *refused;
}

TEST(RestartProcess, StartsThisProgramAgainWithTheGivenArguments) {
  // This test program, restarted, runs no test and writes its (empty) report where it was told.
  test::ScratchFolder scratch;
  const fs::path report = scratch / "report.json";
  ASSERT_EQ(restart_process({"restarted", "--gtest_filter=NoSuchSuite.NoSuchTest",
                             "--gtest_output=json:" + report.string()}),
            std::nullopt);
  EXPECT_TRUE(test::eventually([&] {
    const std::optional<std::string> text = read_file(report);
    return text && text->find("\"tests\": 0") != std::string::npos;
  })) << "the restarted program did not run";
}

}  // namespace
}  // namespace mb
