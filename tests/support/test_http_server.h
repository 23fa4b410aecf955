#pragma once
// An HTTP (or, given a certificate, HTTPS) server on 127.0.0.1 and an ephemeral port, run inside the
// test process for the life of the object, for tests of code that talks to the network.
//
//   TestHttpServer server;
//   server.on_get("/prices", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content("{}", "application/json");
//   });
//   fetch(server.base_url() + "/prices");
//
// Handlers may be added or replaced at any time; a GET of a path without a handler answers 404.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mb::test {

// A server certificate and its private key, PEM files (see test_certificate_authority.h).
struct TestTlsFiles {
  std::string certificate;
  std::string private_key;
};

class TestHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // What arrived, as the server parsed it.
  struct Received {
    std::string path;    // without the query
    std::string target;  // path and query as sent
    httplib::Params params;
    httplib::Headers headers;  // names compare case-insensitively
  };

  TestHttpServer();  // listening when it returns; fails the test and throws when it cannot bind
  // The same, speaking https with the given certificate.
  explicit TestHttpServer(const TestTlsFiles& tls);
  ~TestHttpServer();  // releases stalled handlers, stops, joins
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Answers GET requests of exactly `path` (the query is not part of it).
  void on_get(const std::string& path, Handler handler);

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>" ("https://…" with TLS), no trailing slash

  // Every request received so far, in order of arrival.
  std::vector<Received> received() const;

  // For a handler that must not answer (a stalled server): blocks until the server is being destroyed,
  // at most 30 seconds so a broken test cannot hang.
  void stall() const;

 private:
  void start();
  void dispatch(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = -1;
  std::atomic<bool> listen_ended_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, Handler> handlers_;
  std::vector<Received> received_;
};

// A loopback port that nothing listens on (bound once, then closed), for "connection refused".
int closed_loopback_port();

}  // namespace mb::test
