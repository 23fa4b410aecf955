// The page built into the application (meterbloom_page) against the files the build's npm run wrote:
// the same three files, byte for byte, each stored smaller, with the script's hash and no inline script.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/embedded_assets.h"
#include "brotli_bytes.h"

namespace mb {
namespace {

namespace fs = std::filesystem;

// Every test reads the built files from this directory, which the build supplies as a macro, so
// the tests mean something only after the page build has written it.
const fs::path kDist = MB_PAGE_DIST_DIR;

// Lists each regular file under the directory as a forward-slash path with a leading "/", for
// example "/assets/index-abcd1234.js". Directories are skipped. The result is sorted so it can be
// compared element by element with the embedded table's paths.
std::vector<std::string> dist_listing() {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    if (entry.is_regular_file())
      paths.push_back("/" + entry.path().lexically_relative(kDist).generic_string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Builds a Content-Security-Policy hash source: the SHA-256 of the bytes in standard padded
// base64, wrapped as 'sha256-…' in single quotes. The 32-byte digest encodes to 44 characters, and
// the buffer's extra byte holds the terminator where std::string(text.data()) stops.
std::string sha256_hash_source(const std::string& bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
      text{};
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text.data()) + "'";
}

// Returns the first file whose whole path matches (regex_match, not a search), or null when none
// matches.
const EmbeddedFile* file_matching(const EmbeddedAssetTables& tables, const std::regex& path) {
  const auto it = std::find_if(tables.files.begin(), tables.files.end(), [&](const EmbeddedFile& f) {
    return std::regex_match(std::string(f.path), path);
  });
  return it == tables.files.end() ? nullptr : &*it;
}

TEST(EmbeddedPage, HoldsThePageScriptAndStyleSheetWithTheirTypes) {
  const EmbeddedAssetTables tables = embedded_page_tables();
  // There must be exactly three files. Together with the sort check and the listing comparison
  // below, the table's order must be sorted path order.
  ASSERT_EQ(tables.files.size(), 3u);
  std::vector<std::string> paths;
  for (const EmbeddedFile& f : tables.files) paths.emplace_back(f.path);
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  EXPECT_EQ(paths, dist_listing()) << "every built file is embedded, and nothing else";

  struct Case {
    const char* path_pattern;
    std::string_view mime_type;
  };
  // Each pattern must match some file with the given type. The hashed names need exactly eight
  // base64url-alphabet characters after "index-".
  for (const Case& c :
       {Case{"/index\\.html", "text/html"}, Case{"/assets/index-[A-Za-z0-9_-]{8}\\.js", "text/javascript"},
        Case{"/assets/index-[A-Za-z0-9_-]{8}\\.css", "text/css"}}) {
    SCOPED_TRACE(c.path_pattern);
    const EmbeddedFile* file = file_matching(tables, std::regex(c.path_pattern));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->mime_type, c.mime_type);
  }
}

TEST(EmbeddedPage, EveryFileDecompressesToTheBuiltBytesAndIsStoredSmaller) {
  const EmbeddedAssetTables tables = embedded_page_tables();
  ASSERT_FALSE(tables.files.empty());
  for (const EmbeddedFile& file : tables.files) {
    SCOPED_TRACE(file.path);
    // relative_path drops the leading "/", so the join stays under kDist instead of being replaced
    // by an absolute path.
    const std::optional<std::string> built = test::read_bytes(kDist / fs::path(file.path).relative_path());
    ASSERT_TRUE(built.has_value());
    const std::optional<std::string> stored = test::brotli_decompress(file.brotli);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, *built);
    // Strictly smaller, so a file that brotli cannot shrink fails here.
    EXPECT_LT(file.brotli.size(), built->size());
  }
}

TEST(EmbeddedPage, ThePageNamesTheEmbeddedScriptAndStyleSheet) {
  const EmbeddedAssetTables tables = embedded_page_tables();
  const EmbeddedFile* page = file_matching(tables, std::regex("/index\\.html"));
  ASSERT_NE(page, nullptr);
  // A page that fails to decompress becomes empty text, so each lookup below fails instead of the
  // test stopping.
  const std::string html = test::brotli_decompress(page->brotli).value_or("");
  for (const EmbeddedFile& file : tables.files) {
    if (file.path == "/index.html") continue;
    SCOPED_TRACE(file.path);
    // Scripts are looked for as src="…" and anything else, the style sheet here, as href="…".
    const std::string attribute = file.mime_type == "text/javascript" ? "src" : "href";
    EXPECT_NE(html.find(attribute + "=\"" + std::string(file.path) + "\""), std::string::npos);
  }
}

TEST(EmbeddedPage, TheScriptHashIsTheSha256OfTheScriptBytes) {
  // Hashing with libsodium requires a successful sodium_init first, and a negative result means
  // failure.
  ASSERT_GE(sodium_init(), 0);
  const EmbeddedAssetTables tables = embedded_page_tables();
  const EmbeddedFile* script = file_matching(tables, std::regex("/assets/.*\\.js"));
  ASSERT_NE(script, nullptr);
  const std::optional<std::string> bytes = test::read_bytes(kDist / fs::path(script->path).relative_path());
  ASSERT_TRUE(bytes.has_value());
  // The list must hold exactly one hash, that of the built script file.
  EXPECT_EQ(tables.script_hashes, std::vector<std::string>{sha256_hash_source(*bytes)});
}

TEST(EmbeddedPage, ThePageHasNoInlineScriptHashes) {
  const EmbeddedAssetTables tables = embedded_page_tables();
  // The map must hold one entry, for the page, and that entry's hash list must be empty.
  ASSERT_EQ(tables.inline_script_hashes.size(), 1u);
  const auto page = tables.inline_script_hashes.find("/index.html");
  ASSERT_NE(page, tables.inline_script_hashes.end());
  EXPECT_TRUE(page->second.empty());
}

}  // namespace
}  // namespace mb
