#pragma once
// The updater service: checks the publisher's release manifest, downloads the package for this
// platform, accepts it only when its minisign signature verifies against the publisher's key, and puts
// it in place of the running executable.
//
// The page sees a release only as an update handle, a JSON object:
//
//   {"id":"1","version":"0.6.4","current_version":"0.6.3","notes":"…","pub_date":"2025-05-01T12:00:00Z"}
//
// ("pub_date" is null when the manifest has none). The package's address and signature stay here,
// kept under `id`: the page hands the handle back, and can name a checked release but never make the
// program fetch an address of its choosing. The shell serves the service commands with these
// functions, each on a thread of its own (they block on the network and the disk):
//
//   "plugin:updater|check"                 {}                  check()
//   "plugin:updater|download"              {"update": handle}  download(handle)
//   "plugin:updater|install"               {"update": handle}  install(handle)
//   "plugin:updater|download_and_install"  {"update": handle}  download_and_install(handle)
//
// The shell takes the handle out of a call's arguments under kUpdateArgument.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "net/http_client.h"
#include "update/failure_text.h"
#include "update/semver.h"
#include "update/updater_install.h"

namespace mb {

// The largest package the updater downloads.
inline constexpr std::size_t kMaxPackageBytes = 64 * 1024 * 1024;

// The error texts of the updater's own steps; the causes' texts follow the prefixes. An exception that
// ends a call answers its step's prefix (check, download, or kInstallFailedPrefix) and what failed
// (handled_exception_text()); an allocation failure answers kOutOfMemoryText alone.
inline constexpr std::string_view kNoEndpointText = "no update endpoint is configured";
inline constexpr std::string_view kCheckFailedPrefix = "the update check failed: ";
inline constexpr std::string_view kDownloadFailedPrefix = "the update download failed: ";
inline constexpr std::string_view kHandleNotObjectText = "the update handle is not a JSON object";
inline constexpr std::string_view kHandleWithoutIdText = "the update handle has no id";
inline constexpr std::string_view kUnknownUpdatePrefix = "no checked update has the id ";
inline constexpr std::string_view kNotDownloadedText = "the update has not been downloaded";
// "the update 0.6.4 is not newer than 0.6.5, installed already".
inline constexpr std::string_view kNotNewerThanInstalledInfix = " is not newer than ";
inline constexpr std::string_view kNotNewerThanInstalledSuffix = ", installed already";
// The key of the handle in a call's arguments.
inline constexpr std::string_view kUpdateArgument = "update";

// The answer of one updater call: JSON text for the page, or the error text it receives.
struct UpdateResult {
  std::string json;
};
struct UpdateError {
  std::string message;
};
using UpdateAnswer = std::variant<UpdateResult, UpdateError>;

// The limits of a package download. The manifest request keeps the client's own time-out.
struct DownloadLimits {
  // The whole download, however steady.
  std::chrono::milliseconds overall{std::chrono::minutes(30)};
  // A download slower than stall_bytes_per_second for stall_time is given up.
  std::chrono::seconds stall_time{30};
  long stall_bytes_per_second = 1024;
};

struct UpdaterOptions {
  // The release manifest's https address (the configuration's one endpoint).
  std::string endpoint;
  // The publisher's key: the base64 text of a minisign public-key file.
  std::string pubkey;
  // The running package's version; only a newer release is an update.
  SemVer current_version;
  // The key of this platform in a manifest's "platforms": running_platform_key() in production.
  std::string platform_key;
  // Every request goes through it: its time-out, its redirect rules, https only. Not null.
  std::shared_ptr<net::HttpClient> http;
  // The file that install() replaces.
  ExecutablePathProvider executable_path;
  DownloadLimits download;
};

// Safe to use from any number of threads at once; requests run outside the lock, so two calls may
// download at the same time.
class Updater {
 public:
  explicit Updater(UpdaterOptions options);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // One GET of the endpoint: "null" when the manifest's version is not newer than the running one,
  // else a new update handle. An error text for a failed request, a malformed manifest, a manifest
  // without a package for this platform or with a package address that is not https.
  [[nodiscard]] UpdateAnswer check();
  // Downloads the handle's package (https only, at most kMaxPackageBytes, within options.download) and
  // accepts it only when its signature verifies, the signature's trusted comment names this program,
  // the manifest's version and this platform (release_comment.h), and the package is an executable for
  // this machine (package_check.h); keeps the accepted bytes for install(). "null", or an error text.
  [[nodiscard]] UpdateAnswer download(std::string_view handle_json);
  // Replaces the executable with the package download() kept for the handle. Installs run one at a
  // time, and once one has succeeded only a newer release installs. "null", or an error text with
  // nothing changed.
  [[nodiscard]] UpdateAnswer install(std::string_view handle_json);
  // download(), then install().
  [[nodiscard]] UpdateAnswer download_and_install(std::string_view handle_json);

 private:
  struct Release {
    SemVer semver;
    std::string version;
    std::string url;
    std::string signature;
    std::shared_ptr<const std::string> package;  // verified bytes, once downloaded
  };

  // The id of the checked release a handle names, or the error text.
  std::variant<std::string, UpdateError> release_id(std::string_view handle_json) const;
  // Downloads the release's package and checks its signature: the verified bytes, or the error text.
  std::variant<std::shared_ptr<const std::string>, UpdateError> fetch_verified(const std::string& id);
  [[nodiscard]] UpdateAnswer install_package(const std::string& id,
                                             const std::shared_ptr<const std::string>& package);

  const UpdaterOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, Release, std::less<>> releases_;  // guarded by mutex_
  std::uint64_t next_id_ = 1;                             // guarded by mutex_
  // Held across an install, so that installs run one after another.
  std::mutex install_mutex_;
  std::optional<SemVer> installed_;  // guarded by install_mutex_; the version this run installed
};

}  // namespace mb
