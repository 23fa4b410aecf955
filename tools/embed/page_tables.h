#pragma once
// The page mode: every file of a built page folder as the source of mb::embedded_page_tables().
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mb::embed {

// The content type served for a path, by its extension; "application/octet-stream" for any other.
std::string_view mime_type_for(std::string_view path);
// The content security policy hash source of a script's exact bytes: "'sha256-<base64>'".
std::string script_hash_source(std::string_view bytes);
// A description of the first inline script of a page (a script element without a src attribute, or
// with text inside), or nothing when the page has none.
std::optional<std::string> find_inline_script(std::string_view html);

struct Generated {
  std::string source;
  std::string error;  // empty on success
};

// The C++ source defining mb::embedded_page_tables() for the files under the folder. The same files
// give the same source wherever the folder is and whenever they were written.
Generated page_tables_source(const std::filesystem::path& folder);

}  // namespace mb::embed
