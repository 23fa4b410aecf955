/*
 * Starts a private dbus-daemon and learns its address. The constructor writes a config that
 * listens in a scratch folder, creates a pipe, and launches the daemon with the pipe's write end
 * and descriptor number 3. It then reads the one line the daemon prints there. The daemon object
 * lives as long as this object, and destroying it goes through ChildProcess.
 */
#include "support/private_session_bus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

namespace mb::test {

namespace {

// A session bus without <servicedir> or <standard_session_servicedirs/>: no D-Bus activation.
constexpr const char* kConfigHead =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)";
// The policy allows any sending, owning and eavesdropping, so test peers can claim names and watch
// traffic without restriction.
constexpr const char* kConfigTail = R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The descriptor the daemon prints its address on.
constexpr int kAddressFd = 3;

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  const std::filesystem::path config = folder_ / "session.conf";
  std::ofstream(config) << kConfigHead << folder_.path().string() << kConfigTail;

  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends from leaking into any other process the test starts.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  try {
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                 "--print-address=" + std::to_string(kAddressFd)},
        std::vector<std::string>{}, pipe_fds[1], kAddressFd);
  } catch (...) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    throw;
  }
  ::close(pipe_fds[1]);

  // The daemon writes one line once it listens; end of file means it failed.
  char buffer[512];
  // End of file arrives only because the parent closed its own write end above; otherwise a daemon
  // that died would leave this read blocked.
  for (;;) {
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Zero means end of file and a negative value means a real error; both stop reading with
    // whatever arrived so far.
    if (got <= 0) break;
    address_.append(buffer, static_cast<std::size_t>(got));
    if (address_.find('\n') != std::string::npos) break;
  }
  ::close(pipe_fds[0]);
  // Keeps only the first line, without its newline.
  if (const std::size_t end = address_.find('\n'); end != std::string::npos) address_.resize(end);
  // An empty address means the pipe closed before the daemon printed anything.
  if (address_.empty()) throw std::runtime_error("dbus-daemon did not start");
}

}  // namespace mb::test
