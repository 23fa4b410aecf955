/*
 * Starts a helper program with posix_spawnp under a merged environment and an optional redirected
 * descriptor, then ends it with SIGTERM and a blocking wait, either on request or at destruction;
 * stop sets pid_ to -1 so later calls do nothing.
 */
#include "support/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace mb::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           int fd, int fd_in_child) {
  std::vector<std::string> env_text;
  // An inherited entry is dropped when any given NAME=value entry has the same name, so the given
  // one wins; e.g. a given PATH=/x drops the inherited PATH.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& added : environment) {
      replaced = replaced || std::string_view(added).substr(0, added.find('=')) == name;
    }
    if (!replaced) env_text.emplace_back(entry);
  }
  env_text.insert(env_text.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  // envp and args point into env_text and argv_text, so those vectors must outlive the spawn call.
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text = argv;
  std::vector<char*> args;
  for (std::string& a : argv_text) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, fd_in_child);
  const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno, hence strerror(failed).
  if (failed != 0) throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(failed));
}

ChildProcess::~ChildProcess() {
  stop();
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // A wait interrupted by a signal is retried, so the child is reaped before pid_ is cleared.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace mb::test
