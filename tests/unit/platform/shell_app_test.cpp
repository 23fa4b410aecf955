/*
 * Checks ShellApp as the rest of the program sees it. Windows and tray icons are registered under
 * an id and found only by that exact id, and a registered tray icon can be fetched and used from
 * another thread. Notifications and file opening are handed to the notifier and opener given to
 * its constructor. Exit ends the process with the given code, even while a detached thread is
 * still running.
 */
#include "platform/linux/shell_app.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "support/fake_app.h"

namespace mb::platform {
namespace {

// A window whose every call succeeds or has no value; it only gives the lookup something to
// return.
class NoWindow final : public Window {
 public:
  PlatformError show() override { return std::nullopt; }
  PlatformError hide() override { return std::nullopt; }
  PlatformError set_focus() override { return std::nullopt; }
  std::optional<MonitorInfo> current_monitor() override { return std::nullopt; }
  std::optional<MonitorInfo> primary_monitor() override { return std::nullopt; }
  std::optional<PhysicalSize> outer_size() override { return std::nullopt; }
  PlatformError set_position(std::int32_t, std::int32_t) override { return std::nullopt; }
  PlatformError cancel_close() override { return std::nullopt; }
};

class ShellAppTest : public testing::Test {
 protected:
  test::FakeNotifier notifier_;
  test::FakeOpener opener_;
  ShellApp app_{notifier_, opener_};
};

TEST_F(ShellAppTest, FindsTheWindowAndTheTrayIconByTheirExactIdsOnly) {
  EXPECT_EQ(app_.window("main"), nullptr);
  EXPECT_EQ(app_.tray_icon("main"), nullptr);
  const auto window = std::make_shared<NoWindow>();
  const auto tray = std::make_shared<test::FakeTray>();
  app_.add_window("main", window);
  app_.add_tray_icon("main", tray);
  EXPECT_EQ(app_.window("main"), window);
  EXPECT_EQ(app_.tray_icon("main"), tray);
  // Near misses of "main": a different case, a trailing space, the empty id and an unrelated id
  // all find nothing.
  for (const auto* id : {"Main", "main ", "", "other"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(app_.window(id), nullptr);
    EXPECT_EQ(app_.tray_icon(id), nullptr);
  }
}

TEST_F(ShellAppTest, TheTrayIconIsFoundFromAnotherThreadOnceBuilt) {
  const auto tray = std::make_shared<test::FakeTray>();
  app_.add_tray_icon("main", tray);
  std::shared_ptr<TrayTooltip> found;
  // The lookup runs on a second thread, which is joined before found is read.
  std::thread tick([&] { found = app_.tray_icon("main"); });
  tick.join();
  ASSERT_EQ(found, tray);
  EXPECT_EQ(found->set_tooltip("Meterbloom \u2014 $0.00 today"), std::nullopt);
  EXPECT_EQ(tray->tooltips(), std::vector<std::string>{"Meterbloom \u2014 $0.00 today"});
}

TEST_F(ShellAppTest, NotificationsAndOpeningGoToTheServicesItWasGiven) {
  EXPECT_EQ(app_.notifier().notify("Budget exceeded", "$251 of your $200 monthly budget used (126%)."),
            std::nullopt);
  EXPECT_EQ(app_.opener().open_path("/tmp/pricing_overrides.json"), std::nullopt);
  EXPECT_EQ(notifier_.shown(), (std::vector<test::FakeNotifier::Shown>{
                                   {"Budget exceeded", "$251 of your $200 monthly budget used (126%)."}}));
  EXPECT_EQ(opener_.opened(), std::vector<std::string>{"/tmp/pricing_overrides.json"});
}

TEST(ShellAppDeathTest, ExitEndsTheProcessWithTheCodeAtOnceWhileAnotherThreadWorks) {
  // The threadsafe style re-runs the test program for each death statement, which suits a
  // statement that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::FakeNotifier notifier;
  test::FakeOpener opener;
  ShellApp app(notifier, opener);
  EXPECT_EXIT(app.exit(3), testing::ExitedWithCode(3), "");
  // A detached thread that sleeps forever must not keep exit(0) from ending the process with code
  // 0.
  EXPECT_EXIT(
      {
        // A detached worker that never ends is not waited for.
        std::thread([] {
          for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }).detach();
        app.exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mb::platform
