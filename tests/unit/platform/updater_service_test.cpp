/*
 * Tests how test settings pick the update source, and how the four updater commands behave when
 * called the way the router calls them. Each fixture test writes a small shell script as the
 * executable. It serves a signed manifest and package from a local HTTPS server whose certificate
 * comes from a suite-wide authority, and registers the commands on a two-worker pool. The call
 * helper gives each command a callback that fulfils a promise with the answer and the answering
 * thread. That lets tests tell answers given at once on the caller's thread from answers given by
 * a worker. Whether an install happened is judged by the executable's bytes afterwards.
 */
#include "platform/linux/updater_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "app/command_args.h"
#include "json/json_writer.h"
#include "support/elf_image.h"
#include "support/fake_app.h"
#include "support/log_fixture.h"
#include "support/minisign_tool.h"
#include "support/scratch_folder.h"
#include "support/test_certificate_authority.h"
#include "support/test_http_server.h"
#include "update/minisign_signature.h"
#include "update/package_check.h"
#include "update/update_manifest.h"

namespace mb::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both are paths on the local test server; SetUp puts the server's base URL in front of them.
constexpr std::string_view kManifestPath = "/updater/latest.json";
constexpr std::string_view kPackagePath = "/download/meterbloom-0.6.4";
// The executable's bytes before any install; comparing the file with these shows that nothing was
// replaced.
constexpr std::string_view kOldProgram = "#!/bin/sh\necho 0.6.3\n";
// The package is an ELF image for the same machine as the running program's ELF target, carrying
// the version text 0.6.4.
const std::string kNewProgram = test::elf_image({.machine = running_elf_target().machine}, "0.6.4");

// The test settings replace the configured source only when the endpoint is an https address whose
// host is exactly a loopback name and which has no credentials. Every other case falls back to the
// configured endpoint and key with no CA file.
TEST(UpdaterSource, TestSettingsApplyOnlyWithAnHttpsEndpointOnALoopbackHost) {
  const UpdaterConfig config{{"https://updates.meterbloom.app/updater/latest.json"}, "PUBLISHER-KEY"};
  const UpdaterSource configured{config.endpoints.front(), config.pubkey, ""};
  // Builds the source expected when the test settings win: the given endpoint, the test key and
  // the test CA file.
  const auto test_source = [](std::string endpoint) {
    return UpdaterSource{endpoint, "TEST-KEY", "/tmp/ca.crt"};
  };
  struct Case {
    std::string_view name;
    UpdaterTestSettings settings;
    UpdaterSource expected;
  };
  const Case cases[] = {
      {"nothing set", {}, configured},
      {"127.0.0.1",
       {"https://127.0.0.1:8443/updater/latest.json", "/tmp/ca.crt", "TEST-KEY"},
       test_source("https://127.0.0.1:8443/updater/latest.json")},
      {"localhost",
       {"https://localhost:1/x.json", "/tmp/ca.crt", "TEST-KEY"},
       test_source("https://localhost:1/x.json")},
      {"[::1]", {"https://[::1]:1/x.json", "/tmp/ca.crt", "TEST-KEY"}, test_source("https://[::1]:1/x.json")},
      {"endpoint alone keeps the publisher's key and the system's certificates",
       {"https://127.0.0.1:1/x.json", std::nullopt, std::nullopt},
       {"https://127.0.0.1:1/x.json", config.pubkey, ""}},
      {"http on loopback", {"http://127.0.0.1:1/x.json", "/tmp/ca.crt", "TEST-KEY"}, configured},
      {"a public host", {"https://updates.example.com/x.json", "/tmp/ca.crt", "TEST-KEY"}, configured},
      {"a name that only starts like loopback",
       {"https://127.0.0.1.example.com/x.json", "/tmp/ca.crt", "TEST-KEY"},
       configured},
      {"credentials in the address", {"https://u:p@127.0.0.1/x.json", "/tmp/ca.crt", "TEST-KEY"}, configured},
      {"not an address", {"127.0.0.1", "/tmp/ca.crt", "TEST-KEY"}, configured},
      {"key and authority without an endpoint", {std::nullopt, "/tmp/ca.crt", "TEST-KEY"}, configured},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(updater_source(config, c.settings), c.expected);
  }
  // With no configuration and no settings, all three fields of the source come out empty.
  EXPECT_EQ(updater_source(UpdaterConfig{}, {}), (UpdaterSource{"", "", ""}));
}

TEST(UpdaterSource, EmptyVariablesCountAsUnset) {
  // The endpoint is set, the CA variable is set to an empty string and the key variable is
  // removed. The empty one must read back as unset, exactly like the removed one.
  ASSERT_EQ(::setenv(kTestUpdateEndpointVariable, "https://127.0.0.1:9/updater/latest.json", 1), 0);
  ASSERT_EQ(::setenv(kTestUpdateCaFileVariable, "", 1), 0);
  ASSERT_EQ(::unsetenv(kTestUpdatePubkeyVariable), 0);
  const UpdaterTestSettings read = updater_test_settings_from_environment();
  EXPECT_EQ(read.endpoint, "https://127.0.0.1:9/updater/latest.json");
  EXPECT_EQ(read.ca_file, std::nullopt);
  EXPECT_EQ(read.pubkey, std::nullopt);
  ::unsetenv(kTestUpdateEndpointVariable);
  ::unsetenv(kTestUpdateCaFileVariable);
}

// One call's answer and the thread it came from.
struct Answered {
  CommandAnswer answer;
  // Compared with the test thread's id to tell an answer given at once from one given by a worker.
  std::thread::id thread;
};

class UpdaterServiceTest : public ::testing::Test {
 protected:
  // These are made once per suite, before any fixture is built. The server_ member's initializer
  // reads authority_, so it must already exist when each test object is constructed.
  static void SetUpTestSuite() {
    authority_ = std::make_unique<test::TestCertificateAuthority>();
    publisher_ = std::make_unique<test::MinisignKeyPair>();
  }
  static void TearDownTestSuite() {
    authority_.reset();
    publisher_.reset();
  }

  void SetUp() override {
    test::write_file(executable_, kOldProgram);
    // The old program gets execute permission, like an installed program, before the updater may
    // replace it.
    ASSERT_EQ(::chmod(executable_.c_str(), 0755), 0);
    UpdaterOptions options;
    options.endpoint = server_.base_url() + std::string(kManifestPath);
    options.pubkey = publisher_->public_key_base64();
    options.current_version = *parse_semver("0.6.3");
    options.platform_key = std::string(kPlatformLinuxX86_64);
    // A 10-second timeout, and trust in the test authority's CA file so that requests to the local
    // HTTPS server can succeed.
    options.http = std::make_shared<net::CurlHttpClient>(10s, authority_->ca_file());
    // The updater learns its executable's location from this callback, which always names the
    // scratch copy.
    options.executable_path = [path = executable_]() -> std::variant<fs::path, std::string> { return path; };
    add_updater_commands(commands_, std::make_shared<Updater>(std::move(options)), jobs_);

    std::string signature_json;
    // Signs the new program's bytes in prehashed mode with a trusted comment naming the version,
    // platform and file. The signature is then base64-encoded and written as a JSON string.
    json::append_string(signature_json,
                        test::base64(publisher_->sign(kNewProgram, test::MinisignMode::prehashed,
                                                      "meterbloom 0.6.4 linux-x86_64 file:meterbloom")));
    // The manifest offers version 0.6.4 with one linux-x86_64 entry holding the package address
    // and that signature.
    const std::string manifest = R"({"version":"0.6.4","platforms":{"linux-x86_64":{"url":")" +
                                 server_.base_url() + std::string(kPackagePath) + R"(","signature":)" +
                                 signature_json + "}}}";
    server_.on_get(std::string(kManifestPath), [manifest](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest, "application/json");
    });
    // By default the package address serves exactly the signed bytes.
    serve_package(std::string(kNewProgram));
  }

  // The tamper-then-retry test depends on a later call for the same path taking effect.
  void serve_package(std::string bytes) {
    server_.on_get(std::string(kPackagePath),
                   [bytes = std::move(bytes)](const httplib::Request&, httplib::Response& res) {
                     res.set_content(bytes, "application/octet-stream");
                   });
  }

  // Calls the command as the router does, and waits for its one answer.
  Answered call(std::string_view command, std::string_view args_json) {
    // The promise is shared with the callback, so it lives as long as the command holds the
    // callback, even after call returns.
    auto answered = std::make_shared<std::promise<Answered>>();
    auto future = answered->get_future();
    commands_.at(std::string(command))(app_, args_json, [answered](CommandAnswer answer) {
      answered->set_value({std::move(answer), std::this_thread::get_id()});
    });
    // After 30 seconds without an answer the test fails and gets an error with an empty thread id
    // instead of hanging.
    if (future.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << command << " never answered";
      return {CommandError{"no answer"}, {}};
    }
    return future.get();
  }

  // The result of a call that must succeed, answered by a worker.
  std::string result_of(std::string_view command, std::string_view args_json) {
    const Answered answered = call(command, args_json);
    // A command that reaches the network must answer from a worker, never on the caller's thread.
    EXPECT_NE(answered.thread, std::this_thread::get_id()) << command << " ran on the caller's thread";
    if (const auto* error = std::get_if<CommandError>(&answered.answer)) {
      ADD_FAILURE() << command << ": " << error->message;
      return "";
    }
    return std::get<CommandResult>(answered.answer).json;
  }

  std::string error_of(std::string_view command, std::string_view args_json) {
    const Answered answered = call(command, args_json);
    if (const auto* result = std::get_if<CommandResult>(&answered.answer)) {
      ADD_FAILURE() << command << " succeeded: " << result->json;
      return "";
    }
    return std::get<CommandError>(answered.answer).message;
  }

  static inline std::unique_ptr<test::TestCertificateAuthority> authority_;
  static inline std::unique_ptr<test::MinisignKeyPair> publisher_;

  // Built from the authority made in SetUpTestSuite, so the server's certificate chains to the CA
  // file the client trusts.
  test::TestHttpServer server_{authority_->server_files()};
  test::ScratchFolder scratch_;
  const fs::path executable_ = scratch_ / "meterbloom";
  test::FakeApp app_;
  // Two worker threads run the commands' jobs.
  WorkerPool jobs_{2};
  ServiceCommands commands_;
};

TEST_F(UpdaterServiceTest, TheFourCommandsAreServed) {
  EXPECT_EQ(commands_.size(), 4u);
  for (const std::string_view command : {kUpdaterCheckCommand, kUpdaterDownloadCommand,
                                         kUpdaterInstallCommand, kUpdaterDownloadAndInstallCommand}) {
    EXPECT_TRUE(commands_.contains(command)) << command;
  }
}

TEST_F(UpdaterServiceTest, CheckThenDownloadAndInstallReplaceTheExecutableOnlyWithTheSignedPackage) {
  const std::string handle = result_of(kUpdaterCheckCommand, "{}");
  // The check returns the handle that later calls pass back as their update argument. Its id is 1
  // and its notes are empty.
  EXPECT_EQ(handle, R"({"id":"1","version":"0.6.4","current_version":"0.6.3","notes":"","pub_date":null})");

  // The same address now sends other bytes than the ones signed: refused, nothing changes.
  std::string tampered(kNewProgram);
  // Changing the last byte makes the served package differ from the bytes the signature covers.
  tampered.back() = '!';
  serve_package(tampered);
  const std::string args = R"({"update":)" + handle + "}";
  // The download and install is refused with the mismatch text, and the executable keeps its old
  // bytes.
  EXPECT_EQ(error_of(kUpdaterDownloadAndInstallCommand, args), kPackageMismatchText);
  EXPECT_EQ(test::file_bytes(executable_), kOldProgram);

  // The page's retry with the same handle, once the signed bytes are served.
  serve_package(std::string(kNewProgram));
  // The same handle works again once the signed bytes are served, and the install answers JSON
  // null.
  EXPECT_EQ(result_of(kUpdaterDownloadAndInstallCommand, args), "null");
  EXPECT_EQ(test::file_bytes(executable_), kNewProgram);
}

TEST_F(UpdaterServiceTest, DownloadAndInstallAreAlsoServedAsTwoCalls) {
  const std::string args = R"({"update":)" + result_of(kUpdaterCheckCommand, "{}") + "}";
  // Installing before downloading is refused. A download alone leaves the executable as it was,
  // and only the following install replaces it.
  EXPECT_EQ(error_of(kUpdaterInstallCommand, args), kNotDownloadedText);
  EXPECT_EQ(result_of(kUpdaterDownloadCommand, args), "null");
  EXPECT_EQ(test::file_bytes(executable_), kOldProgram);
  EXPECT_EQ(result_of(kUpdaterInstallCommand, args), "null");
  EXPECT_EQ(test::file_bytes(executable_), kNewProgram);
}

// Each command that takes a handle rejects a missing or non-object update argument on the caller's
// thread. No request reaches the server and the file is unchanged.
TEST_F(UpdaterServiceTest, ArgumentsWithoutAHandleAreAnsweredAtOnceWithoutTouchingTheNetwork) {
  struct Case {
    std::string_view args;
    std::string reason;
  };
  const auto missing = [](std::string_view name) { return missing_key_reason(name, kUpdateArgument); };
  for (const std::string_view command :
       {kUpdaterDownloadCommand, kUpdaterInstallCommand, kUpdaterDownloadAndInstallCommand}) {
    // The argument name used in the error text is the part of the command name after its '|'.
    const std::string_view name = command.substr(command.find('|') + 1);
    const Case cases[] = {
        {"{}", missing(name)},
        {R"({"update":null})", invalid_type_reason("null", kExpectObject)},
        {R"({"update":"1"})", invalid_type_reason("string", kExpectObject)},
        {R"({"update":["1"]})", invalid_type_reason("array", kExpectObject)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + std::string(c.args));
      const Answered answered = call(command, c.args);
      EXPECT_EQ(answered.thread, std::this_thread::get_id());
      ASSERT_TRUE(std::holds_alternative<CommandError>(answered.answer));
      EXPECT_EQ(std::get<CommandError>(answered.answer).message,
                invalid_args_text(kUpdateArgument, name, c.reason));
    }
  }
  // No request of any kind reached the test server.
  EXPECT_TRUE(server_.received().empty());
  EXPECT_EQ(test::file_bytes(executable_), kOldProgram);
}

TEST(UpdaterService, ACallThatCannotGetAWorkerFailsWithoutAnswering) {
  // The router answers a handler's escaped failure; the handler must not have answered first.
  WorkerPool jobs(1, [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  // Only an HTTP client is set; the commands never get as far as using it.
  UpdaterOptions options;
  options.http = std::make_shared<net::CurlHttpClient>();
  ServiceCommands commands;
  add_updater_commands(commands, std::make_shared<Updater>(std::move(options)), jobs);
  test::FakeApp app;
  for (const auto& [command, args] :
       {std::pair{kUpdaterCheckCommand, "{}"},
        std::pair{kUpdaterDownloadAndInstallCommand, R"({"update":{"id":"1"}})"}}) {
    SCOPED_TRACE(command);
    bool answered = false;
    // The failure must escape the handler as an exception, and the answer callback must not have
    // run.
    EXPECT_ANY_THROW(commands.at(std::string(command))(app, args, [&](CommandAnswer) { answered = true; }));
    EXPECT_FALSE(answered);
  }
}

}  // namespace
}  // namespace mb::platform
