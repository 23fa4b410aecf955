#pragma once
// The page's files, built into the program: each one brotli-compressed, found by its exact path and
// decompressed each time it is served. Besides the files, the hashes the shell adds to the content
// security policy: the script files' SHA-256 as hash sources, and each page's inline-script hashes.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mb {

// One embedded file, as the build step generates it. The views point at static data of the program.
struct EmbeddedFile {
  std::string_view path;       // "/index.html", "/assets/index-<hash>.js"
  std::string_view mime_type;  // "text/html", "text/javascript", "text/css", …
  std::span<const std::uint8_t> brotli;
};

// The tables the build step generates.
struct EmbeddedAssetTables {
  std::vector<EmbeddedFile> files;
  // "'sha256-<base64>'" for every script file, in the order of the files.
  std::vector<std::string> script_hashes;
  // Page path → its inline scripts' hash sources ("/index.html" → none).
  std::map<std::string, std::vector<std::string>, std::less<>> inline_script_hashes;
};

class EmbeddedAssets {
 public:
  explicit EmbeddedAssets(EmbeddedAssetTables tables);

  // The file at exactly this path (no normalisation: "..", "//", "%2e" or a query find nothing).
  const EmbeddedFile* find(std::string_view path) const;
  // The decompressed bytes of the file at exactly this path; nothing when there is no such file or its
  // stream does not decompress.
  std::optional<std::string> read(std::string_view path) const;
  std::vector<std::string_view> paths() const;
  const std::vector<std::string>& script_hashes() const { return tables_.script_hashes; }
  // The inline-script hashes of one page; empty for a page without any.
  std::vector<std::string> inline_script_hashes(std::string_view page) const;

 private:
  EmbeddedAssetTables tables_;
};

// The tables of the page built into this executable (generated at build time from ui/dist; linked only
// into the application, never into the core's tests).
EmbeddedAssetTables embedded_page_tables();

}  // namespace mb
