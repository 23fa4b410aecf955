#include "platform/linux/process_restart.h"

#include <signal.h>
#include <spawn.h>

#include <cstring>

#include "update/executable_path.h"

extern char** environ;

namespace mb {

namespace {

struct SpawnAttributes {
  posix_spawnattr_t value;
  SpawnAttributes() { posix_spawnattr_init(&value); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

}  // namespace

PlatformError spawn_detached_process(const std::filesystem::path& program,
                                     const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 2);
  std::string name = argv.empty() ? program.string() : argv.front();
  args.push_back(name.data());
  for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
  args.push_back(nullptr);

  // A new session, no blocked signals, and default handling for every signal: the new process starts as
  // if from the desktop, not with what this process's threads and libraries have set up.
  SpawnAttributes attributes;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes.value, &none);
  posix_spawnattr_setsigdefault(&attributes.value, &all);
  posix_spawnattr_setflags(&attributes.value,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), nullptr, &attributes.value, args.data(), environ);
  if (failed != 0) return "cannot start " + program.string() + ": " + std::strerror(failed);
  return std::nullopt;
}

PlatformError restart_process(const std::vector<std::string>& argv) {
  const ExecutableLookup program = current_executable_path();
  if (!program.path) return program.error;
  return spawn_detached_process(*program.path, argv);
}

}  // namespace mb
