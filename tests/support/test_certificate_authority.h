#pragma once
// A throw-away certificate authority, made with Debian's openssl command in a scratch folder when the
// object is built, and a server certificate it signed for 127.0.0.1, localhost, [::1] and
// kTestOtherHostName. Tests hand
// the authority to CurlHttpClient as its loopback test authority and the server files to an HTTPS
// TestHttpServer; nothing else ever trusts it, and it is gone with the object.
#include <string>

#include "support/scratch_folder.h"
#include "support/test_http_server.h"

namespace mb::test {

// A name that is no loopback name and that DNS never answers (.test is reserved); a test reaches it
// only through a resolve entry that sends it to 127.0.0.1, so no packet leaves the machine.
inline constexpr const char* kTestOtherHostName = "updates.meterbloom.test";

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
