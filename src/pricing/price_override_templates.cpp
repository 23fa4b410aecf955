#include "pricing/price_override_templates.h"

#include <sys/stat.h>

#include <exception>
#include <fstream>
#include <system_error>

#include "pricing/price_overrides.h"

namespace mb {

namespace {

void write_if_missing(const std::filesystem::path& path, std::string_view bytes) {
  try {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return;
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // A plain write, as the user's editor would make it; a failure leaves the file missing or short,
    // and a missing file is written again next time.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  } catch (const std::exception&) {
    // Nothing to report: the caller carries on without the file.
  }
}

}  // namespace

std::optional<std::filesystem::path> ensure_overrides_file(const Folders& folders) {
  auto path = app_data_file(folders, kOverridesFile);
  if (path) write_if_missing(*path, kOverridesTemplate);
  return path;
}

void ensure_overrides_example_file(const Folders& folders) {
  if (const auto path = app_data_file(folders, kOverridesExampleFile)) {
    write_if_missing(*path, kOverridesExampleTemplate);
  }
}

}  // namespace mb
