#pragma once
// A program a test runs beside itself (a bus daemon, a mock service), ended when the object goes.
#include <sys/types.h>

#include <string>
#include <vector>

namespace mb::test {

class ChildProcess {
 public:
  // Starts argv[0] (a path, or a name looked up in PATH) with this process's environment plus the given
  // NAME=value entries, which replace variables of the same name. The child's descriptor fd_in_child is
  // a duplicate of fd, when fd is not -1. Throws std::runtime_error when the program cannot be started.
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment = {}, int fd = -1, int fd_in_child = -1);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Stops it (SIGTERM) and waits for it.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Stops it now (SIGTERM) and waits for it; nothing happens when it has been stopped already.
  void stop();

 private:
  pid_t pid_ = -1;
};

// Polls the condition every 10 milliseconds until it holds or the limit of seconds has passed; answers
// whether it held. The limit only keeps a broken test from hanging.
template <typename Condition>
bool eventually(Condition condition, int limit_seconds = 20);

}  // namespace mb::test

#include <chrono>
#include <thread>

template <typename Condition>
bool mb::test::eventually(Condition condition, int limit_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
