// meterbloom-embed: builds files into the program as generated C++ sources (run by the build, see
// tools/embed/CMakeLists.txt).
//
//   meterbloom-embed page <folder> <out.cpp>
//     every file under the folder (a built page) brotli-compressed, as mb::embedded_page_tables()
//   meterbloom-embed text <file> <namespace::kName> <out.h> <out.cpp>
//     the file's exact bytes as `extern const std::string_view kName` in the namespace
//
// Writes each output under a temporary name and renames it, so a failed run leaves no half-written file
// that a later build would take as up to date.
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "page_tables.h"
#include "text_constant.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "usage: meterbloom-embed page <folder> <out.cpp>\n"
    "       meterbloom-embed text <file> <namespace::kName> <out.h> <out.cpp>\n";

std::optional<std::string> write_file(const fs::path& path, const std::string& content) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) return "cannot write " + temporary.string();
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) return "cannot rename " + temporary.string() + ": " + ec.message();
  return std::nullopt;
}

int fail(std::string_view error) {
  std::fprintf(stderr, "meterbloom-embed: %.*s\n", static_cast<int>(error.size()), error.data());
  return 1;
}

int run_page(const fs::path& folder, const fs::path& out) {
  const mb::embed::Generated generated = mb::embed::page_tables_source(folder);
  if (!generated.error.empty()) return fail(generated.error);
  if (auto error = write_file(out, generated.source)) return fail(*error);
  return 0;
}

int run_text(const fs::path& file, std::string_view symbol, const fs::path& header, const fs::path& source) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot open " + file.string());
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return fail("cannot read " + file.string());
  const mb::embed::TextSources generated =
      mb::embed::text_constant_sources(text, symbol, file.filename().string(), header.filename().string());
  if (!generated.error.empty()) return fail(generated.error);
  if (auto error = write_file(header, generated.header)) return fail(*error);
  if (auto error = write_file(source, generated.source)) return fail(*error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return fail("libsodium failed to start");
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "page" && argc == 4) return run_page(argv[2], argv[3]);
  if (mode == "text" && argc == 6) return run_text(argv[2], argv[3], argv[4], argv[5]);
  std::fputs(kUsage, stderr);
  return 2;
}
