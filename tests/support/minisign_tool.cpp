/*
 * Creates a password-free minisign key pair in a scratch folder by running the minisign command,
 * and signs byte strings with it. The constructor runs `minisign -G` once. `sign` then writes the
 * bytes to a uniquely numbered file, runs `minisign -S` on it and returns the text of the
 * resulting .minisig file. `base64` and `file_bytes` turn those files into the text the tests
 * compare. Every command goes through `run`, which discards the command's output and turns a
 * nonzero exit into a recorded test failure followed by an exception.
 */
#include "support/minisign_tool.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mb::test {
namespace {

// Single quotes keep the shell from splitting the path at spaces or expanding anything in it.
std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void run(const std::string& command) {
  // Standard input comes from /dev/null, so a prompt reads end of file instead of waiting forever.
  // ADD_FAILURE records the exact command before the throw ends the test.
  if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
    ADD_FAILURE() << "failed: " << command;
    throw std::runtime_error("minisign failed");
  }
}

}  // namespace

// This relies on folder_ being declared before public_key_ and secret_key_, so the folder exists
// when their paths are formed.
MinisignKeyPair::MinisignKeyPair()
    : public_key_(folder_ / "minisign.pub"), secret_key_(folder_ / "minisign.key") {
  run("minisign -G -W -p " + quoted(public_key_) + " -s " + quoted(secret_key_));
}

std::string MinisignKeyPair::public_key_base64() const {
  return base64(file_bytes(public_key_));
}

std::string MinisignKeyPair::sign(std::string_view bytes, MinisignMode mode,
                                  std::string_view trusted_comment) const {
  // The counter is shared by every key pair, so names never repeat within a folder: the first call
  // writes signed-0 and signed-0.minisig, the next signed-1.
  static std::atomic<int> counter{0};
  const std::string name = "signed-" + std::to_string(counter++);
  const std::filesystem::path file = folder_ / name;
  const std::filesystem::path signature = folder_ / (name + ".minisig");
  write_file(file, bytes);
  // The comment comes from the tests themselves and holds no quote.
  run(std::string("minisign -S") + (mode == MinisignMode::legacy ? " -l" : "") + " -s " +
      quoted(secret_key_) + " -m " + quoted(file) + " -x " + quoted(signature) + " -t '" +
      std::string(trusted_comment) + "'");
  return file_bytes(signature);
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // ENCODED_LEN counts a trailing NUL. For example, 3 bytes give 4 characters plus 1, and the
  // string is cut back to 4.
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Reads in binary up to end of file, so newlines and any NUL bytes are kept.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace mb::test
