/*
 * Makes a unique folder under the system temporary folder with mkdtemp, and removes it with all
 * its contents in the destructor.
 */
#include "support/scratch_folder.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace mb::test {

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "meterbloom-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why pattern is written into and then kept.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // Owner permissions are restored first so that a folder a test made read-only can still be
  // emptied. Errors go to ec so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace mb::test
