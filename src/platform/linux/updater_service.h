#pragma once
// The updater service of the shell: the four "plugin:updater|…" commands of the page, served by one
// Updater (update/updater.h) that the application context configures. Each call's work (a request, a
// download, a file replaced) runs on a command worker, never on the event loop; the answer goes back
// through the call's responder from that worker.
//
//   "plugin:updater|check"                 {}                  null or an update handle
//   "plugin:updater|download"              {"update": handle}  null once the package is verified
//   "plugin:updater|install"               {"update": handle}  null once the executable is replaced
//   "plugin:updater|download_and_install"  {"update": handle}  both
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/command_router.h"
#include "app/worker_pool.h"
#include "update/updater.h"

namespace mb::platform {

inline constexpr std::string_view kUpdaterCheckCommand = "plugin:updater|check";
inline constexpr std::string_view kUpdaterDownloadCommand = "plugin:updater|download";
inline constexpr std::string_view kUpdaterInstallCommand = "plugin:updater|install";
inline constexpr std::string_view kUpdaterDownloadAndInstallCommand = "plugin:updater|download_and_install";

// Test builds only (-DMB_AUTOMATION=ON; a release build never reads them): point the updater at a
// local HTTPS server. They apply together, and only when the endpoint is an https address on a loopback
// host; otherwise all three are ignored and the configured endpoint and key stay.
inline constexpr const char* kTestUpdateEndpointVariable = "MB_TEST_UPDATE_ENDPOINT";
// A PEM file of a throw-away certificate authority, trusted for loopback https addresses only.
inline constexpr const char* kTestUpdateCaFileVariable = "MB_TEST_UPDATE_CA_FILE";
// The base64 text of a minisign public-key file, in place of the publisher's key.
inline constexpr const char* kTestUpdatePubkeyVariable = "MB_TEST_UPDATE_PUBKEY";

// What a test build may set in place of the configuration; an empty value counts as unset.
struct UpdaterTestSettings {
  std::optional<std::string> endpoint;
  std::optional<std::string> ca_file;
  std::optional<std::string> pubkey;
};

// Where the updater looks and whom it trusts.
struct UpdaterSource {
  std::string endpoint;  // "" when the configuration has none
  std::string pubkey;
  std::string test_ca_file;  // "" for the system's certificates alone
  friend bool operator==(const UpdaterSource&, const UpdaterSource&) = default;
};

// The configuration's endpoint and key, or the test settings when their endpoint is a loopback https
// address (see above).
UpdaterSource updater_source(const UpdaterConfig& config, const UpdaterTestSettings& test);

// The test settings from the variables above.
UpdaterTestSettings updater_test_settings_from_environment();

// Adds the four commands, each running its Updater call as a job of `jobs`. The updater and the pool
// must outlive every call (the shell keeps both for the life of the process).
void add_updater_commands(ServiceCommands& commands, std::shared_ptr<Updater> updater, WorkerPool& jobs);

// The production wiring: an Updater for the context's configuration and package version, this
// platform's manifest key, the libcurl client, and the executable's path as it is now (read once:
// the file the process was started from is the one an update replaces). In a test build the
// variables above may replace endpoint, key and certificate authority.
void add_updater_service(ServiceCommands& commands, const AppContext& context, WorkerPool& jobs);

}  // namespace mb::platform
