#pragma once
// A D-Bus session bus of a test's own: a dbus-daemon that starts no services (nothing is D-Bus
// activated) and listens in a temporary folder, so the desktop services under test meet only the peers
// the test provides.
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/scratch_folder.h"

namespace mb::test {

class PrivateSessionBus {
 public:
  // Starts the daemon and waits for its address. Throws std::runtime_error when it does not start.
  PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // The address for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  ScratchFolder folder_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

}  // namespace mb::test
