#pragma once
// A throw-away certificate authority, made with Debian's openssl command in a scratch folder when the
// object is built, and a server certificate it signed for 127.0.0.1, localhost and [::1]. Tests hand
// the authority to CurlHttpClient as its loopback test authority and the server files to an HTTPS
// TestHttpServer; nothing else ever trusts it, and it is gone with the object.
#include <string>

#include "support/scratch_folder.h"
#include "support/test_http_server.h"

namespace mb::test {

class TestCertificateAuthority {
 public:
  TestCertificateAuthority();  // fails the test and throws when openssl fails

  std::string ca_file() const { return (folder_ / "ca.crt").string(); }
  TestTlsFiles server_files() const {
    return {(folder_ / "server.crt").string(), (folder_ / "server.key").string()};
  }

 private:
  ScratchFolder folder_;
};

}  // namespace mb::test
