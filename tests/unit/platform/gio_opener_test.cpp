// The opener with a default program of the test's own: a desktop entry in a private XDG data folder,
// made the default for JSON files by a private mimeapps.list, whose program records what it was given.
#include "platform/linux/gio_opener.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/autostart_entry.h"
#include "store/data_files.h"
#include "support/child_process.h"
#include "support/private_session_bus.h"
#include "support/scratch_folder.h"

namespace mb {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHandlerId = "meterbloom-test-recorder.desktop";
// The same recorder as the program for https addresses, which it takes as URIs.
constexpr const char* kUrlHandlerId = "meterbloom-test-url-recorder.desktop";

// GIO reads the XDG folders once per process, so they are set before any test runs.
class DesktopSession : public ::testing::Environment {
 public:
  void SetUp() override {
    scratch_ = std::make_unique<test::ScratchFolder>();
    const fs::path data = *scratch_ / "data";
    const fs::path config = *scratch_ / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    fs::create_directories(*scratch_ / "config-dirs");

    const fs::path recorder = *scratch_ / "record-argument";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record_file().string() << ".part'\nmv '"
                            << record_file().string() << ".part' '" << record_file().string() << "'\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(data / "applications" / kHandlerId)
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec="
        << escape_desktop_value(quoted_exec_argument(recorder.string()))
        << " %f\nMimeType=application/json;\n";
    std::ofstream(data / "applications" / kUrlHandlerId)
        << "[Desktop Entry]\nType=Application\nName=URL recorder\nExec="
        << escape_desktop_value(quoted_exec_argument(recorder.string()))
        << " %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\napplication/json=" << kHandlerId
                                            << "\nx-scheme-handler/https=" << kUrlHandlerId << "\n";

    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    // The shared MIME database of the system tells a JSON file by its name. Only it is shared: the
    // system's programs (and their mimeinfo.cache, once desktop-file-utils builds one) stay out of
    // sight, so no program of the machine claims a type this desktop leaves unhandled.
    const fs::path data_dirs = *scratch_ / "data-dirs";
    fs::create_directories(data_dirs);
    fs::create_directory_symlink("/usr/share/mime", data_dirs / "mime");
    ::setenv("XDG_DATA_DIRS", data_dirs.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (*scratch_ / "config-dirs").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    // GIO announces launches on the session bus; a private one keeps them off the developer's.
    bus_ = std::make_unique<test::PrivateSessionBus>();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  void TearDown() override {
    if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(session, FALSE);
      g_object_unref(session);
    }
    bus_.reset();
    scratch_.reset();
  }

  static fs::path folder() { return instance->scratch_->path(); }
  static fs::path record_file() { return instance->scratch_->path() / "recorded"; }

  static DesktopSession* instance;

 private:
  std::unique_ptr<test::ScratchFolder> scratch_;
  std::unique_ptr<test::PrivateSessionBus> bus_;
};
DesktopSession* DesktopSession::instance =
    static_cast<DesktopSession*>(::testing::AddGlobalTestEnvironment(new DesktopSession));

class GioOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove(DesktopSession::record_file()); }

  // What the default program was started with; empty when it did not run within the time limit.
  static std::string recorded() {
    std::string text;
    test::eventually([&] {
      const std::optional<std::string> content = read_file(DesktopSession::record_file());
      if (content) text = *content;
      return content.has_value();
    });
    return text;
  }

  GioOpener opener_;
};

TEST_F(GioOpenerTest, StartsTheDefaultProgramForTheFilesTypeWithThePath) {
  const fs::path file = DesktopSession::folder() / "pricing_overrides.json";
  std::ofstream(file) << "{}\n";
  EXPECT_EQ(opener_.open_path(file.string()), std::nullopt);
  EXPECT_EQ(recorded(), file.string());
}

TEST_F(GioOpenerTest, APathWithBlanksAndQuotesArrivesWhole) {
  const fs::path folder = DesktopSession::folder() / "Application Data" / "it's \"here\" $HOME";
  fs::create_directories(folder);
  const fs::path file = folder / "pricing overrides.json";
  std::ofstream(file) << "{}\n";
  EXPECT_EQ(opener_.open_path(file.string()), std::nullopt);
  EXPECT_EQ(recorded(), file.string());
}

TEST_F(GioOpenerTest, FailuresAnswerGiosText) {
  const PlatformError missing = opener_.open_path((DesktopSession::folder() / "no-such-file.json").string());
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->find("no-such-file.json"), std::string::npos) << *missing;

  // A type that no program on this test desktop handles.
  const fs::path unknown = DesktopSession::folder() / "data.meterbloom-unknown";
  std::ofstream(unknown) << std::string(64, '\x01');
  const PlatformError unhandled = opener_.open_path(unknown.string());
  ASSERT_TRUE(unhandled);
  EXPECT_FALSE(unhandled->empty());

  EXPECT_TRUE(opener_.open_path(""));
  EXPECT_TRUE(opener_.open_path(std::string_view("a\0b", 3)));
  EXPECT_FALSE(fs::exists(DesktopSession::record_file())) << "nothing was started";
}

TEST_F(GioOpenerTest, AUriGoesToTheDefaultProgramForItsScheme) {
  const std::string url = "https://example.org/docs/pricing?model=a%20b#top";
  EXPECT_EQ(opener_.open_uri(url), std::nullopt);
  EXPECT_EQ(recorded(), url);
}

TEST_F(GioOpenerTest, AUriThatIsNoneOrHasNoProgramFails) {
  EXPECT_TRUE(opener_.open_uri(""));
  EXPECT_TRUE(opener_.open_uri(std::string_view("https://a\0b", 11)));
  EXPECT_TRUE(opener_.open_uri("https://bad-\xff-byte"));
  const PlatformError unhandled = opener_.open_uri("meterbloom-unknown-scheme:thing");
  ASSERT_TRUE(unhandled);
  EXPECT_FALSE(unhandled->empty());
  EXPECT_FALSE(fs::exists(DesktopSession::record_file())) << "nothing was started";
}

}  // namespace
}  // namespace mb
