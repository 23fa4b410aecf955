#include "page_tables.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "cpp_literals.h"

namespace mb::embed {
namespace {

namespace fs = std::filesystem;

// The window opens this page; a folder without it is not a built page.
constexpr std::string_view kPagePath = "/index.html";

struct MimeType {
  std::string_view extension;
  std::string_view type;
};
constexpr std::array kMimeTypes{
    MimeType{".html", "text/html"},        MimeType{".js", "text/javascript"},
    MimeType{".css", "text/css"},          MimeType{".svg", "image/svg+xml"},
    MimeType{".png", "image/png"},         MimeType{".ico", "image/x-icon"},
    MimeType{".json", "application/json"}, MimeType{".woff2", "font/woff2"},
};
constexpr std::string_view kOtherType = "application/octet-stream";

struct PageFile {
  std::string path;  // "/" and the path under the folder, with forward slashes
  std::string bytes;
};

std::optional<std::string> read_bytes(const fs::path& file, std::string& bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot open " + file.string();
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return "cannot read " + file.string();
  return std::nullopt;
}

std::optional<std::string> list_files(const fs::path& folder, std::vector<PageFile>& files) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return "no such folder: " + folder.string();
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    PageFile file{"/" + it->path().lexically_relative(folder).generic_string(), {}};
    if (auto error = read_bytes(it->path(), file.bytes)) return error;
    files.push_back(std::move(file));
  }
  if (ec) return "cannot list " + folder.string() + ": " + ec.message();
  std::sort(files.begin(), files.end(), [](const PageFile& a, const PageFile& b) { return a.path < b.path; });
  return std::nullopt;
}

std::optional<std::string> brotli_compress(std::string_view bytes, std::string& compressed) {
  std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 16);
  compressed.assign(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(compressed.data()))) {
    return "brotli compression failed";
  }
  compressed.resize(size);
  return std::nullopt;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The attribute names of a start tag's inside (after the tag name, before its '>'); values may be quoted.
std::vector<std::string> attribute_names(std::string_view attributes) {
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < attributes.size()) {
    while (i < attributes.size() && (is_space(attributes[i]) || attributes[i] == '/')) ++i;
    const std::size_t start = i;
    while (i < attributes.size() && !is_space(attributes[i]) && attributes[i] != '=' && attributes[i] != '/')
      ++i;
    if (i > start) names.emplace_back(attributes.substr(start, i - start));
    while (i < attributes.size() && is_space(attributes[i])) ++i;
    if (i >= attributes.size() || attributes[i] != '=') continue;
    ++i;
    while (i < attributes.size() && is_space(attributes[i])) ++i;
    if (i < attributes.size() && (attributes[i] == '"' || attributes[i] == '\'')) {
      const std::size_t close = attributes.find(attributes[i], i + 1);
      i = close == std::string_view::npos ? attributes.size() : close + 1;
    } else {
      while (i < attributes.size() && !is_space(attributes[i])) ++i;
    }
  }
  return names;
}

// Where the start tag that begins at `open` ends (its '>'), skipping quoted attribute values.
std::size_t tag_end(std::string_view html, std::size_t open) {
  char quote = 0;
  for (std::size_t i = open; i < html.size(); ++i) {
    if (quote != 0) {
      if (html[i] == quote) quote = 0;
    } else if (html[i] == '"' || html[i] == '\'') {
      quote = html[i];
    } else if (html[i] == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

void append_file_table(std::string& out, const std::vector<PageFile>& files) {
  out += "  tables.files = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "      {" + string_literal(files[i].path) + ", " + string_literal(mime_type_for(files[i].path)) +
           ", kFile" + std::to_string(i) + "},\n";
  }
  out += "  };\n";
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const MimeType& m : kMimeTypes) {
    if (name.size() > m.extension.size() && name.ends_with(m.extension)) return m.type;
  }
  return kOtherType;
}

std::string script_hash_source(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
      text{};
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text.data()) + "'";
}

std::optional<std::string> find_inline_script(std::string_view html) {
  const std::string text = lower(html);
  constexpr std::string_view kOpen = "<script";
  constexpr std::string_view kClose = "</script";
  for (std::size_t at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, at + 1)) {
    const std::size_t after_name = at + kOpen.size();
    if (after_name < text.size() && !is_space(text[after_name]) && text[after_name] != '>' &&
        text[after_name] != '/') {
      continue;  // another element whose name starts with "script"
    }
    const std::size_t end = tag_end(text, after_name);
    const std::string_view attributes = std::string_view(text).substr(
        after_name, end == std::string::npos ? std::string::npos : end - after_name);
    const std::vector<std::string> names = attribute_names(attributes);
    const bool has_src = std::find(names.begin(), names.end(), "src") != names.end();
    const std::size_t body_start = end == std::string::npos ? text.size() : end + 1;
    const std::size_t close = text.find(kClose, body_start);
    const std::string_view body = std::string_view(text).substr(
        body_start, close == std::string::npos ? std::string::npos : close - body_start);
    const bool empty_body = std::all_of(body.begin(), body.end(), is_space);
    if (!has_src || !empty_body) {
      return "inline script at byte " + std::to_string(at) + ": " + std::string(html.substr(at, 80));
    }
  }
  return std::nullopt;
}

Generated page_tables_source(const fs::path& folder) {
  std::vector<PageFile> files;
  if (auto error = list_files(folder, files)) return {{}, *error};
  const auto page =
      std::find_if(files.begin(), files.end(), [](const PageFile& f) { return f.path == kPagePath; });
  if (page == files.end()) return {{}, "no index.html in " + folder.string()};

  std::string out =
      "// Generated by meterbloom-embed from the page's built files; do not edit.\n"
      "#include <cstdint>\n\n"
      "#include \"app/embedded_assets.h\"\n\n"
      "namespace {\n\n";
  std::string hashes;
  std::string pages;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PageFile& file = files[i];
    std::string compressed;
    if (auto error = brotli_compress(file.bytes, compressed)) return {{}, *error + " for " + file.path};
    out +=
        "constexpr std::uint8_t kFile" + std::to_string(i) + "[] = {\n" +
        byte_array_members({reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size()}) +
        "\n};\n\n";
    const std::string_view type = mime_type_for(file.path);
    if (type == "text/javascript")
      hashes += "      " + string_literal(script_hash_source(file.bytes)) + ",\n";
    if (type == "text/html") {
      if (auto inline_script = find_inline_script(file.bytes)) {
        return {{},
                file.path + " has an " + *inline_script + "\n(the page must run under script-src 'self')"};
      }
      pages += "  tables.inline_script_hashes.emplace(" + string_literal(file.path) +
               ", std::vector<std::string>{});\n";
    }
  }
  out +=
      "}  // namespace\n\n"
      "namespace mb {\n\n"
      "EmbeddedAssetTables embedded_page_tables() {\n"
      "  EmbeddedAssetTables tables;\n";
  append_file_table(out, files);
  out += "  tables.script_hashes = {\n" + hashes + "  };\n";
  out += pages;
  out +=
      "  return tables;\n"
      "}\n\n"
      "}  // namespace mb\n";
  return {std::move(out), {}};
}

}  // namespace mb::embed
