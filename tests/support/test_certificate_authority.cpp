/*
 * Builds a certificate authority with three openssl runs. The first makes a self-signed P-256 CA
 * valid for 2 days. The second makes a server key and signing request. The third signs that
 * request with the CA, taking the names and usages from an extension file written in between.
 */
#include "support/test_certificate_authority.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace mb::test {
namespace {

// Fixed commands in the scratch folder, whose path mkdtemp made from safe characters.
void run(const std::string& command) {
  // Output is discarded; a nonzero exit records the command as a test failure and then throws.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    ADD_FAILURE() << "failed: " << command;
    throw std::runtime_error("openssl failed");
  }
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority() {
  // The folder is quoted for the shell and ends in a slash, so file names can be appended after
  // the closing quote.
  const std::string dir = "'" + folder_.path().string() + "'/";
  const std::string ec_key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  run("openssl req -x509 " + ec_key + " -keyout " + dir + "ca.key -out " + dir +
      "ca.crt -days 2 -subj '/CN=Meterbloom test authority'"
      " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'");
  run("openssl req -new " + ec_key + " -keyout " + dir + "server.key -out " + dir +
      "server.csr -subj '/CN=127.0.0.1'");
  {
    // The inner scope closes the stream, flushing server.ext before openssl reads it.
    std::ofstream ext(folder_ / "server.ext");
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost,IP:::1,DNS:" << kTestOtherHostName
        << "\n"
           "basicConstraints=critical,CA:FALSE\n"
           "keyUsage=critical,digitalSignature\n"
           "extendedKeyUsage=serverAuth\n";
  }
  // -CAcreateserial writes a new serial file beside ca.crt, since none exists yet in a fresh
  // folder.
  run("openssl x509 -req -in " + dir + "server.csr -CA " + dir + "ca.crt -CAkey " + dir +
      "ca.key -CAcreateserial -days 2 -extfile " + dir + "server.ext -out " + dir + "server.crt");
}

}  // namespace mb::test
