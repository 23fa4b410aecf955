/*
 * Tests the rules that place, show, hide and guard the main popup window, driven through a fake
 * app that records each window call as text. FakeClock hands out a clock function that reads a
 * time the test moves by hand. Two instants in the app's state registry link the handlers. A
 * launch reveal stamps LaunchReveal, and the next focus loss consumes it. A hide on focus loss
 * stamps LastHide, which briefly blocks tray clicks.
 */
#include "app/window_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/fake_app.h"

namespace mb {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// A monotonic clock the test moves by hand.
struct FakeClock {
  MonotonicInstant now = MonotonicInstant{} + 1000s;
  MonotonicClock fn() {
    // The lambda captures this, so the FakeClock must outlive every call of the function it
    // returns.
    return [this] { return now; };
  }
};

TEST(WindowRulesTest, DockPositionPlacesTheWindowAtTheBottomRight) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* name;
    MonitorInfo monitor;
    PhysicalSize window;
    WindowPosition expected;
  };
  // The expected positions are the monitor size minus the window size minus a margin of 12 by 56
  // times the scale, truncated and floored at 0. At scale 1.0 that is 1920-420-12 = 1488 and
  // 1080-600-56 = 424. At 1.25 the margins 15 and 70 give 1485 and 410. A negative scale makes the
  // margins negative.
  const Case cases[] = {
      {"1080p at 1.0", {1920, 1080, 1.0}, {420, 600}, {1488, 424}},
      {"1080p at 1.5: margins 18 and 84", {1920, 1080, 1.5}, {630, 900}, {1272, 96}},
      {"1.25 truncates the margins to 15 and 70", {1920, 1080, 1.25}, {420, 600}, {1485, 410}},
      {"a monitor smaller than the window", {400, 500, 1.0}, {420, 600}, {0, 0}},
      {"exactly filled is 0", {432, 656, 1.0}, {420, 600}, {0, 0}},
      {"NaN scale gives no margin", {1920, 1080, std::nan("")}, {420, 600}, {1500, 480}},
      {"a huge scale clamps the margin and stays at 0", {1920, 1080, 1e300}, {420, 600}, {0, 0}},
      {"a negative scale widens the gap", {1920, 1080, -1.0}, {420, 600}, {1512, 536}},
      {"sizes at the limit wrap instead of overflowing", {kMax, kMax, 1.0}, {kMax, kMax}, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dock_position(c.monitor, c.window), c.expected);
  }
}

TEST(WindowRulesTest, RevealMovesShowsAndFocusesWithTheQueriesItHas) {
  struct Case {
    const char* name;
    std::optional<MonitorInfo> current;
    std::optional<MonitorInfo> primary;
    std::optional<PhysicalSize> outer;
    Calls expected;
  };
  // The current monitor wins over the primary one. A missing outer size falls back to 420 by 600,
  // unscaled: at scale 1.5 that gives 1920-420-18 = 1482. With neither monitor there is no move.
  const Case cases[] = {
      {"current monitor",
       MonitorInfo{1920, 1080, 1.0},
       MonitorInfo{800, 600, 1.0},
       PhysicalSize{420, 600},
       {"move 1488,424", "show", "focus"}},
      {"primary when there is no current",
       std::nullopt,
       MonitorInfo{1920, 1080, 1.5},
       PhysicalSize{630, 900},
       {"move 1272,96", "show", "focus"}},
      {"fallback size 420 by 600 unscaled",
       MonitorInfo{1920, 1080, 1.5},
       std::nullopt,
       std::nullopt,
       {"move 1482,396", "show", "focus"}},
      {"no monitor: shown where it is",
       std::nullopt,
       std::nullopt,
       PhysicalSize{420, 600},
       {"show", "focus"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeApp app;
    app.fake_window().set_geometry(c.current, c.primary, c.outer);
    reveal_main_window(app);
    EXPECT_EQ(app.fake_window().calls(), c.expected);
  }
}

TEST(WindowRulesTest, FailuresOfWindowOperationsDoNotStopTheSteps) {
  test::FakeApp app;
  app.fake_window().set_geometry(MonitorInfo{1920, 1080, 1.0}, std::nullopt, PhysicalSize{420, 600});
  // From here every window call fails, yet all three are still made, in order.
  app.fake_window().fail_with("gone");
  reveal_main_window(app);
  EXPECT_EQ(app.fake_window().calls(), (Calls{"move 1488,424", "show", "focus"}));

  FakeClock clock;
  handle_window_event(app, app.fake_window(), WindowEventKind::kFocusLost, clock.fn());
  EXPECT_EQ(app.states().get<LastHide>()->get(), clock.now) << "a failed hide still records the hide";
}

TEST(WindowRulesTest, WithoutAWindowNothingHappens) {
  test::FakeApp app;
  app.remove_window();
  FakeClock clock;
  reveal_on_launch(app, clock.fn());
  handle_tray_icon_event(app, TrayIconEventKind::kLeftClick, clock.fn());
  handle_tray_menu_event(app, kOpenMenuId);
  // With the window removed, the launch reveal, the left click and the Open item all record no
  // call.
  EXPECT_TRUE(app.fake_window().calls().empty());
}

TEST(WindowRulesTest, TheFirstFocusLossWithinTwoWholeSecondsOfALaunchRevealIsForgivenOnce) {
  struct Case {
    std::chrono::milliseconds after;
    bool hidden;
  };
  // The grace counts whole seconds: 2999 ms is two whole seconds and is forgiven, while 3000 ms is
  // three and hides.
  const Case cases[] = {{0ms, false}, {2900ms, false}, {2999ms, false}, {3000ms, true}, {60000ms, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after.count());
    test::FakeApp app;
    FakeClock clock;
    reveal_on_launch(app, clock.fn());
    // reveal_on_launch stamps LaunchReveal with the clock's current reading.
    EXPECT_EQ(app.states().get<LaunchReveal>()->get(), clock.now);
    clock.now += c.after;
    handle_window_event(app, app.fake_window(), WindowEventKind::kFocusLost, clock.fn());
    const Calls expected = c.hidden ? Calls{"show", "focus", "hide"} : Calls{"show", "focus"};
    EXPECT_EQ(app.fake_window().calls(), expected);
    EXPECT_FALSE(app.states().get<LaunchReveal>()->get()) << "the focus loss takes the launch reveal";
    // The next focus loss hides at once, whatever happened to the first.
    handle_window_event(app, app.fake_window(), WindowEventKind::kFocusLost, clock.fn());
    EXPECT_EQ(app.fake_window().calls().back(), "hide");
    EXPECT_EQ(app.states().get<LastHide>()->get(), clock.now);
  }
}

TEST(WindowRulesTest, RevealsFromTheTrayOrMenuHaveNoGrace) {
  test::FakeApp app;
  FakeClock clock;
  handle_tray_menu_event(app, kOpenMenuId);
  handle_window_event(app, app.fake_window(), WindowEventKind::kFocusLost, clock.fn());
  // A reveal from the menu leaves LaunchReveal empty, so the first focus loss hides at once.
  EXPECT_EQ(app.fake_window().calls(), (Calls{"show", "focus", "hide"}));
  EXPECT_FALSE(app.states().get<LaunchReveal>()->get());
}

TEST(WindowRulesTest, CloseRequestCancelsAndHidesWithoutRecordingAHide) {
  test::FakeApp app;
  FakeClock clock;
  handle_window_event(app, app.fake_window(), WindowEventKind::kCloseRequested, clock.fn());
  EXPECT_EQ(app.fake_window().calls(), (Calls{"cancel_close", "hide"}));
  EXPECT_FALSE(app.states().get<LastHide>()->get());
  // So an immediate click on the icon shows the popup again.
  handle_tray_icon_event(app, TrayIconEventKind::kLeftClick, clock.fn());
  EXPECT_EQ(app.fake_window().calls().back(), "focus");
  // Other events change nothing.
  handle_window_event(app, app.fake_window(), WindowEventKind::kOther, clock.fn());
  // The calls are cancel_close, hide, show and focus, and the kOther event leaves the count at 4.
  EXPECT_EQ(app.fake_window().calls().size(), 4u);
}

TEST(WindowRulesTest, TrayClicksWithin300MillisecondsOfAHideByFocusLossAreIgnored) {
  struct Case {
    std::chrono::microseconds after_hide;
    bool revealed;
  };
  // The cutoff is strict: a click 299,999 microseconds after the hide is dropped, and one at
  // 300,000 reveals.
  const Case cases[] = {{0us, false}, {299999us, false}, {300000us, true}, {5000000us, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after_hide.count());
    test::FakeApp app;
    FakeClock clock;
    handle_window_event(app, app.fake_window(), WindowEventKind::kFocusLost, clock.fn());
    clock.now += c.after_hide;
    handle_tray_icon_event(app, TrayIconEventKind::kLeftClick, clock.fn());
    // One call is only the hide. Three calls are the hide, then show and focus, with no move
    // because this fake has no monitor set.
    EXPECT_EQ(app.fake_window().calls().size(), c.revealed ? 3u : 1u);
    // "Open" reveals whatever the guard says, and touches neither state.
    handle_tray_menu_event(app, kOpenMenuId);
    EXPECT_EQ(app.fake_window().calls().back(), "focus");
    EXPECT_FALSE(app.states().get<LaunchReveal>()->get());
  }
}

TEST(WindowRulesTest, OnlyLeftClicksRevealAndOnlyExactMenuIdsAct) {
  test::FakeApp app;
  FakeClock clock;
  handle_tray_icon_event(app, TrayIconEventKind::kOther, clock.fn());
  handle_tray_menu_event(app, "Open");
  handle_tray_menu_event(app, "quit ");
  // Another icon event, and ids that differ from the constants by case or by a trailing space, do
  // nothing.
  EXPECT_TRUE(app.fake_window().calls().empty());
  EXPECT_TRUE(app.exit_codes().empty());
  handle_tray_menu_event(app, kQuitMenuId);
  // The quit item asks the app to exit once, with code 0.
  EXPECT_EQ(app.exit_codes(), std::vector<int>{0});
}

TEST(WindowRulesTest, AutostartedMatchesOnlyTheWholeArgument) {
  struct Case {
    std::vector<std::string> args;
    bool expected;
  };
  // Only an argument exactly equal to --autostarted counts, and it can be in any position, the
  // first included.
  const Case cases[] = {
      {{"/usr/bin/meterbloom"}, false},
      {{"/usr/bin/meterbloom", "--autostarted"}, true},
      {{"/usr/bin/meterbloom", "x", "--autostarted", "y"}, true},
      {{"--autostarted"}, true},
      {{"/usr/bin/meterbloom", "--Autostarted"}, false},
      {{"/usr/bin/meterbloom", "-autostarted"}, false},
      {{"/usr/bin/meterbloom", "--autostarted=1"}, false},
      {{"/usr/bin/meterbloom", " --autostarted"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(has_autostarted_arg(c.args), c.expected);
  }
}

}  // namespace
}  // namespace mb
