#include "platform/linux/shell_app.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
namespace mb::platform {
namespace {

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

TEST(ShellAppTest, FindsTheWindowByItsExactLabelOnly) {
  ShellApp app;
  EXPECT_EQ(app.window("main"), nullptr);
  const auto window = std::make_shared<NoWindow>();
  app.add_window("main", window);
  EXPECT_EQ(app.window("main"), window);
  for (const auto* label : {"Main", "main ", "", "other"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(app.window(label), nullptr);
  }
}

TEST(ShellAppTest, ServicesTheShellDoesNotHaveYetAnswerThatTheyAreNotAvailable) {
  ShellApp app;
  EXPECT_EQ(app.notifier().notify("Budget", "90 %"), "not available yet");
  EXPECT_EQ(app.opener().open_path("/tmp/pricing_overrides.json"), "not available yet");
  EXPECT_EQ(app.tray_icon("main"), nullptr);
}

TEST(ShellAppDeathTest, ExitEndsTheProcessWithTheCodeAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ShellApp app;
  EXPECT_EXIT(app.exit(3), testing::ExitedWithCode(3), "");
  EXPECT_EXIT(app.exit(0), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mb::platform
