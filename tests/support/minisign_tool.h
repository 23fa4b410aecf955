#pragma once
// Keys and signatures made by Debian's minisign command (fixed arguments, in a scratch folder), so
// that the updater's signature check is tested against the publisher's real tool.
#include <filesystem>
#include <string>
#include <string_view>

#include "support/scratch_folder.h"

namespace mb::test {

enum class MinisignMode {
  prehashed,  // "ED", minisign's default
  legacy,     // "Ed", minisign -l
};

// One key pair without a password (minisign -G -W), made when the object is built.
class MinisignKeyPair {
 public:
  MinisignKeyPair();  // fails the test and throws when minisign fails

  const std::filesystem::path& public_key_file() const { return public_key_; }
  const std::filesystem::path& secret_key_file() const { return secret_key_; }
  // The base64 text of the whole public-key file: the form the updater's configuration holds.
  std::string public_key_base64() const;

  // The text of the signature file of `bytes` (minisign -S, with the trusted comment given).
  std::string sign(std::string_view bytes, MinisignMode mode = MinisignMode::prehashed,
                   std::string_view trusted_comment = "meterbloom test release") const;

 private:
  ScratchFolder folder_;
  std::filesystem::path public_key_;
  std::filesystem::path secret_key_;
};

// Standard base64 with padding, as `base64 -w0` writes it.
std::string base64(std::string_view bytes);

// A whole file's bytes.
std::string file_bytes(const std::filesystem::path& path);

}  // namespace mb::test
