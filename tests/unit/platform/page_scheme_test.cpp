#include "platform/linux/page_scheme.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/brotli_stream.h"

namespace mb::platform {
namespace {

constexpr std::string_view kPage = "<!doctype html><script type=\"module\" src=\"/assets/app.js\"></script>";
constexpr std::string_view kScript = "document.title = 'ok';";
// The hash the page's policy is expected to name; it is placed in script_hashes below.
constexpr std::string_view kScriptHash = "'sha256-c2NyaXB0IGhhc2g='";

class PageSchemeTest : public testing::Test {
 protected:
  static AppContext make_context() {
    // Function-local statics, so the compression runs once however many fixtures are built.
    static const std::vector<std::uint8_t> page = test::brotli_compress(kPage);
    static const std::vector<std::uint8_t> script = test::brotli_compress(kScript);
    // Served as /broken.css; the last test expects decompressing these bytes to fail.
    static const std::vector<std::uint8_t> broken = {0xff, 0xff, 0xff, 0xff};
    EmbeddedAssetTables tables;
    tables.files = {EmbeddedFile{"/index.html", "text/html", page},
                    EmbeddedFile{"/assets/app.js", "text/javascript", script},
                    EmbeddedFile{"/broken.css", "text/css", broken}};
    tables.script_hashes = {std::string(kScriptHash)};
    // The page is listed with no inline hashes, so its policy allows no inline script.
    tables.inline_script_hashes = {{"/index.html", {}}};
    return build_app_context(std::move(tables));
  }

  // The headers every answer carries, in order.
  std::vector<std::pair<std::string, std::string>> headers(std::string_view type,
                                                           std::string_view page) const {
    // Order matters: the tests compare whole vectors, and the policy check reads it as headers[1].
    return {{"Content-Type", std::string(type)},
            {"Content-Security-Policy", served_content_security_policy(context_, page)},
            {"X-Content-Type-Options", "nosniff"},
            {"Access-Control-Allow-Origin", "meterbloom://app"}};
  }

  // Each test gets its own context, built from the shared compressed buffers.
  const AppContext context_ = make_context();
};

TEST_F(PageSchemeTest, TheConfiguredPageHasAnAddressOfThePageOrigin) {
  EXPECT_EQ(page_uri("index.html"), "meterbloom://app/index.html");
  // A leading slash is optional; both forms give the same address.
  EXPECT_EQ(page_uri("/index.html"), "meterbloom://app/index.html");
  EXPECT_EQ(page_path_of(page_uri("index.html")), "/index.html");
  // The fragment is dropped, so a reload at "#top" maps back to the page path.
  EXPECT_EQ(page_path_of("meterbloom://app/index.html#top"), "/index.html");
}

TEST_F(PageSchemeTest, ServesEachEmbeddedFileWithItsTypeThePolicyAndNosniff) {
  const struct {
    std::string_view uri, path, type, body;
  } cases[] = {
      {"meterbloom://app/index.html", "/index.html", "text/html", kPage},
      {"meterbloom://app/assets/app.js", "/assets/app.js", "text/javascript", kScript},
      // A fragment or a query is not part of the path: a reload at "#top" must find the page.
      {"meterbloom://app/index.html#top", "/index.html", "text/html", kPage},
      {"meterbloom://app/index.html?x=1", "/index.html", "text/html", kPage},
      {"meterbloom://app/index.html?x=1#top", "/index.html", "text/html", kPage},
      {"meterbloom://app/assets/app.js#x", "/assets/app.js", "text/javascript", kScript},
      {"meterbloom://app/assets/app.js?v=2", "/assets/app.js", "text/javascript", kScript},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const PageResponse response = page_response(context_, c.uri);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
    // The policy is the one for the clean path, not for the URI with its query or fragment.
    EXPECT_EQ(response.headers, headers(c.type, c.path));
  }
  // The page's policy names the script's hash, so the one module script may run and nothing inline.
  for (const std::string_view uri : {"meterbloom://app/index.html", "meterbloom://app/index.html#top"}) {
    SCOPED_TRACE(uri);
    EXPECT_NE(page_response(context_, uri).headers[1].second.find(kScriptHash), std::string::npos);
  }
}

// Both requests must give the same body and headers; nothing from the first is used up.
TEST_F(PageSchemeTest, ServesTheSameAnswerEveryTime) {
  // The page's module script may be asked for twice.
  const PageResponse first = page_response(context_, "meterbloom://app/assets/app.js");
  const PageResponse second = page_response(context_, "meterbloom://app/assets/app.js");
  EXPECT_EQ(first.body, second.body);
  EXPECT_EQ(first.headers, second.headers);
}

// Paths are taken as written: no percent-decoding, no "..", case or slash normalising, so each of
// these misses the table.
TEST_F(PageSchemeTest, EveryOtherRequestIsNotFoundWithNothingServed) {
  const struct {
    std::string_view uri, path;  // path: the page path whose policy the answer carries
  } cases[] = {
      {"meterbloom://app/", "/"},
      {"meterbloom://app/missing.html", "/missing.html"},
      {"meterbloom://app/missing.html#index.html", "/missing.html"},
      {"meterbloom://app/#/index.html", "/"},
      {"meterbloom://app/index.html/", "/index.html/"},
      {"meterbloom://app//index.html", "//index.html"},
      {"meterbloom://app/assets/../index.html", "/assets/../index.html"},
      {"meterbloom://app/assets%2Fapp.js", "/assets%2Fapp.js"},
      {"meterbloom://app/%69ndex.html", "/%69ndex.html"},
      {"meterbloom://app/INDEX.HTML", "/INDEX.HTML"},
      // Not the page's origin: no path at all.
      {"meterbloom://app", "/"},
      {"meterbloom://application/index.html", "/"},
      {"meterbloom://other/index.html", "/"},
      {"meterbloom:///index.html", "/"},
      {"https://app/index.html", "/"},
      {"", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const PageResponse response = page_response(context_, c.uri);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.reason, "Not Found");
    EXPECT_EQ(response.body, "");
    // Even a 404 carries the policy of the raw path, or of "/" when the origin does not match.
    EXPECT_EQ(response.headers, headers("text/plain; charset=utf-8", c.path));
  }
}

TEST_F(PageSchemeTest, AFileWhoseStreamDoesNotDecompressIsAnErrorNotItsBytes) {
  // The answer has status 500 and an empty body; none of the stored bytes are served.
  const PageResponse response = page_response(context_, "meterbloom://app/broken.css");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.headers, headers("text/plain; charset=utf-8", "/broken.css"));
}

}  // namespace
}  // namespace mb::platform
