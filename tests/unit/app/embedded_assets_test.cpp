/*
 * Tests a read-only asset store built from tables of files and script hashes. Each file has a
 * path, a MIME type and a Brotli stream. The fixture compresses sample texts at run time and keeps
 * each compressed vector in a deque. The tables handed to the store refer to those vectors, so the
 * vectors must outlive every store made in a test. The tests expect a lookup to match a table path
 * byte for byte, a read to decompress the whole stream or give no value, and the hashes to come
 * back as stored.
 */
#include "app/embedded_assets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "support/brotli_stream.h"

namespace mb {
namespace {

constexpr std::string_view kPage =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\" /><title>Meterbloom</title>"
    "<script type=\"module\" crossorigin src=\"/assets/index-CXXxioUJ.js\"></script></head>"
    "<body><div id=\"app\"></div></body></html>\n";
constexpr std::string_view kScript = "const a = 1;\nconsole.log(a);\n";
constexpr std::string_view kStyle = "body { margin: 0; }\n";

// A text that does not compress to almost nothing, so that decoding takes many output chunks.
std::string varied_text(std::size_t size) {
  std::string text;
  // A linear congruential step gives a fixed sequence, so two calls with the same size return the
  // same text and a decoded file can be compared with a fresh call.
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    text.push_back(static_cast<char>('a' + (state >> 16) % 26));
    // After some letters a newline is added, so the result can end one byte past size.
    if ((state >> 8) % 13 == 0) text.push_back('\n');
  }
  return text;
}

// The streams live as long as the test; the tables point into them like into the program's static data.
class EmbeddedAssetsTest : public testing::Test {
 protected:
  // The stream is moved into streams_ before the entry is built, so the entry's bytes are the ones
  // held by the fixture rather than those of the argument, which goes out of scope.
  EmbeddedFile file(std::string_view path, std::string_view mime, std::vector<std::uint8_t> stream) {
    streams_.push_back(std::move(stream));
    return EmbeddedFile{path, mime, streams_.back()};
  }
  EmbeddedAssetTables page_tables() {
    EmbeddedAssetTables tables;
    tables.files = {
        file("/index.html", "text/html", test::brotli_compress(kPage)),
        file("/assets/index-CXXxioUJ.js", "text/javascript", test::brotli_compress(kScript)),
        file("/assets/index-BUQPUqj0.css", "text/css", test::brotli_compress(kStyle)),
    };
    tables.script_hashes = {"'sha256-scripthash='"};
    // /index.html gets an empty list and /other.html gets two hashes, so the tests can compare a
    // listed page that has no hashes with a page missing from the table.
    tables.inline_script_hashes["/index.html"] = {};
    tables.inline_script_hashes["/other.html"] = {"'sha256-one='", "'sha256-two='"};
    return tables;
  }

  std::deque<std::vector<std::uint8_t>> streams_;  // a deque: adding a stream moves none of the others
};

TEST_F(EmbeddedAssetsTest, ReadsEachFileByItsExactPath) {
  const EmbeddedAssets assets(page_tables());
  EXPECT_EQ(assets.read("/index.html"), std::string(kPage));
  EXPECT_EQ(assets.read("/assets/index-CXXxioUJ.js"), std::string(kScript));
  EXPECT_EQ(assets.read("/assets/index-BUQPUqj0.css"), std::string(kStyle));
  const EmbeddedFile* page = assets.find("/index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->mime_type, "text/html");
  // paths() lists the files in table order, not sorted.
  EXPECT_EQ(assets.paths(), (std::vector<std::string_view>{"/index.html", "/assets/index-CXXxioUJ.js",
                                                           "/assets/index-BUQPUqj0.css"}));
}

TEST_F(EmbeddedAssetsTest, APathThatIsNotExactlyAFilesPathFindsNothing) {
  const EmbeddedAssets assets(page_tables());
  for (const std::string_view path :
       {"/../index.html", "//index.html", "/./index.html", "/index.html?x", "/index.html#top",
        "/%69ndex.html", "/index.html/", "index.html", "/INDEX.html", "/index.htm", "/assets/../index.html",
        "/assets/", "/assets", "/", ""}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(assets.find(path), nullptr);
    EXPECT_FALSE(assets.read(path).has_value());
  }
  // A 12-byte path whose last byte is NUL: the lookup uses the full length, so the extra byte
  // makes it a different path.
  const std::string with_nul("/index.html\0", 12);
  EXPECT_FALSE(assets.read(with_nul).has_value());
}

TEST_F(EmbeddedAssetsTest, AStreamThatDoesNotDecompressAnswersNothing) {
  const std::vector<std::uint8_t> good = test::brotli_compress(varied_text(4000));
  // Each broken variant differs from a valid stream only at its end: one byte short, cut in half,
  // one zero byte past the end, or the whole stream twice, so the reader must require the stream
  // to end exactly where the data ends.
  std::vector<std::uint8_t> cut(good.begin(), good.end() - 1);
  std::vector<std::uint8_t> half(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<std::uint8_t> two_streams = good;
  two_streams.insert(two_streams.end(), good.begin(), good.end());
  EmbeddedAssetTables tables;
  tables.files = {
      file("/cut", "text/plain", cut),
      file("/half", "text/plain", half),
      file("/trailing", "text/plain", trailing),
      file("/two", "text/plain", two_streams),
      file("/empty", "text/plain", {}),
      file("/garbage", "text/plain", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
      file("/good", "text/plain", good),
  };
  const EmbeddedAssets assets(std::move(tables));
  for (const std::string_view path : {"/cut", "/half", "/trailing", "/two", "/empty", "/garbage"}) {
    SCOPED_TRACE(path);
    // The entry is still found; only the decoding fails, and read gives no value instead of a
    // partial text.
    EXPECT_NE(assets.find(path), nullptr);
    EXPECT_FALSE(assets.read(path).has_value());
  }
  EXPECT_EQ(assets.read("/good"), varied_text(4000));
}

TEST_F(EmbeddedAssetsTest, DecodesLargeAndEmptyFilesWhole) {
  // 3 << 20 is 3,145,728 characters, enough that decoding must produce its output in many pieces.
  const std::string large = varied_text(3 << 20);
  EmbeddedAssetTables tables;
  tables.files = {file("/large", "text/plain", test::brotli_compress(large)),
                  file("/nothing", "text/plain", test::brotli_compress(""))};
  const EmbeddedAssets assets(std::move(tables));
  const auto read = assets.read("/large");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), large.size());
  // Comparing with == inside EXPECT_TRUE keeps gtest from printing megabytes of text when the
  // check fails.
  EXPECT_TRUE(*read == large);
  // A compressed empty text decodes to an empty string that has a value, unlike the raw empty
  // stream in the previous test, which gives none.
  EXPECT_EQ(assets.read("/nothing"), std::string());
}

TEST_F(EmbeddedAssetsTest, KeepsTheScriptHashesAndEachPagesInlineHashes) {
  const EmbeddedAssets assets(page_tables());
  EXPECT_EQ(assets.script_hashes(), std::vector<std::string>{"'sha256-scripthash='"});
  EXPECT_TRUE(assets.inline_script_hashes("/index.html").empty());
  EXPECT_EQ(assets.inline_script_hashes("/other.html"),
            (std::vector<std::string>{"'sha256-one='", "'sha256-two='"}));
  // A page absent from the table gets an empty list, the same answer as a page listed with no
  // hashes.
  EXPECT_TRUE(assets.inline_script_hashes("/unknown.html").empty());
}

}  // namespace
}  // namespace mb
