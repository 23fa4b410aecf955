/*
 * Implements the Updater. check() reads the manifest and, for a newer version, records the
 * release's address and signature under a numeric id in releases_, answering with a handle the
 * page later hands back. download(), install() and download_and_install() turn that handle into an
 * id with release_id(). They then go through fetch_verified(), which downloads and checks the
 * package, and install_package(), which replaces the executable. mutex_ guards releases_ and
 * next_id_ and is held only for map work, never across a request; install_mutex_ serializes
 * installs and guards installed_.
 */
#include "update/updater.h"

#include <simdjson.h>

#include <new>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "update/failure_text.h"
#include "update/minisign_signature.h"
#include "update/package_check.h"
#include "update/release_comment.h"
#include "update/update_manifest.h"

namespace mb {
namespace {

constexpr std::string_view kNull = "null";

UpdateError error_text(std::string_view prefix, std::string_view cause) {
  return UpdateError{std::string(prefix) + std::string(cause)};
}

// The answer of a step that an exception left, made inside its catch block: the step's prefix and what
// failed. An allocation failure, or one while making that text, is kOutOfMemoryText alone, which takes
// no allocation to make.
UpdateError escaped_failure(std::string_view step_prefix) noexcept {
  // The rethrow works only while an exception is being handled, so this may be called from catch
  // blocks only. A bad_alloc, or any failure while building the prefixed text, falls through to
  // the out-of-memory answer.
  try {
    throw;
  } catch (const std::bad_alloc&) {
  } catch (...) {
    try {
      return error_text(step_prefix, handled_exception_text());
    } catch (...) {
    }
  }
  return UpdateError{std::string(kOutOfMemoryText)};
}

// Only display fields and the id are written; url and signature stay in releases_, so the page can
// refer back only to a recorded release.
std::string handle_json(std::string_view id, const ReleaseManifest& manifest, const SemVer& current) {
  json::Writer out;
  out.begin_object();
  out.key("id").string(id);
  out.key("version").string(to_string(manifest.version));
  out.key("current_version").string(to_string(current));
  out.key("notes").string(manifest.notes);
  out.key("pub_date");
  if (manifest.pub_date) {
    out.string(*manifest.pub_date);
  } else {
    out.null();
  }
  out.end_object();
  return std::move(out).take();
}

}  // namespace

Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {}

UpdateAnswer Updater::check() {
  try {
    if (options_.endpoint.empty()) return UpdateError{std::string(kNoEndpointText)};
    net::HttpRequestOptions request;
    request.https_only = true;
    const net::HttpResult result = options_.http->get_with(options_.endpoint, {}, request);
    if (const auto* failed = std::get_if<net::HttpError>(&result)) {
      return error_text(kCheckFailedPrefix, failed->message);
    }
    auto read = read_release_manifest(std::get<net::HttpResponse>(result).body, options_.platform_key);
    if (auto* failed = std::get_if<std::string>(&read)) return UpdateError{std::move(*failed)};
    ReleaseManifest& manifest = std::get<ReleaseManifest>(read);
    // An equal or older manifest version answers the JSON text null rather than an error; for
    // example, manifest 0.6.3 against a running 0.6.3 gives null.
    if (compare_semver(manifest.version, options_.current_version) <= 0) {
      return UpdateResult{std::string(kNull)};
    }

    // url and signature are moved out of manifest here; handle_json below reads only its version,
    // notes and pub_date.
    Release release{manifest.version,
                    to_string(manifest.version),
                    std::move(manifest.url),
                    std::move(manifest.signature),
                    {}};
    std::string id;
    {
      std::lock_guard lock(mutex_);
      // Every check of the same release answers the same id, so repeated checks keep one entry.
      for (const auto& [known_id, known] : releases_) {
        // A match needs version, url and signature together, so the same version at a new address
        // or with a new signature gets a new id.
        if (known.version == release.version && known.url == release.url &&
            known.signature == release.signature) {
          id = known_id;
          break;
        }
      }
      if (id.empty()) {
        // Ids are decimal counters from 1; nothing in this file erases entries, so an id is never
        // reused.
        id = std::to_string(next_id_++);
        releases_.emplace(id, std::move(release));
      }
    }
    return UpdateResult{handle_json(id, manifest, options_.current_version)};
  } catch (...) {
    return escaped_failure(kCheckFailedPrefix);
  }
}

std::variant<std::string, UpdateError> Updater::release_id(std::string_view handle) const {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  // Text that is not a JSON object, or whose "id" is not a text, is refused before mutex_ is
  // taken.
  if (json::parse(parser, handle).get(root) != simdjson::SUCCESS || !root.is_object()) {
    return UpdateError{std::string(kHandleNotObjectText)};
  }
  const auto id_value = json::find_last(root, "id");
  const auto id = id_value ? json::text(*id_value) : std::nullopt;
  if (!id) return UpdateError{std::string(kHandleWithoutIdText)};
  std::lock_guard lock(mutex_);
  // An id that check() never issued is refused, and it is quoted as a JSON string in the error
  // text.
  if (releases_.find(*id) == releases_.end()) {
    std::string quoted;
    json::append_string(quoted, *id);
    return error_text(kUnknownUpdatePrefix, quoted);
  }
  return std::string(*id);
}

std::variant<std::shared_ptr<const std::string>, UpdateError> Updater::fetch_verified(const std::string& id) {
  // The entry is copied out so that the download below runs without holding mutex_.
  Release release;
  {
    std::lock_guard lock(mutex_);
    release = releases_.at(id);  // entries are never removed
  }

  // Both are read before the download, so that a package is never fetched for nothing.
  auto key = parse_minisign_public_key(options_.pubkey);
  if (auto* failed = std::get_if<std::string>(&key)) return UpdateError{std::move(*failed)};
  auto signature = parse_minisign_signature(release.signature);
  if (auto* failed = std::get_if<std::string>(&signature)) return UpdateError{std::move(*failed)};

  net::HttpRequestOptions request;
  request.max_body_bytes = kMaxPackageBytes;
  request.https_only = true;
  // raw_body and the download limits apply to this request only; the manifest request in check()
  // sets only https_only.
  request.raw_body = true;
  request.timeout = options_.download.overall;
  request.stall_time = options_.download.stall_time;
  request.stall_bytes_per_second = options_.download.stall_bytes_per_second;
  net::HttpResult result = options_.http->get_with(release.url, {}, request);
  if (const auto* failed = std::get_if<net::HttpError>(&result)) {
    return error_text(kDownloadFailedPrefix, failed->message);
  }
  std::string& package = std::get<net::HttpResponse>(result).body;
  const MinisignSignature& checked = std::get<MinisignSignature>(signature);
  // The signature must cover exactly the downloaded bytes before its comment is relied on. The
  // comment then ties those bytes to this release's version and platform before the executable
  // check runs.
  if (auto refused = verify_minisign(std::get<MinisignPublicKey>(key), checked, package)) {
    return UpdateError{std::move(*refused)};
  }
  // The publisher's key signs every release; the signed comment says which one this file is.
  if (auto refused = check_release_comment(checked.trusted_comment, release.semver, options_.platform_key)) {
    return UpdateError{std::move(*refused)};
  }
  if (auto refused = check_executable_package(package)) return UpdateError{std::move(*refused)};
  return std::make_shared<const std::string>(std::move(package));
}

UpdateAnswer Updater::install_package(const std::string& id,
                                      const std::shared_ptr<const std::string>& package) {
  SemVer version;
  {
    std::lock_guard lock(mutex_);
    version = releases_.at(id).semver;
  }
  // install_mutex_ is taken only after mutex_ has been released, and mutex_ is later taken while
  // holding it, always in this order.
  std::lock_guard install(install_mutex_);
  // A second install of this run, or one that waited for the first, must not put an older program or
  // the same one again in place of what was installed.
  if (installed_ && compare_semver(version, *installed_) <= 0) {
    return UpdateError{"the update " + to_string(version) + std::string(kNotNewerThanInstalledInfix) +
                       to_string(*installed_) + std::string(kNotNewerThanInstalledSuffix)};
  }
  auto target = options_.executable_path();
  if (auto* failed = std::get_if<std::string>(&target)) return error_text(kInstallFailedPrefix, *failed);
  if (auto failed = replace_executable(std::get<std::filesystem::path>(target), *package)) {
    return UpdateError{std::move(*failed)};
  }
  // installed_ is set only after replace_executable succeeds, so after a failed install the same
  // version may still be tried again.
  installed_ = version;
  // Installed: the bytes are no longer needed (installing again takes a new download).
  std::lock_guard lock(mutex_);
  // The kept bytes are dropped only if they are the ones just installed; a different package
  // stored meanwhile by download() stays.
  if (Release& release = releases_.at(id); release.package == package) release.package.reset();
  return UpdateResult{std::string(kNull)};
}

UpdateAnswer Updater::download(std::string_view handle) {
  try {
    auto id = release_id(handle);
    if (auto* failed = std::get_if<UpdateError>(&id)) return std::move(*failed);
    auto fetched = fetch_verified(std::get<std::string>(id));
    if (auto* failed = std::get_if<UpdateError>(&fetched)) return std::move(*failed);
    std::lock_guard lock(mutex_);
    // The verified bytes replace any earlier ones kept for this id; the lock is taken only after
    // the download has finished.
    releases_.at(std::get<std::string>(id)).package = std::get<std::shared_ptr<const std::string>>(fetched);
    return UpdateResult{std::string(kNull)};
  } catch (...) {
    return escaped_failure(kDownloadFailedPrefix);
  }
}

UpdateAnswer Updater::install(std::string_view handle) {
  try {
    auto id = release_id(handle);
    if (auto* failed = std::get_if<UpdateError>(&id)) return std::move(*failed);
    std::shared_ptr<const std::string> package;
    {
      std::lock_guard lock(mutex_);
      package = releases_.at(std::get<std::string>(id)).package;
    }
    // Without an earlier successful download() for this id, nothing is installed.
    if (!package) return UpdateError{std::string(kNotDownloadedText)};
    return install_package(std::get<std::string>(id), package);
  } catch (...) {
    return escaped_failure(kInstallFailedPrefix);
  }
}

UpdateAnswer Updater::download_and_install(std::string_view handle) {
  std::string_view step = kDownloadFailedPrefix;
  try {
    auto id = release_id(handle);
    if (auto* failed = std::get_if<UpdateError>(&id)) return std::move(*failed);
    // The bytes go straight to the install: a second click's install cannot take them away meanwhile.
    auto fetched = fetch_verified(std::get<std::string>(id));
    if (auto* failed = std::get_if<UpdateError>(&fetched)) return std::move(*failed);
    // From here on, an exception is reported with the install prefix rather than the download one.
    step = kInstallFailedPrefix;
    return install_package(std::get<std::string>(id), std::get<std::shared_ptr<const std::string>>(fetched));
  } catch (...) {
    return escaped_failure(step);
  }
}

}  // namespace mb
