/*
 * Tests how settings text is read and written and how the setters keep it on disk. parse_settings
 * turns JSON text into either Settings or a SettingsError. serialize_settings writes one compact
 * object with the three known keys in a fixed order. load_settings reads settings.json from the
 * data folder and falls back to defaults when the file is missing or invalid. Each setter loads,
 * changes one field, saves through the atomic writer and returns the changed Settings even when
 * nothing could be saved. The last test runs all three setters at once to show that no
 * load-modify-save loses another setter's change.
 */
#include "store/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"

namespace mb {
namespace {

namespace fs = std::filesystem;

// Empty optionals that the cases use for an unset budget and a pricing sync that never happened;
// the Settings aggregate order is budget, sync flag, last sync time.
constexpr std::optional<double> kNoBudget;
constexpr std::optional<std::int64_t> kNever;
// NaN and both infinities only reach the file as null, as the serialization cases below show.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Whitespace around the object, null for either optional key, zero or negative budgets, underflow
// to 0.0 (1e-400) and integers too big for int64 as budgets are all accepted, and
// last_pricing_sync spans the whole int64 range.
TEST(ParseSettings, ReadsValidFiles) {
  const struct {
    std::string_view text;
    Settings expected;
  } cases[] = {
      {"{}", {}},
      {" \t\r\n{} \r\n\t", {}},
      {R"({"monthly_budget":12.5,"sync_remote_pricing":true,"last_pricing_sync":1700000000})",
       {12.5, true, 1700000000}},
      {R"({"last_pricing_sync":-5,"sync_remote_pricing":false,"monthly_budget":200})", {200.0, false, -5}},
      {R"({"monthly_budget":null,"last_pricing_sync":null})", {}},
      {R"({"monthly_budget":1.5E3})", {1500.0, false, kNever}},
      {R"({"monthly_budget":-3})", {-3.0, false, kNever}},
      {R"({"monthly_budget":0})", {0.0, false, kNever}},
      {R"({"monthly_budget":1e-400})", {0.0, false, kNever}},
      {R"({"monthly_budget":18446744073709551616})", {18446744073709551616.0, false, kNever}},
      {R"({"monthly_budget":-92233720368547758080})", {-92233720368547758080.0, false, kNever}},
      {R"({"last_pricing_sync":9223372036854775807})", {kNoBudget, false, INT64_MAX}},
      {R"({"last_pricing_sync":-9223372036854775808})", {kNoBudget, false, INT64_MIN}},
      // Keys are compared after unescaping and case-sensitively.
      {R"({"monthly\u005fbudget":7,"Monthly_Budget":"x","sync_remote_pricing ":1})", {7.0, false, kNever}},
      // Keys the reader does not name hold any well-formed value and may repeat.
      {R"({"theme":{"a":[1,2,{"b":null}]},"theme":"dark","x":1e400,"y":-1E+999,"z":123456789012345678901234567890,"w":"\ud83d\ude00\u0000"})",
       {}},
      {R"({"x":{"monthly_budget":"nested"},"monthly_budget":5})", {5.0, false, kNever}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_settings(c.text);
    // On failure the parser's own message is printed, which names why the text was refused.
    ASSERT_TRUE(std::holds_alternative<Settings>(parsed)) << std::get<SettingsError>(parsed).message;
    EXPECT_EQ(std::get<Settings>(parsed), c.expected);
  }
}

// A byte-order mark, a top level that is not one object, trailing bytes (even a NUL), a malformed
// JSON token and invalid UTF-8 are all refused. A known key given twice is refused as well,
// including when the second spelling differs only by an escape, as is a known key holding the
// wrong type. A budget that overflows a double is refused, and so is a last_pricing_sync written
// with a fraction or exponent (even 1.0 or 1e3) or outside int64.
TEST(ParseSettings, RejectsInvalidFiles) {
  const std::string_view cases[] = {
      "",
      " \n ",
      "\xEF\xBB\xBF{}",
      "[]",
      "[12.5,true,1700000000]",
      "null",
      R"("settings")",
      "{",
      "{}x",
      "{}{}",
      "{},",
      std::string_view("{}\0", 3),
      R"({"a":1,})",
      R"({"a":tru})",
      R"({"a":01})",
      R"({"a":"\x"})",
      "{\"a\":\"\xff\"}",
      R"({"monthly_budget":1,"monthly_budget":1})",
      R"({"monthly_budget":null,"monthly_budget":null})",
      R"({"monthly_budget":null,"monthly\u005fbudget":5})",
      R"({"monthly_budget":"200"})",
      R"({"monthly_budget":true})",
      R"({"monthly_budget":[200]})",
      R"({"monthly_budget":1e400})",
      R"({"monthly_budget":-1e400})",
      R"({"sync_remote_pricing":null})",
      R"({"sync_remote_pricing":1})",
      R"({"sync_remote_pricing":"true"})",
      R"({"sync_remote_pricing":true,"sync_remote_pricing":true})",
      R"({"last_pricing_sync":1.5})",
      R"({"last_pricing_sync":1.0})",
      R"({"last_pricing_sync":1e3})",
      R"({"last_pricing_sync":9223372036854775808})",
      R"({"last_pricing_sync":-9223372036854775809})",
      R"({"last_pricing_sync":"1700000000"})",
      R"({"last_pricing_sync":null,"last_pricing_sync":null})",
      R"({"x":1e400,"last_pricing_sync":1e400})",
  };
  for (const auto text : cases) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(std::holds_alternative<SettingsError>(parse_settings(text)));
  }
}

// Budgets always carry a fraction part (200 becomes "200.0") but otherwise use the shortest form
// ("0.01"), and non-finite budgets are written as null.
TEST(SerializeSettings, WritesCompactRecord) {
  const struct {
    Settings settings;
    std::string_view text;
  } cases[] = {
      {{}, R"({"monthly_budget":null,"sync_remote_pricing":false,"last_pricing_sync":null})"},
      {{200.0, true, 1700000000},
       R"({"monthly_budget":200.0,"sync_remote_pricing":true,"last_pricing_sync":1700000000})"},
      {{0.01, false, -1}, R"({"monthly_budget":0.01,"sync_remote_pricing":false,"last_pricing_sync":-1})"},
      {{kNaN, false, INT64_MIN},
       R"({"monthly_budget":null,"sync_remote_pricing":false,"last_pricing_sync":-9223372036854775808})"},
      {{-kInf, false, kNever},
       R"({"monthly_budget":null,"sync_remote_pricing":false,"last_pricing_sync":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(serialize_settings(c.settings), c.text);
    const auto back = parse_settings(serialize_settings(c.settings));
    ASSERT_TRUE(std::holds_alternative<Settings>(back));
    Settings expected = c.settings;
    // A NaN or infinite budget comes back as no budget, so the round-trip expectation drops it
    // before comparing.
    if (expected.monthly_budget && !std::isfinite(*expected.monthly_budget)) expected.monthly_budget.reset();
    EXPECT_EQ(std::get<Settings>(back), expected);
  }
}

class SettingsStore : public ::testing::Test {
 protected:
  // The profile is the scratch folder itself and the data folder lies two levels below it, so the
  // tests can check whether the folders get created.
  Folders folders() const { return Folders{dir_.path(), dir_ / "config/Meterbloom"}; }
  fs::path file() const { return dir_ / "config/Meterbloom/settings.json"; }
  // write_file_atomic returns true on failure, so ASSERT_FALSE means the text was stored.
  void write(std::string_view text) const { ASSERT_FALSE(write_file_atomic(file(), text)); }
  std::optional<std::string> stored() const { return read_file(file()); }

  test::ScratchFolder dir_;
};

// Loading never creates the data folder, and an invalid file is left byte for byte as it was.
TEST_F(SettingsStore, MissingOrInvalidFileGivesDefaults) {
  EXPECT_EQ(load_settings(folders()), Settings{});
  EXPECT_FALSE(fs::exists(dir_ / "config"));
  for (const std::string_view text : {"", "\xEF\xBB\xBF{\"monthly_budget\":5}", "{\"monthly_budget\":\"5\"}",
                                      "{\"monthly_budget\":5}}", "{\"a\":\"\xc3\x28\"}"}) {
    SCOPED_TRACE(text);
    write(text);
    EXPECT_EQ(load_settings(folders()), Settings{});
    EXPECT_EQ(stored(), text);
  }
  fs::remove(file());
  // A folder at the file's path also loads as defaults.
  fs::create_directories(file());
  EXPECT_EQ(load_settings(folders()), Settings{});
}

// Each case changes the file the previous case left, and the other two fields (true, 42) must
// survive every change. Zero, -0.0, negatives and NaN all clear the budget to null; only amounts
// above zero are kept.
TEST_F(SettingsStore, SetMonthlyBudgetStoresOnlyAmountsAboveZero) {
  const struct {
    std::optional<double> amount;
    std::optional<double> stored;
    std::string_view text;
  } cases[] = {
      {0.01, 0.01, "0.01"},      {kNoBudget, kNoBudget, "null"}, {250.0, 250.0, "250.0"},
      {0.0, kNoBudget, "null"},  {-0.0, kNoBudget, "null"},      {7.0, 7.0, "7.0"},
      {-5.0, kNoBudget, "null"}, {kNaN, kNoBudget, "null"},
  };
  write(R"({"monthly_budget":1,"sync_remote_pricing":true,"last_pricing_sync":42})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Settings expected{c.stored, true, 42};
    EXPECT_EQ(set_monthly_budget(folders(), c.amount), expected);
    EXPECT_EQ(load_settings(folders()), expected);
    EXPECT_EQ(stored(), std::string(R"({"monthly_budget":)") + std::string(c.text) +
                            R"(,"sync_remote_pricing":true,"last_pricing_sync":42})");
  }
}

// The rewrite keeps only the three known keys, so "theme" is dropped and the integer 200 is
// written back as 200.0.
TEST_F(SettingsStore, SettersKeepOtherFieldsAndDropUnknownKeys) {
  // A hand-edited integer budget and a zero budget are kept as they are by the other setters.
  write(R"({"theme":"dark","monthly_budget":200})");
  EXPECT_EQ(store_sync_remote_pricing(folders(), true), (Settings{200.0, true, kNever}));
  EXPECT_EQ(stored(), R"({"monthly_budget":200.0,"sync_remote_pricing":true,"last_pricing_sync":null})");

  // Unlike set_monthly_budget, the other setters do not turn -0.0 into no budget.
  write(R"({"monthly_budget":-0.0,"sync_remote_pricing":true})");
  mark_pricing_synced(folders(), 1700000123);
  EXPECT_EQ(stored(), R"({"monthly_budget":-0.0,"sync_remote_pricing":true,"last_pricing_sync":1700000123})");
  EXPECT_EQ(store_sync_remote_pricing(folders(), false), (Settings{-0.0, false, 1700000123}));
}

// The duplicate budget key makes the whole file invalid, so even last_pricing_sync 99 is lost and
// only the one change is applied to the defaults.
TEST_F(SettingsStore, InvalidFileIsReplacedByDefaultsWithTheOneChange) {
  write(R"({"monthly_budget":5,"monthly_budget":6,"last_pricing_sync":99})");
  EXPECT_EQ(store_sync_remote_pricing(folders(), true), (Settings{kNoBudget, true, kNever}));
  EXPECT_EQ(stored(), R"({"monthly_budget":null,"sync_remote_pricing":true,"last_pricing_sync":null})");
}

TEST_F(SettingsStore, FirstSetterCreatesDataFolder) {
  const Folders nested{dir_.path(), dir_ / "a/b/Meterbloom"};
  EXPECT_EQ(set_monthly_budget(nested, 30.0), (Settings{30.0, false, kNever}));
  EXPECT_EQ(read_file(dir_ / "a/b/Meterbloom/settings.json"),
            R"({"monthly_budget":30.0,"sync_remote_pricing":false,"last_pricing_sync":null})");
}

// Without a data folder every setter still returns its change applied to defaults, but nothing is
// written anywhere.
TEST_F(SettingsStore, NoDataFolderStillAnswers) {
  const Folders none{dir_.path(), std::nullopt};
  EXPECT_EQ(settings_path(none), std::nullopt);
  EXPECT_EQ(set_monthly_budget(none, 10.0), (Settings{10.0, false, kNever}));
  EXPECT_EQ(store_sync_remote_pricing(none, true), (Settings{kNoBudget, true, kNever}));
  mark_pricing_synced(none, 5);
  EXPECT_EQ(load_settings(none), Settings{});
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(SettingsStore, FailedSaveAnswersChangeAndLeavesTemporary) {
  // A non-empty folder at the file's path makes the final rename fail after the temporary has been
  // written.
  fs::create_directories(file() / "blocker");
  EXPECT_EQ(set_monthly_budget(folders(), 12.0), (Settings{12.0, false, kNever}));
  EXPECT_EQ(read_file(dir_ / "config/Meterbloom/settings.tmp"),
            R"({"monthly_budget":12.0,"sync_remote_pricing":false,"last_pricing_sync":null})");
  EXPECT_EQ(load_settings(folders()), Settings{});

  // Once the obstacle is gone, the budget of 12 that failed to save does not come back, and a
  // successful save removes the leftover temporary.
  fs::remove_all(file());
  EXPECT_EQ(store_sync_remote_pricing(folders(), true), (Settings{kNoBudget, true, kNever}));
  EXPECT_EQ(load_settings(folders()), (Settings{kNoBudget, true, kNever}));
  EXPECT_FALSE(fs::exists(dir_ / "config/Meterbloom/settings.tmp"));
}

// Each setter's change survives the others running at the same time: no load-modify-save of one
// overwrites a change that another saved after that load. Every trial ends in a race of the three
// last changes, which all must be in the file.
TEST_F(SettingsStore, ConcurrentSettersLoseNoChange) {
  // Values are offset by trial * 100, so a state left over from an earlier trial can never match
  // the expected values.
  constexpr int kTrials = 10;
  constexpr int kRounds = 12;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      for (int i = 1; i <= kRounds; ++i) set_monthly_budget(folders(), trial * 100 + i);
    });
    threads.emplace_back([&] {
      for (int i = 1; i <= kRounds; ++i) mark_pricing_synced(folders(), trial * 100 + i);
    });
    threads.emplace_back([&] {
      for (int i = 1; i <= kRounds; ++i) store_sync_remote_pricing(folders(), (trial + i) % 2 == 1);
    });
    for (auto& t : threads) t.join();
    // The three last changes must all be present. For trial 3 that is budget 312.0, sync (3 + 12)
    // % 2 == 1, which is true, and last_pricing_sync 312.
    const Settings expected{double(trial * 100 + kRounds), (trial + kRounds) % 2 == 1, trial * 100 + kRounds};
    ASSERT_EQ(load_settings(folders()), expected);
  }
}

}  // namespace
}  // namespace mb
