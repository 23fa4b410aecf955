/*
 * Checks read_release_manifest, which parses a JSON release manifest for one platform key and
 * returns either a ReleaseManifest or an error text in a variant, along with is_rfc3339_date_time
 * and running_platform_key. Good cases cover both layouts, a per-platform entry under "platforms"
 * or a top-level url and signature, and the fallback rules between fields. Bad cases pin each
 * error text, most built from kManifestMalformedPrefix with the JSON parser's own message in
 * parentheses for invalid input. Further tests cover a ten-megabyte manifest, the date-time
 * grammar and the platform key of this build.
 */
#include "update/update_manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace mb {
namespace {

// The url every good case expects for linux-x86_64, whichever layout carries it.
constexpr std::string_view kUrl = "https://releases.example/meterbloom-0.6.4";

struct GoodCase {
  std::string_view name;
  std::string json;
  std::string_view version;  // as to_string writes it
  std::string_view notes;
  // nullopt where the manifest leaves pub_date out or sets it to null.
  std::optional<std::string_view> pub_date;
  std::string_view url;
  std::string_view signature;
};

TEST(UpdateManifestTest, BothLayoutsAreReadForThePlatformAskedFor) {
  // Rules shown here: the platforms entry for the key beats the top-level url and signature, and a
  // null platforms falls back to them; name stands in for a missing version and may carry one
  // leading v; a repeated key keeps its last value; unknown keys are skipped even when they hold
  // numbers beyond double or integer range; JSON escapes, a surrogate pair included, come out as
  // UTF-8 bytes; null notes read as empty.
  const GoodCase cases[] = {
      {"platforms",
       R"({"version":"0.6.4","notes":"Fixes","pub_date":"2025-05-01T12:00:00Z",
           "platforms":{"linux-aarch64":{"url":"https://releases.example/arm","signature":"A"},
                        "linux-x86_64":{"url":"https://releases.example/meterbloom-0.6.4","signature":"U0lH"}}})",
       "0.6.4", "Fixes", "2025-05-01T12:00:00Z", kUrl, "U0lH"},
      {"top-level url and signature",
       R"({"version":"0.6.4","url":"https://releases.example/meterbloom-0.6.4","signature":"U0lH"})", "0.6.4",
       "", std::nullopt, kUrl, "U0lH"},
      {"name for a missing version, with a v",
       R"({"name":"v0.7.0-beta.2","url":"https://releases.example/meterbloom-0.6.4","signature":"S"})",
       "0.7.0-beta.2", "", std::nullopt, kUrl, "S"},
      {"version wins over name",
       R"({"name":"9.9.9","version":"0.6.4+linux.1","url":"https://releases.example/meterbloom-0.6.4","signature":"S"})",
       "0.6.4+linux.1", "", std::nullopt, kUrl, "S"},
      {"notes and pub_date null",
       R"({"version":"0.6.4","notes":null,"pub_date":null,"url":"https://releases.example/meterbloom-0.6.4","signature":"S"})",
       "0.6.4", "", std::nullopt, kUrl, "S"},
      {"platforms win over top-level",
       R"({"version":"0.6.4","url":"https://releases.example/other","signature":"T",
           "platforms":{"linux-x86_64":{"url":"https://releases.example/meterbloom-0.6.4","signature":"S"}}})",
       "0.6.4", "", std::nullopt, kUrl, "S"},
      {"platforms null reads the top level",
       R"({"version":"0.6.4","platforms":null,"url":"https://releases.example/meterbloom-0.6.4","signature":"S"})",
       "0.6.4", "", std::nullopt, kUrl, "S"},
      {"a repeated key counts with its last value",
       R"({"version":"0.6.5","version":"0.6.4","url":"https://releases.example/other",
           "url":"https://releases.example/meterbloom-0.6.4","signature":"S"})",
       "0.6.4", "", std::nullopt, kUrl, "S"},
      {"unknown keys ignored, whatever they hold",
       R"({"version":"0.6.4","extra":[1e400,{"deep":[-99999999999999999999999]}],"url":"https://releases.example/meterbloom-0.6.4","signature":"S"})",
       "0.6.4", "", std::nullopt, kUrl, "S"},
      {"escapes and other scripts in notes",
       R"({"version":"0.6.4","notes":"line\n\u00e9 \ud83d\ude80","url":"https://releases.example/meterbloom-0.6.4","signature":"S"})",
       "0.6.4", "line\n\xC3\xA9 \xF0\x9F\x9A\x80", std::nullopt, kUrl, "S"},
      {"offset date with fraction",
       R"({"version":"0.6.4","pub_date":"2024-02-29t23:59:60.123-05:30","url":"https://releases.example/meterbloom-0.6.4","signature":"S"})",
       "0.6.4", "", "2024-02-29t23:59:60.123-05:30", kUrl, "S"},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read_release_manifest(c.json, kPlatformLinuxX86_64);
    // A string alternative is the error text; printing it makes a wrong rejection readable instead
    // of a bare variant mismatch.
    if (const auto* error = std::get_if<std::string>(&result)) {
      ADD_FAILURE() << *error;
      continue;
    }
    const ReleaseManifest& m = std::get<ReleaseManifest>(result);
    EXPECT_EQ(to_string(m.version), c.version);
    EXPECT_EQ(m.notes, c.notes);
    // The case's string_view becomes an owned optional string so both sides compare as the same
    // type.
    EXPECT_EQ(m.pub_date, c.pub_date ? std::optional<std::string>(*c.pub_date) : std::nullopt);
    EXPECT_EQ(m.url, c.url);
    EXPECT_EQ(m.signature, c.signature);
  }
  // The other architecture's entry for its own key.
  const auto arm = read_release_manifest(cases[0].json, kPlatformLinuxAarch64);
  ASSERT_TRUE(std::holds_alternative<ReleaseManifest>(arm));
  EXPECT_EQ(std::get<ReleaseManifest>(arm).url, "https://releases.example/arm");
}

// Most rejections share kManifestMalformedPrefix and differ only in the reason after it.
std::string malformed(std::string_view reason) {
  return std::string(kManifestMalformedPrefix) + std::string(reason);
}

std::string nested(std::size_t depth) {
  // Builds a manifest that is valid apart from depth levels of nested arrays under the unknown key
  // "x", so only a nesting limit can reject it.
  return R"({"version":"0.6.4","url":"https://a.example/p","signature":"S","x":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

struct BadCase {
  std::string_view name;
  std::string json;
  std::string error;
};

TEST(UpdateManifestTest, AnythingElseAnswersAClearErrorText) {
  // Closes a manifest with a valid url and signature, so each case fails only on the fields it
  // puts before this tail.
  const std::string tail = R"(,"url":"https://a.example/p","signature":"S"})";
  // Worth noting: a null version is not replaced by name, an empty signature is refused, any
  // scheme but https and a bare path give kPackageUrlNotHttpsText, a platforms object without this
  // key gives kManifestNoPlatformPrefix, and 5000 nested arrays exceed the parser's depth limit.
  const BadCase cases[] = {
      {"empty", "", malformed("not valid JSON (Empty: no JSON found)")},
      {"not an object", R"(["0.6.4"])", malformed("not a JSON object")},
      {"no version, no name", R"({"notes":"x")" + tail, malformed(R"("version" is missing)")},
      {"version a number", R"({"version":64)" + tail, malformed(R"("version" is not a text)")},
      {"version null", R"({"version":null,"name":"0.6.4")" + tail, malformed(R"("version" is not a text)")},
      {"name an object", R"({"name":{})" + tail, malformed(R"("name" is not a text)")},
      {"version of two parts", R"({"version":"0.7")" + tail,
       malformed(R"("version" is not a semantic version)")},
      {"version beyond 64 bits", R"({"version":"99999999999999999999.0.0")" + tail,
       malformed(R"("version" is not a semantic version)")},
      {"version a huge number", R"({"version":1e400)" + tail,
       malformed(R"("version" is not a semantic version)")},
      {"two v", R"({"version":"vv0.6.4")" + tail, malformed(R"("version" is not a semantic version)")},
      {"notes a number", R"({"version":"0.6.4","notes":1)" + tail, malformed(R"("notes" is not a text)")},
      {"pub_date a number", R"({"version":"0.6.4","pub_date":20250501)" + tail,
       malformed(R"("pub_date" is not a text)")},
      {"pub_date not RFC 3339", R"({"version":"0.6.4","pub_date":"May 1, 2025")" + tail,
       malformed(R"("pub_date" is not an RFC 3339 date-time)")},
      {"pub_date a day that does not exist", R"({"version":"0.6.4","pub_date":"2025-02-29T00:00:00Z")" + tail,
       malformed(R"("pub_date" is not an RFC 3339 date-time)")},
      {"platforms an array", R"({"version":"0.6.4","platforms":[])" + tail,
       malformed(R"("platforms" is not an object)")},
      {"unknown platform only",
       R"({"version":"0.6.4","platforms":{"darwin-aarch64":{"url":"https://a.example/p","signature":"S"}}})",
       std::string(kManifestNoPlatformPrefix) + "linux-x86_64"},
      {"platform entry a text", R"({"version":"0.6.4","platforms":{"linux-x86_64":"https://a.example/p"}})",
       malformed("the entry for linux-x86_64 is not an object")},
      {"entry without url", R"({"version":"0.6.4","platforms":{"linux-x86_64":{"signature":"S"}}})",
       malformed(R"("url" is missing in the entry for linux-x86_64)")},
      {"entry with a numeric signature",
       R"({"version":"0.6.4","platforms":{"linux-x86_64":{"url":"https://a.example/p","signature":7}}})",
       malformed(R"("signature" is not a text in the entry for linux-x86_64)")},
      {"empty signature", R"({"version":"0.6.4","url":"https://a.example/p","signature":""})",
       malformed(R"("signature" is empty)")},
      {"no url at the top level", R"({"version":"0.6.4","signature":"S"})", malformed(R"("url" is missing)")},
      {"no signature at the top level", R"({"version":"0.6.4","url":"https://a.example/p"})",
       malformed(R"("signature" is missing)")},
      {"http package", R"({"version":"0.6.4","url":"http://a.example/p","signature":"S"})",
       std::string(kPackageUrlNotHttpsText)},
      {"http package in platforms",
       R"({"version":"0.6.4","platforms":{"linux-x86_64":{"url":"HTTP://a.example/p","signature":"S"}}})",
       std::string(kPackageUrlNotHttpsText)},
      {"ftp package", R"({"version":"0.6.4","url":"ftp://a.example/p","signature":"S"})",
       std::string(kPackageUrlNotHttpsText)},
      {"a path, no address", R"({"version":"0.6.4","url":"/p","signature":"S"})",
       std::string(kPackageUrlNotHttpsText)},
      {"invalid UTF-8", "{\"version\":\"0.6.4\",\"notes\":\"\xC3(\"" + tail,
       malformed("not valid JSON (The input is not valid UTF-8)")},
      {"nested too deep", nested(5000),
       malformed("not valid JSON (The JSON document was too deep (too many nested objects and arrays))")},
      {"trailing garbage", R"({"version":"0.6.4"} x)",
       malformed("not valid JSON (The JSON document has an "
                 "improper structure: missing or superfluous "
                 "commas, braces, missing keys, etc.)")},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = read_release_manifest(c.json, kPlatformLinuxX86_64);
    // On a wrong acceptance the failure shows the version that was read.
    ASSERT_TRUE(std::holds_alternative<std::string>(result))
        << "read " << to_string(std::get<ReleaseManifest>(result).version);
    EXPECT_EQ(std::get<std::string>(result), c.error);
  }
}

TEST(UpdateManifestTest, ATenMegabyteManifestIsReadWhole) {
  // Ten million note bytes show that no size limit at or below this keeps the manifest from being
  // read whole.
  const std::string notes(10'000'000, 'n');
  const std::string json =
      R"({"version":"0.6.4","notes":")" + notes + R"(","url":"https://a.example/p","signature":"S"})";
  const auto result = read_release_manifest(json, kPlatformLinuxX86_64);
  ASSERT_TRUE(std::holds_alternative<ReleaseManifest>(result));
  // Comparing sizes rather than contents keeps a failure message from printing ten million
  // characters.
  EXPECT_EQ(std::get<ReleaseManifest>(result).notes.size(), notes.size());
}

TEST(UpdateManifestTest, Rfc3339DateTimes) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // Lower-case t and z pass and a fraction needs at least one digit; a second of 60 passes but 61
  // fails; month lengths and leap years are checked; an offset must be Z or a sign with two-digit
  // hours below 24 and minutes below 60; a missing offset, a space for T, a one-digit month or a
  // trailing space fail.
  constexpr Case cases[] = {
      {"2025-05-01T12:00:00Z", true},        {"2025-05-01T12:00:00+02:00", true},
      {"2025-05-01t12:00:00.000001z", true}, {"2000-02-29T00:00:00Z", true},  // a leap year by 400
      {"2016-12-31T23:59:60Z", true},                                         // a leap second
      {"1900-02-29T00:00:00Z", false},                                        // no leap year by 100
      {"2025-04-31T00:00:00Z", false},       {"2025-13-01T00:00:00Z", false},
      {"2025-00-10T00:00:00Z", false},       {"2025-05-01T24:00:00Z", false},
      {"2025-05-01T12:60:00Z", false},       {"2025-05-01T12:00:61Z", false},
      {"2025-05-01T12:00:00", false},  // no offset
      {"2025-05-01 12:00:00Z", false},       {"2025-05-01T12:00:00.Z", false},
      {"2025-05-01T12:00:00+2:00", false},   {"2025-05-01T12:00:00+24:00", false},
      {"2025-05-01T12:00:00+02:60", false},  {"2025-05-01T12:00:00Z ", false},
      {"2025-5-01T12:00:00Z", false},        {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_rfc3339_date_time(c.text), c.valid) << c.text;
  }
}

TEST(UpdateManifestTest, ThisBuildsPlatformKey) {
#if defined(__x86_64__)
  // The expected key follows the compiler's architecture macro, so the test checks the very build
  // it runs in; any other architecture must yield linux-unknown.
  EXPECT_EQ(running_platform_key(), "linux-x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(running_platform_key(), "linux-aarch64");
#else
  EXPECT_EQ(running_platform_key(), "linux-unknown");
#endif
}

}  // namespace
}  // namespace mb
