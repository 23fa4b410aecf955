/*
 * Runs CurlHttpClient against local test servers. It checks how final statuses divide into
 * responses and errors, the body-size limit, time-outs and stall limits, redirects, header checks,
 * use from several threads, raw bodies, the https-only option and the rules of the test
 * certificate authority. Every request carries an Authorization header with one known key, and
 * expect_error asserts that no error message ever contains it. Each HttpClientTest gets a fresh
 * TestHttpServer and a client with a 10 s time-out; a handler is registered with on_get before its
 * request, and received() reports what the server saw afterwards. The https tests share one
 * authority per suite, created in SetUpTestSuite before any fixture member uses it.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/utf8.h"
#include "support/test_certificate_authority.h"
#include "support/test_http_server.h"

namespace mb::net {
namespace {

using namespace std::chrono_literals;
using test::TestHttpServer;

// Sent with every request below: no error text may ever show it.
constexpr std::string_view kSecret = "sk-admin-S3CRET-4711";
// Built from kSecret so that expect_error can search each message for exactly the text that was
// sent.
const std::vector<HttpHeader> kAuth = {{"Authorization", "Bearer " + std::string(kSecret)}};

constexpr std::size_t kMiB10 = 10 * 1024 * 1024;
// Ties the tests' own 10 MiB to the client's limit, so a change to the limit stops this file from
// compiling instead of silently changing what the size cases test.
static_assert(kMiB10 == kMaxResponseBytes);

// Records a failure and returns an empty response instead of letting std::get throw, so the test
// goes on and its later expectations fail on the default values.
HttpResponse expect_response(const HttpResult& result) {
  if (const auto* error = std::get_if<HttpError>(&result)) {
    ADD_FAILURE() << "unexpected error, status " << error->status << ": " << error->message;
    return {};
  }
  return std::get<HttpResponse>(result);
}

// Every error must carry a message, and no message may contain the key from the Authorization
// header, whatever went wrong.
HttpError expect_error(const HttpResult& result) {
  if (std::holds_alternative<HttpResponse>(result)) {
    ADD_FAILURE() << "unexpected success, status " << std::get<HttpResponse>(result).status;
    return {};
  }
  const HttpError error = std::get<HttpError>(result);
  EXPECT_FALSE(error.message.empty());
  EXPECT_EQ(error.message.find(kSecret), std::string::npos) << error.message;
  return error;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // The path is expected to start with a slash, since it is appended to the base address as it
  // stands.
  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }

  TestHttpServer server_;
  // Long enough never to trip by accident, short enough that a fault fails instead of hanging.
  CurlHttpClient client_{10s};
};

struct FinalCase {
  std::string_view name;
  int status;
  std::string_view body;
  std::string_view content_type;
  std::string_view expect_body;
};

// Statuses below 400 come back as responses and 400 or above as errors of kind status; both bring
// their body as text. Each ill-formed UTF-8 sequence becomes the three-byte replacement character,
// so FF followed by a lone C3 gives two of them.
constexpr FinalCase kFinalCases[] = {
    {"json", 200, R"({"ok":true})", "application/json", R"({"ok":true})"},
    // Telling an HTML error page from data is the caller's business.
    {"html page", 200, "<html><body>Sign in</body></html>", "text/html", "<html><body>Sign in</body></html>"},
    {"empty body", 200, "", "text/plain", ""},
    {"no content", 204, "", "text/plain", ""},
    {"invalid utf-8", 200, "a\xFF\xC3z", "application/octet-stream", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
    {"final 3xx without location", 304, "", "text/plain", ""},
    {"404", 404, "no such model", "text/plain", "no such model"},
    {"401 with invalid utf-8", 401, "denied\xFE", "text/plain", "denied\xEF\xBF\xBD"},
    {"503 empty", 503, "", "text/plain", ""},
};

TEST_F(HttpClientTest, FinalResponsesSplitAt400AndBringTheirBodyAsText) {
  for (const FinalCase& c : kFinalCases) {
    SCOPED_TRACE(c.name);
    // The handler is registered again on each pass and captures c by reference. It runs only
    // during the get below, while c is still alive.
    server_.on_get("/final", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(std::string(c.body), std::string(c.content_type));
    });
    const HttpResult result = client_.get(url("/final"), kAuth);
    if (c.status < 400) {
      const HttpResponse response = expect_response(result);
      EXPECT_EQ(response.status, c.status);
      EXPECT_EQ(response.body, c.expect_body);
    } else {
      const HttpError error = expect_error(result);
      EXPECT_EQ(error.kind, HttpErrorKind::status);
      EXPECT_EQ(error.status, c.status);
      EXPECT_EQ(error.body, c.expect_body);
      // The message holds only "HTTP " and the status, for example "HTTP 404", and never the body.
      EXPECT_EQ(error.message, "HTTP " + std::to_string(c.status));
    }
  }
}

enum class Delivery { with_length, chunked, compressed };

struct SizeCase {
  std::string_view name;
  Delivery delivery;
  std::size_t size;
};

// Each way of delivery is tried exactly at the limit, which must succeed, and one byte over it,
// which must fail.
constexpr SizeCase kSizeCases[] = {
    {"announced length at the limit", Delivery::with_length, kMiB10},
    {"announced length over the limit", Delivery::with_length, kMiB10 + 1},
    {"chunked at the limit", Delivery::chunked, kMiB10},
    {"chunked over the limit", Delivery::chunked, kMiB10 + 1},
    // The limit applies to the decoded text, not to the few bytes that travel.
    {"compressed at the limit", Delivery::compressed, kMiB10},
    {"compressed over the limit", Delivery::compressed, kMiB10 + 1},
};

// A body over the limit is given up as soon as the limit is passed: these servers never end their
// answer, so a client that waited for the end would report its time-out instead.
TEST_F(HttpClientTest, BodiesUpTo10MiBAreReadAndLongerOnesFailAtOnce) {
  // Providers copy from this 64 KiB block over and over until the size of the case is reached.
  const std::string block(64 * 1024, 'a');
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(c.name);
    // over decides both whether the handler stalls and which outcome the test expects.
    const bool over = c.size > kMaxResponseBytes;
    server_.on_get("/big", [&](const httplib::Request&, httplib::Response& res) {
      switch (c.delivery) {
        case Delivery::with_length:
          // Over the limit the provider stalls before sending a single byte, so only the announced
          // length can make the client fail before its time-out.
          res.set_content_provider(c.size, "application/octet-stream",
                                   [&, over](size_t, size_t length, httplib::DataSink& sink) {
                                     // Over the limit the announced length alone must be enough.
                                     if (over) {
                                       server_.stall();
                                       return false;
                                     }
                                     return sink.write(block.data(), std::min(length, block.size()));
                                   });
          break;
        case Delivery::chunked:
          res.set_chunked_content_provider(
              "application/octet-stream", [&, over](size_t offset, httplib::DataSink& sink) {
                // offset counts the bytes already sent. The provider sends exactly c.size bytes
                // and then ends the stream, or stalls when the size is over the limit, so the
                // client has to stop as soon as it has received more than the limit.
                if (offset >= c.size) {
                  if (over) {
                    server_.stall();
                    return false;
                  }
                  sink.done();
                  return true;
                }
                return sink.write(block.data(), std::min(block.size(), c.size - offset));
              });
          break;
        case Delivery::compressed:
          // This handler never stalls, so over the limit the test shows only that the client
          // refuses the body by its decoded size; it cannot tell how early the client gave up.
          res.set_content(std::string(c.size, 'a'), "text/plain");
          break;
      }
    });
    const HttpResult result = client_.get(url("/big"), kAuth);
    if (!over) {
      const HttpResponse response = expect_response(result);
      EXPECT_EQ(response.body.size(), c.size);
      EXPECT_EQ(response.body.find_first_not_of('a'), std::string::npos);
    } else {
      const HttpError error = expect_error(result);
      EXPECT_EQ(error.kind, HttpErrorKind::unreadable_body);
      // The error keeps the 200 status that had arrived before the body was given up.
      EXPECT_EQ(error.status, 200);
      EXPECT_EQ(error.message, kResponseTooBigText);
    }
  }
}

TEST_F(HttpClientTest, AnErrorStatusWhoseBodyIsTooBigKeepsItsStatusWithoutBody) {
  server_.on_get("/big-error", [](const httplib::Request&, httplib::Response& res) {
    res.status = 502;
    // The body is one byte over the limit. The error status survives as an error of kind status,
    // and the body is left empty instead of cut short.
    res.set_content(std::string(kMiB10 + 1, 'x'), "application/octet-stream");
  });
  const HttpError error = expect_error(client_.get(url("/big-error"), kAuth));
  EXPECT_EQ(error.kind, HttpErrorKind::status);
  EXPECT_EQ(error.status, 502);
  EXPECT_EQ(error.body, "");
}

struct StallCase {
  std::string_view name;
  int status;          // 0: the server never answers
  HttpErrorKind kind;  // what the client makes of it
};

constexpr StallCase kStallCases[] = {
    {"no answer", 0, HttpErrorKind::no_response},
    {"success cut off", 200, HttpErrorKind::unreadable_body},
    // An error status stays that status; the part of its body that came is dropped.
    {"error status cut off", 503, HttpErrorKind::status},
};

TEST_F(HttpClientTest, TheTimeOutCoversTheWholeExchange) {
  // At 300 ms it is the client's time-out, not the server, that ends each stalled exchange.
  CurlHttpClient impatient(300ms);
  for (const StallCase& c : kStallCases) {
    SCOPED_TRACE(c.name);
    server_.on_get("/slow", [&](const httplib::Request&, httplib::Response& res) {
      if (c.status == 0) {
        server_.stall();
        return;
      }
      res.status = c.status;
      // The first chunk carries "partial", so the status and part of the body have arrived before
      // the provider stalls the server.
      res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write("partial", 7);
        server_.stall();
        return false;
      });
    });
    const HttpError error = expect_error(impatient.get(url("/slow"), kAuth));
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.status, c.status);
    // Even the part of the body that did arrive is not kept, whatever the status was.
    EXPECT_EQ(error.body, "");
    // An error of kind status keeps its "HTTP n" message, so only the other two kinds are checked
    // for libcurl's time-out text.
    if (c.kind != HttpErrorKind::status) {
      EXPECT_NE(error.message.find("timed out"), std::string::npos) << error.message;
    }
  }
}

// A download may be slower than the client's time-out as long as it keeps moving, and ends when it
// stalls.
TEST_F(HttpClientTest, ARequestMayCarryItsOwnTimeOutAndStallLimit) {
  // 500 ms is far less than the 1.5 s the steady download takes.
  CurlHttpClient impatient(500ms);
  // 1.5 s of steady flow: 30 blocks of 1 KiB, one every 50 ms.
  server_.on_get("/steady", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
      if (offset >= 30 * 1024) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(50ms);
      const std::string block(1024, 's');
      return sink.write(block.data(), block.size());
    });
  });
  server_.on_get("/stalls", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("partial", 7);
      server_.stall();
      return false;
    });
  });
  HttpRequestOptions download;
  // The 60 s time-out lets the whole transfer run. The stall rule fails a transfer that moves at
  // less than 100 bytes per second for 3 s, and the steady flow sends about 20 KiB per second.
  download.timeout = 60s;
  // Long enough that a sanitizer build on a busy machine does not trip it while it connects.
  download.stall_time = 3s;
  download.stall_bytes_per_second = 100;

  EXPECT_EQ(expect_response(impatient.get_with(url("/steady"), {}, download)).body,
            std::string(30 * 1024, 's'));
  // Without its own limits the request keeps the client's.
  const HttpError cut = expect_error(impatient.get(url("/steady"), {}));
  EXPECT_NE(cut.message.find("timed out"), std::string::npos) << cut.message;

  const HttpError stalled = expect_error(impatient.get_with(url("/stalls"), {}, download));
  EXPECT_EQ(stalled.kind, HttpErrorKind::unreadable_body);
  // "Operation too slow" is libcurl's text for a transfer that fell under the stall rule.
  EXPECT_NE(stalled.message.find("Operation too slow"), std::string::npos) << stalled.message;
}

// A listening socket that never accepts: it shows whether anyone tried to connect.
class SilentListener {
 public:
  // sin_port stays zero, so bind picks a free loopback port, and getsockname then reads the chosen
  // port back.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Connections queue up to the backlog of 4 without ever being accepted, which is what
    // connection_pending looks for.
    EXPECT_EQ(::listen(fd_, 4), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }
  // Accepts one connection and returns what arrived up to the end of the request head, then hangs up.
  std::string read_request_head() const {
    // accept blocks until a client connects. If it fails, conn is negative and an empty head is
    // returned.
    const int conn = ::accept(fd_, nullptr, nullptr);
    std::string head;
    char buf[4096];
    // Reads until the blank line that ends the head, or until the peer closes or the read fails.
    while (conn >= 0 && head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    if (conn >= 0) ::close(conn);
    return head;
  }
  // A poll with zero wait: a listening socket is readable only while a connection waits to be
  // accepted.
  bool connection_pending() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(HttpClientTest, FollowsAtMostTenRedirectsAndOnlyWithinTheScheme) {
  server_.on_get("/landed", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("landed", "text/plain");
  });
  // /hop?n=3 -> /hop?n=2 -> /hop?n=1 -> /landed
  server_.on_get("/hop", [](const httplib::Request& req, httplib::Response& res) {
    // n counts the hops left. n=10 reaches /landed after exactly ten redirects, and n=11 needs
    // eleven, one more than the client follows.
    const int n = std::stoi(req.get_param_value("n"));
    res.set_redirect(n > 1 ? "/hop?n=" + std::to_string(n - 1) : "/landed", 302);
  });
  server_.on_get("/loop",
                 [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 301); });

  EXPECT_EQ(expect_response(client_.get(url("/hop?n=10"), kAuth)).body, "landed");
  // Too many redirects are reported as no_response, just like the endless /loop.
  EXPECT_EQ(expect_error(client_.get(url("/hop?n=11"), kAuth)).kind, HttpErrorKind::no_response);
  EXPECT_EQ(expect_error(client_.get(url("/loop"), kAuth)).kind, HttpErrorKind::no_response);

  SilentListener other;
  // Both targets leave the http scheme, for https and for ftp. The listener's port gets no
  // connection if the client refuses the redirect as it should.
  for (const std::string& target : {"https://127.0.0.1:" + std::to_string(other.port()) + "/x",
                                    "ftp://127.0.0.1:" + std::to_string(other.port()) + "/x"}) {
    SCOPED_TRACE(target);
    server_.on_get("/elsewhere",
                   [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target, 302); });
    EXPECT_EQ(expect_error(client_.get(url("/elsewhere"), kAuth)).kind, HttpErrorKind::no_response);
    // The poll runs right after the request, so any attempt to connect would still be waiting in
    // the listener's queue.
    EXPECT_FALSE(other.connection_pending()) << "the client went to another scheme";
  }
}

// The key travels as "Authorization": a redirect may lead to another host (here another port), which
// must get the other headers but never that one.
TEST_F(HttpClientTest, TheAuthorizationHeaderStaysWithTheFirstHost) {
  // A second server on another port stands in for another host.
  TestHttpServer other;
  other.on_get("/t",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  const std::string target = other.base_url() + "/t";
  server_.on_get("/away",
                 [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target, 302); });
  server_.on_get("/near",
                 [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/t", 302); });
  server_.on_get(
      "/t", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  std::vector<HttpHeader> headers = kAuth;
  headers.push_back({"X-Probe", "1"});

  EXPECT_EQ(expect_response(client_.get(url("/away"), headers)).body, "ok");
  // The other server got exactly one request, which has X-Probe but not Authorization.
  const auto away = other.received();
  ASSERT_EQ(away.size(), 1u);
  EXPECT_EQ(away[0].headers.count("Authorization"), 0u);
  EXPECT_EQ(away[0].headers.count("X-Probe"), 1u);

  // On the same host it stays, so a redirect within the API still works.
  EXPECT_EQ(expect_response(client_.get(url("/near"), headers)).body, "ok");
  const auto near = server_.received();
  ASSERT_EQ(near.back().path, "/t");
  // The first server's /t handler answered the redirect from /near, and the last request it saw
  // still carried the full key.
  EXPECT_EQ(near.back().headers.find("Authorization")->second, "Bearer " + std::string(kSecret));
}

TEST_F(HttpClientTest, NoResponseCarriesLibcurlsText) {
  // A loopback port with nothing listening, so the connection is refused and the message carries
  // libcurl's text about connecting.
  const int port = test::closed_loopback_port();
  ASSERT_GT(port, 0);
  const HttpError refused =
      expect_error(client_.get("http://127.0.0.1:" + std::to_string(port) + "/", kAuth));
  EXPECT_EQ(refused.kind, HttpErrorKind::no_response);
  EXPECT_EQ(refused.status, 0);
  EXPECT_NE(refused.message.find("connect"), std::string::npos) << refused.message;
}

TEST_F(HttpClientTest, AddressesThatAreNotHttpFailBeforeAnythingIsSent) {
  // None of these is an http address. The ftp one points at the test server's own port, so the
  // empty record of received requests shows that it was never contacted.
  for (const std::string& bad :
       {std::string(""), std::string("no address"), "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/",
        std::string("file:///etc/passwd"), std::string("127.0.0.1/x")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(expect_error(client_.get(bad, kAuth)).kind, HttpErrorKind::no_response);
  }
  EXPECT_TRUE(server_.received().empty());
}

TEST_F(HttpClientTest, ExtraHeadersArriveAsGiven) {
  server_.on_get(
      "/h", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  // The query string arrives as part of the target, and header values arrive unchanged, including
  // the inner space.
  expect_response(client_.get(url("/h?x=1"), {{"Authorization", "Bearer abc"}, {"X-Probe", "v 1"}}));
  const auto received = server_.received();
  ASSERT_EQ(received.size(), 1u);
  const httplib::Headers& h = received[0].headers;
  EXPECT_EQ(received[0].target, "/h?x=1");
  EXPECT_EQ(h.find("Authorization")->second, "Bearer abc");
  EXPECT_EQ(h.find("X-Probe")->second, "v 1");

  // The test server drops empty headers, so look at the raw request.
  SilentListener raw;
  // The get runs on its own thread because it blocks until its time-out or a hang-up;
  // read_request_head on this thread hangs up after the head arrives, which ends the get.
  std::thread client([&] {
    // The listener never answers: only the request it read matters here.
    (void)client_.get("http://127.0.0.1:" + std::to_string(raw.port()) + "/", {{"X-Empty", ""}});
  });
  const std::string head = raw.read_request_head();
  client.join();
  // An empty value is sent as the name, a colon and the line end, with no space after the colon.
  EXPECT_NE(head.find("\r\nX-Empty:\r\n"), std::string::npos) << head;
}

TEST_F(HttpClientTest, AHeaderThatWouldSplitTheRequestIsRefusedUnsent) {
  const std::string secret(kSecret);
  // Each set has a CR, LF or NUL in a value, or a name that is empty or holds a line break or a
  // colon. All are refused with kBadHeaderText, and expect_error still checks that the message
  // does not show the key.
  const std::vector<HttpHeader> bad[] = {
      {{"Authorization", "Bearer " + secret + "\r\nX-Injected: 1"}},
      {{"Authorization", "Bearer " + secret + "\n"}},
      {{"Authorization", std::string("Bearer \0", 8) + secret}},
      {{"X-Name\r\nX-Injected", "1"}},
      {{"", "1"}},
      {{"Bad:Name", "1"}},
  };
  for (const auto& headers : bad) {
    const HttpError error = expect_error(client_.get(url("/h"), headers));
    EXPECT_EQ(error.kind, HttpErrorKind::no_response);
    EXPECT_EQ(error.message, kBadHeaderText);
  }
  EXPECT_TRUE(server_.received().empty());
}

TEST_F(HttpClientTest, OneClientServesSeveralThreadsAtOnce) {
  server_.on_get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_param_value("i"), "text/plain");
  });
  constexpr int kThreads = 6, kEach = 5;
  // Each thread writes only its own entry of bodies, so the shared vector needs no lock. The
  // bodies echo the number sent, so thread 2's fourth request (i = 3) expects "203".
  std::vector<std::vector<std::string>> bodies(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const HttpResult r = client_.get(url("/echo?i=" + std::to_string(t * 100 + i)), kAuth);
        bodies[t].push_back(std::holds_alternative<HttpResponse>(r) ? std::get<HttpResponse>(r).body
                                                                    : "error");
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(bodies[t][i], std::to_string(t * 100 + i));
  }
}

TEST_F(HttpClientTest, ARequestMayCarryItsOwnBodyLimit) {
  // The server may still be writing when the client has given up, so its providers own what they use.
  const auto block = std::make_shared<const std::string>(4096, 'b');
  // One limit lies below the default and one above it, so the option must be able both to lower
  // the cap and to raise it. Each limit is tried at its size and one byte over, both chunked and
  // with an announced length.
  for (const std::size_t limit : {std::size_t{1000}, kMiB10 + 4096}) {
    for (const std::size_t size : {limit, limit + 1}) {
      SCOPED_TRACE(std::to_string(limit) + " / " + std::to_string(size));
      for (const bool chunked : {false, true}) {
        server_.on_get("/sized", [block, size, chunked](const httplib::Request&, httplib::Response& res) {
          const auto provide = [block, size](size_t offset, httplib::DataSink& sink) {
            if (offset >= size) {
              sink.done();
              return true;
            }
            return sink.write(block->data(), std::min(block->size(), size - offset));
          };
          if (chunked) {
            res.set_chunked_content_provider("application/octet-stream", provide);
          } else {
            res.set_content_provider(size, "application/octet-stream",
                                     [block, size](size_t offset, size_t, httplib::DataSink& sink) {
                                       return sink.write(block->data(),
                                                         std::min(block->size(), size - offset));
                                     });
          }
        });
        HttpRequestOptions options;
        options.max_body_bytes = limit;
        const HttpResult result = client_.get_with(url("/sized"), {}, options);
        if (size <= limit) {
          EXPECT_EQ(expect_response(result).body.size(), size);
        } else {
          const HttpError error = expect_error(result);
          EXPECT_EQ(error.kind, HttpErrorKind::unreadable_body);
          // The message names the limit in force; at the default limit it is exactly
          // kResponseTooBigText.
          EXPECT_EQ(error.message, response_too_big_text(limit));
        }
      }
    }
  }
  EXPECT_EQ(response_too_big_text(kMaxResponseBytes), kResponseTooBigText);
}

TEST_F(HttpClientTest, ARawBodyComesBackByteForByte) {
  // The literal is split after \x7f so that the E is not read as one more hex digit of that
  // escape. The length 9 keeps the NUL and every byte after it.
  const std::string bytes(
      "\x7f"
      "ELF\0\xff\xfe\xc3(",
      9);
  server_.on_get("/bin", [bytes](const httplib::Request&, httplib::Response& res) {
    res.set_content(bytes, "application/octet-stream");
  });
  HttpRequestOptions raw;
  raw.raw_body = true;
  EXPECT_EQ(expect_response(client_.get_with(url("/bin"), {}, raw)).body, bytes);
  // Without it the same bytes arrive as text, each ill-formed sequence replaced.
  EXPECT_EQ(expect_response(client_.get(url("/bin"), {})).body, json::lossy_utf8(bytes));
  // Guards that the sample really holds bytes that lossy_utf8 changes; otherwise the two checks
  // above would show nothing.
  EXPECT_NE(json::lossy_utf8(bytes), bytes);
}

TEST_F(HttpClientTest, HttpsOnlyRefusesAnHttpAddressUnsent) {
  HttpRequestOptions https_only;
  https_only.https_only = true;
  // An http address under https_only fails with kHttpsOnlyText, and the server's empty record
  // shows that nothing was sent.
  const HttpError error = expect_error(client_.get_with(url("/x"), kAuth, https_only));
  EXPECT_EQ(error.kind, HttpErrorKind::no_response);
  EXPECT_EQ(error.message, kHttpsOnlyText);
  EXPECT_TRUE(server_.received().empty());
}

// An https server under a certificate authority made for the test, which the client trusts only as
// its loopback test authority.
class HttpsClientTest : public ::testing::Test {
 protected:
  // One authority serves the whole suite. The fixture members below read it, so it must exist
  // before the first test builds them.
  static void SetUpTestSuite() { authority_ = std::make_unique<test::TestCertificateAuthority>(); }
  static void TearDownTestSuite() { authority_.reset(); }

  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }

  static inline std::unique_ptr<test::TestCertificateAuthority> authority_;
  // The server presents files issued by the authority, and the client gets the authority's CA
  // file.
  TestHttpServer server_{authority_->server_files()};
  CurlHttpClient client_{10s, authority_->ca_file()};
};

TEST_F(HttpsClientTest, TheTestAuthorityIsTrustedForLoopbackAddressesOnly) {
  server_.on_get(
      "/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  ASSERT_EQ(server_.base_url().rfind("https://127.0.0.1:", 0), 0u);
  EXPECT_EQ(expect_response(client_.get(url("/hello"), {})).body, "hi");
  HttpRequestOptions https_only;
  https_only.https_only = true;
  EXPECT_EQ(expect_response(client_.get_with(url("/hello"), {}, https_only)).body, "hi");
  const std::string by_name = "https://localhost:" + std::to_string(server_.port()) + "/hello";
  // The same server also answers when reached by the name localhost.
  EXPECT_EQ(expect_response(client_.get(by_name, {})).body, "hi");

  // Without the setting the same server is a stranger: the certificate is refused before any request.
  CurlHttpClient production(10s);
  const HttpError refused = expect_error(production.get(url("/hello"), {}));
  EXPECT_EQ(refused.kind, HttpErrorKind::no_response);
  // The server recorded three requests, so the production client's attempt never arrived.
  EXPECT_EQ(server_.received().size(), 3u);
}

TEST_F(HttpsClientTest, ARedirectFromHttpsToHttpIsNotFollowed) {
  TestHttpServer plain;
  plain.on_get("/p",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("p", "text/plain"); });
  server_.on_get("/down",
                 [target = plain.base_url() + "/p"](const httplib::Request&, httplib::Response& res) {
                   res.set_redirect(target, 302);
                 });
  server_.on_get("/p",
                 [](const httplib::Request&, httplib::Response& res) { res.set_content("s", "text/plain"); });
  // /down leads from https to plain http and must fail with either set of options, while /up stays
  // on https and must succeed.
  server_.on_get("/up", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/p", 302); });
  HttpRequestOptions https_only;
  https_only.https_only = true;
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "https only" : "default");
    const HttpRequestOptions options = strict ? https_only : HttpRequestOptions{};
    EXPECT_EQ(expect_error(client_.get_with(url("/down"), {}, options)).kind, HttpErrorKind::no_response);
    EXPECT_EQ(expect_response(client_.get_with(url("/up"), {}, options)).body, "s");
  }
  // Not even one request reached the plain server, with or without https_only.
  EXPECT_TRUE(plain.received().empty());
}

// A request under the test authority stays on loopback hosts. The other host's name is sent to 127.0.0.1
// by a resolve entry and is in the server's certificate, so only the rule can refuse it; no packet
// leaves the machine.
TEST_F(HttpsClientTest, TheTestAuthorityStaysOnLoopbackHostsThroughRedirects) {
  const std::string port = std::to_string(server_.port());
  const std::string other = std::string("https://") + test::kTestOtherHostName + ":" + port;
  CurlHttpClient client(10s, authority_->ca_file(),
                        {std::string(test::kTestOtherHostName) + ":" + port + ":127.0.0.1"});
  server_.on_get(
      "/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  server_.on_get("/to-localhost", [port](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://localhost:" + port + "/hello", 302);
  });
  server_.on_get("/away", [other](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other + "/hello", 302);
  });

  EXPECT_EQ(expect_response(client.get(url("/to-localhost"), {})).body, "hi");
  // The redirect to localhost was followed, but the redirect to the other name is refused with the
  // loopback rule's own message.
  const HttpError refused = expect_error(client.get(url("/away"), {}));
  EXPECT_EQ(refused.kind, HttpErrorKind::no_response);
  EXPECT_EQ(refused.message, kTestAuthorityLoopbackOnlyText);
  // Asked directly, the other host is no loopback host: the system's certificates decide, and refuse.
  EXPECT_EQ(expect_error(client.get(other + "/hello", {})).kind, HttpErrorKind::no_response);

  std::vector<std::string> paths;
  for (const auto& r : server_.received()) paths.push_back(r.path);
  // Only these three paths arrived; neither request for the other name reached /hello.
  EXPECT_EQ(paths, (std::vector<std::string>{"/to-localhost", "/hello", "/away"}));

  // The resolve entry does reach this machine: over plain http the name answers.
  TestHttpServer plain;
  plain.on_get("/p",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("p", "text/plain"); });
  const std::string plain_port = std::to_string(plain.port());
  // The same kind of resolve entry for the plain server's port shows that the name does lead to
  // this machine.
  CurlHttpClient plain_client(10s, authority_->ca_file(),
                              {std::string(test::kTestOtherHostName) + ":" + plain_port + ":127.0.0.1"});
  EXPECT_EQ(
      expect_response(
          plain_client.get(std::string("http://") + test::kTestOtherHostName + ":" + plain_port + "/p", {}))
          .body,
      "p");
}

// A proxy named in the environment would carry the request to wherever the proxy is, past the
// loopback rule. Here the "proxy" is a plain loopback server that cannot tunnel: a request that went
// through it would fail.
TEST_F(HttpsClientTest, TheTestAuthorityIgnoresProxiesOfTheEnvironment) {
  TestHttpServer proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Construction sets all four proxy variables and clears both no-proxy lists; destruction unsets
  // the four proxy variables, even when an expectation fails.
  struct Environment {
    explicit Environment(const std::string& proxy) {
      for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::setenv(name, proxy.c_str(), 1);
      ::unsetenv("no_proxy");
      ::unsetenv("NO_PROXY");
    }
    ~Environment() {
      for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    }
  } environment(proxy_url);
  server_.on_get(
      "/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  CurlHttpClient client(10s, authority_->ca_file());

  const std::string direct = "https://localhost:" + std::to_string(server_.port()) + "/hello";
  EXPECT_EQ(expect_response(client.get(direct, {})).body, "hi");
  // The proxy recorded nothing, so the request went straight to the https server.
  EXPECT_TRUE(proxy.received().empty());
}

// A client that implements get() alone, as the test fakes do.
class MemoryClient final : public HttpClient {
 public:
  // Records each address it is asked for and always answers 200 with body, knowing nothing of
  // request options.
  HttpResult get(const std::string& url, const std::vector<HttpHeader>&) override {
    urls.push_back(url);
    return HttpResponse{200, body};
  }
  std::string body;
  std::vector<std::string> urls;
};

// get_with on a client that overrides only get must still check https_only before calling get and
// the body limit after it.
TEST(HttpClientDefaultOptionsTest, ClientsWithGetAloneStillApplyTheRequestOptions) {
  MemoryClient client;
  client.body = std::string(2000, 'm');
  HttpRequestOptions options;
  options.max_body_bytes = 2000;
  options.https_only = true;
  // A body of 2000 bytes passes a limit of 2000; one byte less of limit turns the same body into
  // an unreadable_body error.
  EXPECT_EQ(std::get<HttpResponse>(client.get_with("https://a.example/x", {}, options)).body.size(), 2000u);

  options.max_body_bytes = 1999;
  const HttpError big = std::get<HttpError>(client.get_with("https://a.example/x", {}, options));
  EXPECT_EQ(big.kind, HttpErrorKind::unreadable_body);
  EXPECT_EQ(big.message, response_too_big_text(1999));

  const HttpError plain = std::get<HttpError>(client.get_with("http://a.example/x", {}, options));
  EXPECT_EQ(plain.message, kHttpsOnlyText);
  EXPECT_EQ(client.urls.size(), 2u);  // the http address was never asked
}

}  // namespace
}  // namespace mb::net
