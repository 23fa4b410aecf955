#pragma once
// The HTTP client that every network call of the application goes through.
//
// Code that talks to the network takes an `HttpClient&`, so tests hand it a fake or point the real
// client at a local server. Thread use: one `CurlHttpClient` may serve any number of threads at once;
// every call owns its own libcurl handle and shares nothing with other calls.
#include <chrono>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace mb::net {

// The whole exchange, from name resolution to the last byte of the body.
inline constexpr std::chrono::milliseconds kDefaultHttpTimeout{20'000};
// A body longer than this fails the request.
inline constexpr std::size_t kMaxResponseBytes = 10'485'760;
// The error text of a body longer than kMaxResponseBytes.
inline constexpr const char* kResponseTooBigText = "response too big (over 10485760 bytes)";
// The same text for another limit: "response too big (over N bytes)".
std::string response_too_big_text(std::size_t limit);
// The error text of an http address in a request that allows https only.
inline constexpr const char* kHttpsOnlyText = "only https addresses are allowed";
// The error text of a request under the loopback test authority that a redirect led to another host.
inline constexpr const char* kTestAuthorityLoopbackOnlyText =
    "the test certificate authority is trusted for loopback hosts only, and a redirect led elsewhere";
// The error text of a request header that holds a line break or a NUL, which would split the request.
inline constexpr const char* kBadHeaderText = "invalid request header";

struct HttpHeader {
  std::string name;
  std::string value;
};

// A final response with a status below 400. `body` is its whole body as valid UTF-8 text (ill-formed
// byte sequences replaced by U+FFFD); redirects have already been followed.
struct HttpResponse {
  long status = 0;
  std::string body;
};

enum class HttpErrorKind {
  // Nothing usable arrived: a bad address, name resolution, connection, TLS, too many redirects, a
  // redirect to another scheme, the time-out before a final response. `message` is libcurl's text.
  no_response,
  // A final response with a status of 400 or above. `body` is its text, empty when it could not be read
  // (too big, cut off); `message` is "HTTP " and the status.
  status,
  // A final response with a status below 400 whose body could not be read whole (too big, cut off, the
  // time-out while reading). `message` says why.
  unreadable_body,
};

// `message` never holds a request header or the user name and password of the address, which may carry
// credentials. libcurl's texts may name the host.
struct HttpError {
  HttpErrorKind kind = HttpErrorKind::no_response;
  long status = 0;  // 0 for no_response
  std::string body;
  std::string message;
};

using HttpResult = std::variant<HttpResponse, HttpError>;

// What one request may differ in from the defaults of get().
struct HttpRequestOptions {
  // A body longer than this fails the request (unreadable_body, response_too_big_text of the limit).
  std::size_t max_body_bytes = kMaxResponseBytes;
  // An http address fails before anything is sent (kHttpsOnlyText); redirects lead to https only.
  bool https_only = false;
  // The body of a final response below 400 comes back byte for byte (a download), not as UTF-8 text.
  bool raw_body = false;
  // The whole exchange's limit in place of the client's own; zero keeps the client's.
  std::chrono::milliseconds timeout{0};
  // When not zero, a transfer that moves fewer than stall_bytes_per_second for stall_time ends (the
  // time-out's text), and so does a connection that takes longer than stall_time.
  std::chrono::seconds stall_time{0};
  long stall_bytes_per_second = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // One GET of `url` (http or https) with the extra request headers; blocks until the exchange ends.
  // Never throws.
  [[nodiscard]] virtual HttpResult get(const std::string& url, const std::vector<HttpHeader>& headers) = 0;
  // The same under `options`. Never throws. This default serves clients that implement get() alone
  // (fakes that answer from memory and follow no redirects): it refuses what https_only forbids
  // before calling get() and applies the body limit to what get() returns; it has no time limits.
  [[nodiscard]] virtual HttpResult get_with(const std::string& url, const std::vector<HttpHeader>& headers,
                                            const HttpRequestOptions& options);
};

// The libcurl client: the system's trusted certificates, at most 10 redirects and never to another
// scheme than the address's own, compressed answers accepted, one overall time-out per request.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(std::chrono::milliseconds timeout = kDefaultHttpTimeout) : timeout_(timeout) {}
  // For tests only: `loopback_test_ca_file`, a PEM file of a throw-away certificate authority, is
  // trusted instead of the system's certificates for https addresses on a loopback host (127.0.0.0/8,
  // "localhost", [::1]) and for no other address, so that a test can serve https locally. A request
  // made under it stays on loopback hosts: a redirect to any other host is refused before a
  // connection is opened (kTestAuthorityLoopbackOnlyText). `test_resolve` entries ("HOST:PORT:ADDRESS",
  // libcurl's resolve list) give names an address without asking DNS, so that a test can reach a name
  // that is not a loopback name on this machine. The production wiring never passes either.
  CurlHttpClient(std::chrono::milliseconds timeout, std::string loopback_test_ca_file,
                 std::vector<std::string> test_resolve = {})
      : timeout_(timeout),
        loopback_test_ca_file_(std::move(loopback_test_ca_file)),
        test_resolve_(std::move(test_resolve)) {}

  [[nodiscard]] HttpResult get(const std::string& url, const std::vector<HttpHeader>& headers) override;
  [[nodiscard]] HttpResult get_with(const std::string& url, const std::vector<HttpHeader>& headers,
                                    const HttpRequestOptions& options) override;

 private:
  std::chrono::milliseconds timeout_;
  std::string loopback_test_ca_file_;
  std::vector<std::string> test_resolve_;
};

}  // namespace mb::net
