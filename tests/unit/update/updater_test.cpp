/*
 * Tests Updater's check, download and install steps end to end against a local HTTPS server whose
 * certificate comes from a test authority. A check fetches the release manifest and answers either
 * null or a JSON handle that names a newer release by id. A download fetches the package and
 * verifies its minisign signature, trusted comment and ELF header, and an install puts the
 * verified bytes in place of the executable and uses up that download. Failures are expected as
 * exact messages, and expect_executable_untouched confirms the executable kept its bytes and mode
 * 0750 with nothing beside it. The authority and both key pairs are made once per suite; the
 * server, client and scratch executable are new for each test.
 */
#include "update/updater.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/command_args.h"
#include "json/json_writer.h"
#include "support/elf_image.h"
#include "support/log_fixture.h"
#include "support/minisign_tool.h"
#include "support/scratch_folder.h"
#include "support/test_certificate_authority.h"
#include "support/test_http_server.h"
#include "support/without_write_access.h"
#include "update/failure_text.h"
#include "update/minisign_signature.h"
#include "update/package_check.h"
#include "update/release_comment.h"
#include "update/update_manifest.h"

namespace mb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::base64;
using test::MinisignKeyPair;
using test::MinisignMode;
using test::TestHttpServer;

// Paths the test server answers on. kOldProgram is the executable's content before an install and
// is never verified.
constexpr std::string_view kManifestPath = "/updater/latest.json";
constexpr std::string_view kPackagePath = "/download/meterbloom-0.6.4";
constexpr std::string_view kOldProgram = "#!/bin/sh\necho 0.6.3\n";

// An executable's header for this machine, and what makes one program differ from another.
std::string program(std::string_view text) {
  // The text makes each release's bytes differ, so a test can tell which one was installed.
  return test::elf_image({.machine = running_elf_target().machine}, text);
}
const std::string kNewProgram = program("0.6.4, the new executable");

// The trusted comment scripts/sign-release writes for a release of `version`.
std::string release_comment(std::string_view version, std::string_view platform = kPlatformLinuxX86_64) {
  // For example, release_comment("0.6.4") gives "meterbloom 0.6.4 linux-x86_64 file:meterbloom",
  // which the updater matches against the manifest's version and its own platform.
  return "meterbloom " + std::string(version) + " " + std::string(platform) + " file:meterbloom";
}

std::string json_string(std::string_view text) {
  std::string out;
  // Returns the quoted, escaped JSON form, so values can be spliced into the hand-written
  // manifests.
  json::append_string(out, text);
  return out;
}

std::string result_of(const UpdateAnswer& answer) {
  // A non-fatal failure plus an empty text lets the test run on and still report its later
  // expectations.
  if (const auto* error = std::get_if<UpdateError>(&answer)) {
    ADD_FAILURE() << "unexpected error: " << error->message;
    return "";
  }
  return std::get<UpdateResult>(answer).json;
}

// The mirror of result_of, for answers that must be errors.
std::string error_of(const UpdateAnswer& answer) {
  if (const auto* result = std::get_if<UpdateResult>(&answer)) {
    ADD_FAILURE() << "unexpected success: " << result->json;
    return "";
  }
  return std::get<UpdateError>(answer).message;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class UpdaterTest : public ::testing::Test {
 protected:
  // gtest runs this before it builds the first fixture, which matters because server_ and http_
  // read authority_ in their initialisers.
  static void SetUpTestSuite() {
    authority_ = std::make_unique<test::TestCertificateAuthority>();
    publisher_ = std::make_unique<MinisignKeyPair>();
    stranger_ = std::make_unique<MinisignKeyPair>();
  }
  // Destroys the shared objects once the last test of the suite has run.
  static void TearDownTestSuite() {
    authority_.reset();
    publisher_.reset();
    stranger_.reset();
  }

  void SetUp() override {
    fs::create_directories(folder_);
    test::write_file(executable_, kOldProgram);
    // 0750 is the mode every install must keep.
    ASSERT_EQ(::chmod(executable_.c_str(), 0750), 0);
  }

  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }

  // The options of an updater of `current` that asks the local endpoint and replaces the scratch
  // executable.
  UpdaterOptions options(std::string_view current = "0.6.3") const {
    UpdaterOptions options;
    options.endpoint = url(kManifestPath);
    options.pubkey = publisher_->public_key_base64();
    options.current_version = *parse_semver(current);
    options.platform_key = std::string(kPlatformLinuxX86_64);
    options.http = http_;
    // The provider answers the scratch path. Some tests swap it to make the lookup fail or throw.
    options.executable_path = [path = executable_]() -> std::variant<fs::path, std::string> { return path; };
    return options;
  }
  Updater make_updater(std::string_view current = "0.6.3") const { return Updater(options(current)); }

  // The manifest in the "platforms" layout, with the package at kPackagePath by default.
  std::string manifest(std::string_view version, const std::string& signature_file,
                       std::string package_url = "") const {
    // Empty means this server's package path; a default argument could not call url().
    if (package_url.empty()) package_url = url(kPackagePath);
    // The signature field carries the whole minisign signature file in base64. The notes and
    // pub_date are fixed, so handle texts can be compared exactly.
    return R"({"version":)" + json_string(version) +
           R"(,"notes":"Fixes the tray","pub_date":"2025-05-01T12:00:00Z","platforms":{"linux-x86_64":{"url":)" +
           json_string(package_url) + R"(,"signature":)" + json_string(base64(signature_file)) + "}}}";
  }

  void serve(std::string_view path, std::string body, std::string_view type = "application/octet-stream") {
    // Replaces any earlier handler for the path. The handler owns its body because it runs on the
    // server's threads after this call returns.
    server_.on_get(std::string(path),
                   [body = std::move(body), type](const httplib::Request&, httplib::Response& res) {
                     res.set_content(body, std::string(type));
                   });
  }

  // Serves a release of `package` signed by the publisher.
  void serve_release(std::string_view version, std::string_view package = kNewProgram,
                     MinisignMode mode = MinisignMode::prehashed) {
    // The trusted comment names `version`, so the signature, comment and manifest agree as in a
    // real release.
    serve(kManifestPath, manifest(version, publisher_->sign(package, mode, release_comment(version))),
          "application/json");
    serve(kPackagePath, std::string(package));
  }

  std::size_t requests_of(std::string_view path) const {
    // Counts requests for one path, so a test can tell whether and how often a package was
    // fetched.
    const auto received = server_.received();
    return static_cast<std::size_t>(
        std::count_if(received.begin(), received.end(), [&](const auto& r) { return r.path == path; }));
  }

  // The executable as it was before any install, with nothing beside it.
  void expect_executable_untouched() const {
    EXPECT_EQ(test::file_bytes(executable_), kOldProgram);
    struct stat st {};
    ASSERT_EQ(::stat(executable_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    // Only the executable itself is present, so no update file was left beside it.
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"meterbloom"});
  }

  static inline std::unique_ptr<test::TestCertificateAuthority> authority_;
  static inline std::unique_ptr<MinisignKeyPair> publisher_;
  static inline std::unique_ptr<MinisignKeyPair> stranger_;

  // Each test gets a fresh server, so handlers and request counts never carry over.
  TestHttpServer server_{authority_->server_files()};
  // Trusts only the test authority, with a ten-second client time-out.
  std::shared_ptr<net::HttpClient> http_ = std::make_shared<net::CurlHttpClient>(10s, authority_->ca_file());
  test::ScratchFolder scratch_;
  const fs::path folder_ = scratch_ / "home" / ".local" / "bin";
  const fs::path executable_ = folder_ / "meterbloom";
};

TEST_F(UpdaterTest, OnlyAReleaseNewerThanTheRunningVersionIsAnUpdate) {
  struct Case {
    std::string_view manifest_version;
    std::string_view handle_version;  // empty: no update
  };
  // Build metadata does not make 0.6.3+build.9 newer, and a pre-release of 0.6.3 sorts below
  // 0.6.3. 0.6.4-beta.1 is above 0.6.3, and 0.6.10 beats 0.6.4 because the parts compare as
  // numbers. A leading v is dropped, as the handle's version shows.
  constexpr Case cases[] = {
      {"0.6.3", ""},        {"v0.6.3", ""},        {"0.6.2", ""},
      {"0.5.99", ""},       {"0.6.3+build.9", ""}, {"0.6.3-rc.1", ""},
      {"0.6.4", "0.6.4"},   {"v0.6.4", "0.6.4"},   {"0.6.4-beta.1", "0.6.4-beta.1"},
      {"0.6.10", "0.6.10"}, {"1.0.0", "1.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest_version);
    serve_release(c.manifest_version);
    // A fresh updater for each case, so every handle's id is "1".
    Updater updater = make_updater();
    const std::string answer = result_of(updater.check());
    if (c.handle_version.empty()) {
      EXPECT_EQ(answer, "null");
    } else {
      // The handle carries the id, both versions, the notes and the date, but no package address.
      EXPECT_EQ(
          answer,
          R"({"id":"1","version":")" + std::string(c.handle_version) +
              R"(","current_version":"0.6.3","notes":"Fixes the tray","pub_date":"2025-05-01T12:00:00Z"})");
    }
  }
  // One GET of the endpoint per check, and nothing else.
  EXPECT_EQ(server_.received().size(), std::size(cases));
  EXPECT_EQ(requests_of(kManifestPath), std::size(cases));
}

TEST_F(UpdaterTest, TheHandleNamesTheCheckedReleaseWithoutItsAddress) {
  // The flat layout without a platforms object is read too. A missing notes field becomes an empty
  // text, and a missing pub_date becomes null.
  serve(kManifestPath,
        R"({"version":"0.6.4","url":")" + url(kPackagePath) + R"(","signature":")" +
            base64(publisher_->sign(kNewProgram)) + R"("})",
        "application/json");
  Updater updater = make_updater();
  const std::string handle = result_of(updater.check());
  EXPECT_EQ(handle, R"({"id":"1","version":"0.6.4","current_version":"0.6.3","notes":"","pub_date":null})");
  // The handle must not leak the package URL, whose scheme is https.
  EXPECT_EQ(handle.find("https"), std::string::npos);
  // The same release checked again keeps its id; another release gets a new one.
  EXPECT_EQ(result_of(updater.check()), handle);
  serve_release("0.6.5");
  // Ids count up per updater, so the second release seen gets "2".
  EXPECT_NE(result_of(updater.check()).find(R"("id":"2","version":"0.6.5")"), std::string::npos);
}

TEST_F(UpdaterTest, AFailedCheckAnswersWhy) {
  // A plain-http server that would answer with a manifest, so any request reaching it shows up in
  // its received list.
  TestHttpServer plain;
  plain.on_get(std::string(kManifestPath), [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version":"9.9.9","url":"https://a.example/p","signature":"S"})", "application/json");
  });
  struct Case {
    std::string_view name;
    std::string manifest;  // served at the endpoint; empty: nothing there (404)
    std::string endpoint;  // empty: the https endpoint; "-": none configured
    std::string error;     // empty: any text of a failed check
  };
  const std::string signature = publisher_->sign(kNewProgram);
  // The cases are a 404, broken JSON with the parser's own message, a manifest for another
  // platform only, an http package address, an http endpoint, an https endpoint redirected to the
  // http one, and no endpoint at all.
  const Case cases[] = {
      {"not found", "", "", std::string(kCheckFailedPrefix) + "HTTP 404"},
      {"malformed", R"({"version":)", "",
       std::string(kManifestMalformedPrefix) + "not valid JSON (The JSON document has an improper structure: "
                                               "missing or superfluous commas, braces, missing keys, etc.)"},
      {"no entry for this platform",
       R"({"version":"0.6.4","platforms":{"linux-aarch64":{"url":"https://a.example/p","signature":"S"}}})",
       "", std::string(kManifestNoPlatformPrefix) + "linux-x86_64"},
      {"http package address", manifest("0.6.4", signature, "http://127.0.0.1:1/p"), "",
       std::string(kPackageUrlNotHttpsText)},
      {"http endpoint", "", plain.base_url() + std::string(kManifestPath),
       std::string(kCheckFailedPrefix) + net::kHttpsOnlyText},
      {"endpoint redirected to http", "", url("/moved"), ""},
      {"no endpoint", "", "-", std::string(kNoEndpointText)},
  };
  // Handlers run on the server's threads, so they keep copies of what they answer.
  server_.on_get("/moved",
                 [target = plain.base_url() + std::string(kManifestPath)](
                     const httplib::Request&, httplib::Response& res) { res.set_redirect(target, 302); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler is replaced in each case, and an empty manifest means answering with status 404.
    server_.on_get(std::string(kManifestPath),
                   [manifest = c.manifest](const httplib::Request&, httplib::Response& res) {
                     if (manifest.empty()) {
                       res.status = 404;
                       return;
                     }
                     res.set_content(manifest, "application/json");
                   });
    UpdaterOptions options;
    // Empty selects this server's endpoint, "-" configures none, and anything else is used as
    // given.
    options.endpoint = c.endpoint.empty() ? url(kManifestPath) : c.endpoint == "-" ? "" : c.endpoint;
    options.pubkey = publisher_->public_key_base64();
    options.current_version = *parse_semver("0.6.3");
    options.platform_key = std::string(kPlatformLinuxX86_64);
    options.http = http_;
    Updater updater(std::move(options));
    const std::string error = error_of(updater.check());
    if (c.error.empty()) {
      // rfind from position 0 can only match at the start, so this asserts a prefix.
      EXPECT_EQ(error.rfind(kCheckFailedPrefix, 0), 0u) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  // None of the cases, the redirect included, may reach the plain server.
  EXPECT_TRUE(plain.received().empty()) << "the updater spoke plain http";
}

TEST_F(UpdaterTest, DownloadAndInstallPutsTheVerifiedPackageInPlaceWithTheModeKept) {
  // The updater must accept both signature modes the fixture can make.
  for (const MinisignMode mode : {MinisignMode::prehashed, MinisignMode::legacy}) {
    SCOPED_TRACE(mode == MinisignMode::legacy ? "legacy" : "prehashed");
    // The previous round installed the new program, so the old one is put back first.
    test::write_file(executable_, kOldProgram);
    serve_release("0.6.4", kNewProgram, mode);
    // A new updater per round fetches the package once in each, two fetches in all.
    Updater updater = make_updater();
    const std::string handle = result_of(updater.check());
    EXPECT_EQ(result_of(updater.download_and_install(handle)), "null");
    EXPECT_EQ(test::file_bytes(executable_), kNewProgram);
    struct stat st {};
    ASSERT_EQ(::stat(executable_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"meterbloom"});
  }
  EXPECT_EQ(requests_of(kPackagePath), 2u);
}

TEST_F(UpdaterTest, DownloadAndInstallAreAlsoTwoSteps) {
  serve_release("0.6.4");
  Updater updater = make_updater();
  const std::string handle = result_of(updater.check());
  // Before a download, install has nothing to put in place.
  EXPECT_EQ(error_of(updater.install(handle)), kNotDownloadedText);
  EXPECT_EQ(result_of(updater.download(handle)), "null");
  EXPECT_EQ(test::file_bytes(executable_), kOldProgram);  // downloading alone writes nothing
  EXPECT_EQ(result_of(updater.install(handle)), "null");
  EXPECT_EQ(test::file_bytes(executable_), kNewProgram);
  // Installed once; installing again takes a new download.
  EXPECT_EQ(error_of(updater.install(handle)), kNotDownloadedText);
  // Only one fetch: install used the bytes that download kept.
  EXPECT_EQ(requests_of(kPackagePath), 1u);
}

// Only the publisher's signature over this very release for this machine lets a package in: a file the
// publisher signed for another release, platform or program, or one that is no program, is refused.
TEST_F(UpdaterTest, APackageThatIsNotThePublishersReleaseForThisMachineChangesNothing) {
  std::string tampered(kNewProgram);
  // Flipping one bit in the middle byte keeps the length but breaks the signature.
  tampered[tampered.size() / 2] ^= 0x20;
  const std::string good = publisher_->sign(kNewProgram);
  // Signed with the comment "release 0.6.4", then those 13 characters are rewritten in the
  // signature file. The signature over the package still holds, but the one over the comment no
  // longer does.
  std::string forged_comment = publisher_->sign(kNewProgram, MinisignMode::prehashed, "release 0.6.4");
  forged_comment.replace(forged_comment.find("release 0.6.4"), 13, "release 9.9.9");
  // Key ids read back from a stranger's signature and from the publisher's key, to build the
  // expected mismatch text.
  const MinisignKeyId stranger_id =
      std::get<MinisignSignature>(parse_minisign_signature(base64(stranger_->sign(kNewProgram)))).key_id;
  const MinisignKeyId publisher_id =
      std::get<MinisignPublicKey>(parse_minisign_public_key(publisher_->public_key_base64())).key_id;
  const std::string older = program("0.5.0, an older release");
  // Whichever of AArch64 and x86-64 this machine is not.
  const std::uint16_t other = running_elf_target().machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
  const std::string other_machine = test::elf_image({.machine = other}, "0.6.4 for another machine");
  // ELF files of this machine that Linux does not start as a program.
  const std::string shared_library = test::elf_image(
      {.machine = running_elf_target().machine, .segments = {PT_LOAD, PT_DYNAMIC}}, "libmeterbloom.so");
  // 100 bytes is too short for a program header table that, per the expected text, starts at
  // offset 64 and spans 112 bytes, ending at 176.
  const std::string cut_short = kNewProgram.substr(0, 100);

  struct Case {
    std::string_view name;
    std::string served;     // the package bytes the server sends
    std::string signature;  // the signature file in the manifest
    std::string error;
    bool downloads;  // whether the package is fetched at all
  };
  // Only the truncated signature fails before any fetch. Every other case fetches the package once
  // per download attempt, so twice per case.
  const Case cases[] = {
      {"one byte changed", tampered, good, std::string(kPackageMismatchText), true},
      {"signed by another key", std::string(kNewProgram), stranger_->sign(kNewProgram),
       std::string(kWrongKeyIdPrefix) + " (key id " + key_id_text(stranger_id) + ", expected " +
           key_id_text(publisher_id) + ")",
       true},
      {"trusted comment altered", std::string(kNewProgram), forged_comment, std::string(kGlobalSignatureText),
       true},
      {"signature truncated", std::string(kNewProgram), good.substr(0, good.size() / 2),
       std::string(kSignatureUnreadablePrefix) + "not a minisign signature file (truncated?)", false},
      // Signed by the publisher, but not for this release on this machine.
      {"an older release offered as 0.6.4", older,
       publisher_->sign(older, MinisignMode::prehashed, release_comment("0.5.0")),
       std::string(kCommentOtherVersionPrefix) + "\"0.5.0\", but the release manifest offers 0.6.4", true},
      {"the package of another platform", other_machine,
       publisher_->sign(other_machine, MinisignMode::prehashed,
                        release_comment("0.6.4", kPlatformLinuxAarch64)),
       std::string(kCommentOtherPlatformPrefix) + "\"linux-aarch64\", but this program runs on linux-x86_64",
       true},
      {"another machine's program named as this platform's", other_machine,
       publisher_->sign(other_machine, MinisignMode::prehashed, release_comment("0.6.4")),
       *check_executable_package(other_machine), true},
      {"an empty file", "", publisher_->sign("", MinisignMode::prehashed, release_comment("0.6.4")),
       std::string(kPackageEmptyText), true},
      {"a text file", "release notes\n",
       publisher_->sign("release notes\n", MinisignMode::prehashed, release_comment("0.6.4")),
       std::string(kPackageNotElfText), true},
      {"a shared library", shared_library,
       publisher_->sign(shared_library, MinisignMode::prehashed, release_comment("0.6.4")),
       std::string(kPackageSharedLibraryText), true},
      {"a program cut to 100 bytes", cut_short,
       publisher_->sign(cut_short, MinisignMode::prehashed, release_comment("0.6.4")),
       std::string(kPackageCannotStartPrefix) +
           "its program header table (112 bytes at offset 64) runs past the end of the file (100 bytes)",
       true},
      {"another program's release", std::string(kNewProgram),
       publisher_->sign(kNewProgram, MinisignMode::prehashed, "otherapp 0.6.4 linux-x86_64 file:otherapp"),
       std::string(kCommentOtherProgramPrefix) + "\"otherapp\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = requests_of(kPackagePath);
    // The manifest always offers 0.6.4, so the signature's trusted comment and the bytes decide
    // each case.
    serve(kManifestPath, manifest("0.6.4", c.signature), "application/json");
    serve(kPackagePath, c.served);
    Updater updater = make_updater();
    const std::string handle = result_of(updater.check());
    // The one-step and two-step paths must fail alike, and a failed download leaves nothing for
    // install.
    EXPECT_EQ(error_of(updater.download_and_install(handle)), c.error);
    EXPECT_EQ(error_of(updater.download(handle)), c.error);
    EXPECT_EQ(error_of(updater.install(handle)), kNotDownloadedText);
    // A difference from the count before this case, since the server counts requests across all
    // cases.
    EXPECT_EQ(requests_of(kPackagePath) - before, c.downloads ? 2u : 0u);
    expect_executable_untouched();
  }

  // A signature that is no base64 at all.
  serve(kManifestPath,
        R"({"version":"0.6.4","url":")" + url(kPackagePath) + R"(","signature":"not base64!"})",
        "application/json");
  // The flat layout here holds a signature text that is no base64 at all.
  Updater updater = make_updater();
  EXPECT_EQ(error_of(updater.download_and_install(result_of(updater.check()))),
            std::string(kSignatureUnreadablePrefix) + "not base64");
  expect_executable_untouched();
}

TEST_F(UpdaterTest, APackageOverTheSizeCapIsGivenUpWhileDownloading) {
  serve_release("0.6.4");
  // No announced length, and a stream that would go on well past the cap. The server may still be
  // writing when the client has given up, so the provider owns what it uses.
  const auto block = std::make_shared<const std::string>(1 << 20, 'z');
  // Chunked, so no Content-Length gives the size, and the cap has to be enforced on the bytes as
  // they arrive.
  server_.on_get(std::string(kPackagePath), [block](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [block](size_t offset, httplib::DataSink& sink) {
                                       // Ends the stream after twice the cap, so the provider
                                       // finishes even if the client went on reading.
                                       if (offset >= 2 * kMaxPackageBytes) {
                                         sink.done();
                                         return true;
                                       }
                                       return sink.write(block->data(), block->size());
                                     });
  });
  Updater updater = make_updater();
  EXPECT_EQ(error_of(updater.download_and_install(result_of(updater.check()))),
            std::string(kDownloadFailedPrefix) + net::response_too_big_text(kMaxPackageBytes));
  expect_executable_untouched();
}

TEST_F(UpdaterTest, APackageIsFetchedOverHttpsOnly) {
  // A plain server that the package gets redirected to.
  TestHttpServer plain;
  plain.on_get(std::string(kPackagePath),
               [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  serve_release("0.6.4");
  server_.on_get(std::string(kPackagePath),
                 [target = plain.base_url() + std::string(kPackagePath)](
                     const httplib::Request&, httplib::Response& res) { res.set_redirect(target, 302); });
  Updater updater = make_updater();
  const std::string error = error_of(updater.download_and_install(result_of(updater.check())));
  // Only the prefix is fixed; the rest of the message comes from the HTTP client.
  EXPECT_EQ(error.rfind(kDownloadFailedPrefix, 0), 0u) << error;
  // The redirect to http must not be followed at all.
  EXPECT_TRUE(plain.received().empty());
  expect_executable_untouched();
}

// The test authority vouches for loopback hosts only: a package redirected to another host (a name this
// test sends to 127.0.0.1 without DNS, which the server's certificate covers) is never fetched.
TEST_F(UpdaterTest, UnderTheTestAuthorityAPackageRedirectedAwayFromLoopbackIsRefused) {
  const std::string port = std::to_string(server_.port());
  UpdaterOptions options;
  options.endpoint = url(kManifestPath);
  options.pubkey = publisher_->public_key_base64();
  options.current_version = *parse_semver("0.6.3");
  options.platform_key = std::string(kPlatformLinuxX86_64);
  // The extra entry makes the other host name at this port resolve to 127.0.0.1. The redirect
  // target is then reachable and covered by the certificate, yet must still be refused.
  options.http = std::make_shared<net::CurlHttpClient>(
      10s, authority_->ca_file(),
      std::vector<std::string>{std::string(test::kTestOtherHostName) + ":" + port + ":127.0.0.1"});
  options.executable_path = [path = executable_]() -> std::variant<fs::path, std::string> { return path; };
  Updater updater(std::move(options));

  serve_release("0.6.4");
  serve("/elsewhere", kNewProgram);
  server_.on_get(std::string(kPackagePath),
                 [target = std::string("https://") + test::kTestOtherHostName + ":" + port + "/elsewhere"](
                     const httplib::Request&, httplib::Response& res) { res.set_redirect(target, 302); });
  EXPECT_EQ(error_of(updater.download_and_install(result_of(updater.check()))),
            std::string(kDownloadFailedPrefix) + net::kTestAuthorityLoopbackOnlyText);
  // The redirect was not followed.
  EXPECT_EQ(requests_of("/elsewhere"), 0u);
  expect_executable_untouched();
}

TEST_F(UpdaterTest, ThePageCanOnlyNameACheckedRelease) {
  serve_release("0.6.4");
  serve("/elsewhere", "other bytes");
  Updater updater = make_updater();
  const std::string handle = result_of(updater.check());

  // Fields the page adds or changes are not read: the release is found by id alone.
  std::string doctored = handle;
  // Inserted right after the opening brace: a package address and a version that a page might
  // forge.
  doctored.insert(1, R"("url":")" + url("/elsewhere") + R"(","version":"9.9.9",)");
  // The download still goes to the checked release's address, so /elsewhere is never requested.
  EXPECT_EQ(result_of(updater.download(doctored)), "null");
  EXPECT_EQ(requests_of("/elsewhere"), 0u);

  struct Case {
    std::string_view name;
    std::string handle;
    std::string error;
  };
  // Each entry point refuses a handle that is not an object, has no text id, or has an id never
  // handed out. An unknown id is quoted back as JSON, escape included.
  const Case cases[] = {
      {"not JSON", "{", std::string(kHandleNotObjectText)},
      {"an array", R"(["1"])", std::string(kHandleNotObjectText)},
      {"a text", R"("1")", std::string(kHandleNotObjectText)},
      {"no id", R"({"version":"0.6.4"})", std::string(kHandleWithoutIdText)},
      {"a numeric id", R"({"id":1})", std::string(kHandleWithoutIdText)},
      {"an unknown id", R"({"id":"7"})", std::string(kUnknownUpdatePrefix) + R"("7")"},
      {"an id with quotes", R"({"id":"a\"b"})", std::string(kUnknownUpdatePrefix) + R"("a\"b")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(updater.download(c.handle)), c.error);
    EXPECT_EQ(error_of(updater.install(c.handle)), c.error);
    EXPECT_EQ(error_of(updater.download_and_install(c.handle)), c.error);
  }
  // The single fetch is the doctored handle's download; the bad handles fetched nothing.
  EXPECT_EQ(requests_of(kPackagePath), 1u);
  EXPECT_EQ(test::file_bytes(executable_), kOldProgram);
}

TEST_F(UpdaterTest, TheHandleTravelsInTheArgumentsUnderUpdate) {
  serve_release("0.6.4");
  Updater updater = make_updater();
  const std::string handle = result_of(updater.check());
  // As the page sends it, with the key spaced out and another argument beside it.
  const std::string args = R"({"other":1, "update" : )" + handle + "}";
  // required_object yields the object under the key as raw text, ready to pass on as a handle.
  const auto argument = CommandArgs("download_and_install", args).required_object(kUpdateArgument);
  ASSERT_TRUE(std::holds_alternative<std::string>(argument));
  EXPECT_EQ(result_of(updater.download_and_install(std::get<std::string>(argument))), "null");
  EXPECT_EQ(test::file_bytes(executable_), kNewProgram);
}

TEST_F(UpdaterTest, AFolderTheUserCannotWriteSaysToUseThePackageManager) {
  serve_release("0.6.4");
  Updater updater = make_updater();
  const std::string handle = result_of(updater.check());
  // Downloaded while the folder is still writable, so only install meets the missing permission.
  ASSERT_EQ(result_of(updater.download(handle)), "null");
  const std::string error = test::without_write_access(scratch_.path(), folder_, [&] {
    const UpdateAnswer answer = updater.install(handle);
    const auto* failed = std::get_if<UpdateError>(&answer);
    return failed ? failed->message : std::string("installed");
  });
  EXPECT_EQ(error, std::string(kInstallNotWritablePrefix) + folder_.string() +
                       std::string(kInstallNotWritableSuffix));
  expect_executable_untouched();
}

TEST_F(UpdaterTest, AnExecutableThatCannotBeFoundFailsTheInstall) {
  serve_release("0.6.4");
  UpdaterOptions unknown = options();
  // A provider that answers a text instead of a path, so the install fails with that text after
  // the install prefix.
  unknown.executable_path = []() -> std::variant<fs::path, std::string> {
    return std::string("the running program's file is unknown");
  };
  Updater updater(std::move(unknown));
  EXPECT_EQ(error_of(updater.download_and_install(result_of(updater.check()))),
            std::string(kInstallFailedPrefix) + "the running program's file is unknown");
  expect_executable_untouched();
}

// A step that throws answers what failed; "out of memory" is said of an allocation failure alone. The
// executable's provider throws here as a lookup through std::filesystem would.
TEST_F(UpdaterTest, AnInstallStepThatThrowsAnswersWhatFailed) {
  const fs::filesystem_error unresolved("cannot resolve the program's file", fs::path("/proc/self/exe"),
                                        std::make_error_code(std::errc::permission_denied));
  const std::system_error no_thread(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "no thread for the install");
  struct Case {
    std::string_view name;
    ExecutablePathProvider executable_path;  // empty: none given
    std::string error;
  };
  // Exceptions derived from std::exception carry their what() text, and an empty provider throws
  // std::bad_function_call. A thrown int has no text and gets kUnknownFailureText. std::bad_alloc
  // alone becomes kOutOfMemoryText, without the install prefix.
  const Case cases[] = {
      {"a file-system error", [&]() -> std::variant<fs::path, std::string> { throw unresolved; },
       std::string(kInstallFailedPrefix) + unresolved.what()},
      {"a system error", [&]() -> std::variant<fs::path, std::string> { throw no_thread; },
       std::string(kInstallFailedPrefix) + no_thread.what()},
      {"no provider", {}, std::string(kInstallFailedPrefix) + std::bad_function_call().what()},
      {"no std::exception", []() -> std::variant<fs::path, std::string> { throw 7; },
       std::string(kInstallFailedPrefix) + std::string(kUnknownFailureText)},
      {"an allocation failure", []() -> std::variant<fs::path, std::string> { throw std::bad_alloc(); },
       std::string(kOutOfMemoryText)},
  };
  serve_release("0.6.4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterOptions throwing = options();
    throwing.executable_path = c.executable_path;
    Updater updater(std::move(throwing));
    // Check and download do not call the provider, so they succeed in every case.
    const std::string handle = result_of(updater.check());
    const std::string error = error_of(updater.download_and_install(handle));
    EXPECT_EQ(error, c.error);
    // No other failure may be reported as running out of memory.
    if (c.error != kOutOfMemoryText) {
      EXPECT_EQ(error.find(kOutOfMemoryText), std::string::npos) << error;
    }
    // The same through the two steps.
    ASSERT_EQ(result_of(updater.download(handle)), "null");
    EXPECT_EQ(error_of(updater.install(handle)), c.error);
    expect_executable_untouched();
  }
}

TEST_F(UpdaterTest, TwoInstallsAtOnceRunOneAfterTheOtherAndTheSecondIsRefused) {
  serve_release("0.6.4");
  Updater updater = make_updater();
  const std::string handle = result_of(updater.check());
  std::vector<std::string> answers(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] {
      // Even-numbered threads install and odd-numbered ones check, all on one updater.
      const UpdateAnswer answer = i % 2 ? updater.check() : updater.download_and_install(handle);
      answers[i] = std::holds_alternative<UpdateResult>(answer) ? std::get<UpdateResult>(answer).json
                                                                : std::get<UpdateError>(answer).message;
    });
  }
  for (std::thread& t : threads) t.join();
  // Whenever the checks ran, they name the same release with the same handle.
  EXPECT_EQ(answers[1], handle);
  EXPECT_EQ(answers[3], handle);
  std::vector<std::string> installs = {answers[0], answers[2]};
  // Which install thread wins is not fixed, so the answers are sorted. One install succeeds, and
  // the other, run after it, finds 0.6.4 already installed; "null" sorts before "the update".
  std::sort(installs.begin(), installs.end());
  EXPECT_EQ(installs,
            (std::vector<std::string>{"null", "the update 0.6.4" + std::string(kNotNewerThanInstalledInfix) +
                                                  "0.6.4" + std::string(kNotNewerThanInstalledSuffix)}));
  EXPECT_EQ(test::file_bytes(executable_), kNewProgram);
  // One install in place, and no update file left by either.
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"meterbloom"});
}

TEST_F(UpdaterTest, AfterAnInstallOnlyANewerReleaseInstalls) {
  const std::string release_5 = program("0.6.5"), release_4 = program("0.6.4"), release_6 = program("0.6.6");
  Updater updater = make_updater();
  // Both checked and downloaded before either is installed (one package address serves both in turn).
  serve_release("0.6.5", release_5);
  const std::string handle_5 = result_of(updater.check());
  ASSERT_EQ(result_of(updater.download(handle_5)), "null");
  serve_release("0.6.4", release_4);
  const std::string handle_4 = result_of(updater.check());
  ASSERT_EQ(result_of(updater.download(handle_4)), "null");

  // 0.6.5 installs first.
  EXPECT_EQ(result_of(updater.install(handle_5)), "null");
  // Checked before the install, 0.6.4 was an update; now it would take 0.6.5's place.
  const std::string refused = "the update 0.6.4" + std::string(kNotNewerThanInstalledInfix) + "0.6.5" +
                              std::string(kNotNewerThanInstalledSuffix);
  // Both paths refuse 0.6.4 and name the installed 0.6.5.
  EXPECT_EQ(error_of(updater.install(handle_4)), refused);
  EXPECT_EQ(error_of(updater.download_and_install(handle_4)), refused);
  EXPECT_EQ(test::file_bytes(executable_), release_5);

  serve_release("0.6.6", release_6);
  // A release newer than the installed one still goes through.
  EXPECT_EQ(result_of(updater.download_and_install(result_of(updater.check()))), "null");
  EXPECT_EQ(test::file_bytes(executable_), release_6);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"meterbloom"});
}

// A package may take longer than the client's time-out, which the manifest keeps, while it keeps
// coming; it is given up once it stalls.
TEST_F(UpdaterTest, ASlowButSteadyPackageArrivesAndAStalledOneEnds) {
  UpdaterOptions options;
  options.endpoint = url(kManifestPath);
  options.pubkey = publisher_->public_key_base64();
  options.current_version = *parse_semver("0.6.3");
  options.platform_key = std::string(kPlatformLinuxX86_64);
  // A one-second client time-out, which the check of the manifest keeps.
  options.http = std::make_shared<net::CurlHttpClient>(1s, authority_->ca_file());
  options.executable_path = [path = executable_]() -> std::variant<fs::path, std::string> { return path; };
  // A stall limit that a sanitizer build on a busy machine does not trip while it connects.
  options.download = {60s, 3s, 100};
  Updater updater(std::move(options));

  // 40 blocks, one every 100 ms: four times the client's time-out.
  const std::string slow_program = program(std::string(40 * 1024, 's'));
  serve_release("0.6.4", slow_program);
  const auto package = std::make_shared<const std::string>(slow_program);
  server_.on_get(std::string(kPackagePath), [package](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [package](size_t offset, httplib::DataSink& sink) {
          if (offset >= package->size()) {
            sink.done();
            return true;
          }
          std::this_thread::sleep_for(100ms);
          // At most 1024 bytes from the current offset; the last block can be shorter.
          return sink.write(package->data() + offset, std::min<std::size_t>(1024, package->size() - offset));
        });
  });
  const std::string handle = result_of(updater.check());
  // Succeeds although it took longer than the one-second time-out.
  EXPECT_EQ(result_of(updater.download_and_install(handle)), "null");
  EXPECT_EQ(test::file_bytes(executable_), slow_program);

  // Puts the old program back, so expect_executable_untouched holds for the stalled case.
  test::write_file(executable_, kOldProgram);
  serve_release("0.6.5", kNewProgram);
  server_.on_get(std::string(kPackagePath), [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [this](size_t offset, httplib::DataSink& sink) {
                                       // 16 bytes arrive, then the provider stalls the server and
                                       // reports failure, so no more data follows.
                                       if (offset == 0) return sink.write(kNewProgram.data(), 16);
                                       server_.stall();
                                       return false;
                                     });
  });
  const std::string error = error_of(updater.download_and_install(result_of(updater.check())));
  // The message begins with curl's text for a transfer that fell below the speed limit.
  EXPECT_EQ(error.rfind(std::string(kDownloadFailedPrefix) + "Operation too slow", 0), 0u) << error;
  expect_executable_untouched();

  // The manifest keeps the client's short time-out.
  server_.on_get(std::string(kManifestPath),
                 [this](const httplib::Request&, httplib::Response&) { server_.stall(); });
  // The manifest handler never answers, so the check ends at the client's one-second time-out.
  const std::string check_error = error_of(updater.check());
  EXPECT_NE(check_error.find("timed out"), std::string::npos) << check_error;
}

// The publisher's script, end to end: what it writes is what the updater accepts.
TEST_F(UpdaterTest, TheReleaseThatSignReleaseWritesInstalls) {
  const fs::path release = scratch_ / "release";
  const fs::path built = scratch_ / "build" / "meterbloom";
  test::write_file(built, kNewProgram);
  // The script sits in scripts/, two folders above the fixtures folder.
  const std::string script =
      fs::path(MB_FIXTURES_DIR).parent_path().parent_path() / "scripts" / "sign-release";
  // Notes with double quotes, a version with a leading v, the secret key and the package address.
  // Output goes to /dev/null and stdin is empty, so any prompt reads end of file.
  const std::string command = "'" + script + "' --notes 'Fixes \"quotes\"' --out '" + release.string() +
                              "' '" + built.string() + "' v0.6.4 '" + publisher_->secret_key_file().string() +
                              "' '" + url(kPackagePath) + "' </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  serve(kManifestPath, test::file_bytes(release / "latest.json"), "application/json");
  serve(kPackagePath, std::string(kNewProgram));
  Updater updater = make_updater();
  const std::string handle = result_of(updater.check());
  // The notes come back JSON-escaped, and the leading v is gone.
  EXPECT_NE(handle.find(R"("version":"0.6.4","current_version":"0.6.3","notes":"Fixes \"quotes\"")"),
            std::string::npos)
      << handle;
  EXPECT_EQ(result_of(updater.download_and_install(handle)), "null");
  EXPECT_EQ(test::file_bytes(executable_), kNewProgram);

  // The trusted comment the script wrote, in the form that release_comment builds.
  const auto signature = parse_minisign_signature_file(test::file_bytes(release / "meterbloom.minisig"));
  ASSERT_TRUE(std::holds_alternative<MinisignSignature>(signature));
  EXPECT_EQ(std::get<MinisignSignature>(signature).trusted_comment,
            "meterbloom 0.6.4 linux-x86_64 file:meterbloom");

  // An arm64 build is signed for its own platform, under its own key in the manifest.
  const std::string arm_command = "'" + script + "' --platform linux-aarch64 --out '" + release.string() +
                                  "' '" + built.string() + "' 0.6.4 '" +
                                  publisher_->secret_key_file().string() + "' '" + url(kPackagePath) +
                                  "' </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(arm_command.c_str()), 0) << arm_command;
  // Read with the aarch64 key from the latest.json that the second run wrote in the same folder.
  const auto arm = read_release_manifest(test::file_bytes(release / "latest.json"), kPlatformLinuxAarch64);
  ASSERT_TRUE(std::holds_alternative<ReleaseManifest>(arm));
  const auto arm_signature = parse_minisign_signature(std::get<ReleaseManifest>(arm).signature);
  ASSERT_TRUE(std::holds_alternative<MinisignSignature>(arm_signature));
  EXPECT_EQ(std::get<MinisignSignature>(arm_signature).trusted_comment,
            "meterbloom 0.6.4 linux-aarch64 file:meterbloom");
  const std::string unknown = "'" + script + "' --platform windows-x86_64 --out '" + release.string() +
                              "' '" + built.string() + "' 0.6.4 '" + publisher_->secret_key_file().string() +
                              "' '" + url(kPackagePath) + "' </dev/null >/dev/null 2>&1";
  // A platform the script does not know makes it exit non-zero.
  EXPECT_NE(std::system(unknown.c_str()), 0);
}

}  // namespace
}  // namespace mb
