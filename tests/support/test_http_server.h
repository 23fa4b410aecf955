#pragma once
// A plain-HTTP server on 127.0.0.1 and an ephemeral port, run inside the test process for the life of
// the object, for tests of code that talks to the network.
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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mb::test {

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

  TestHttpServer();   // listening when it returns; fails the test and throws when it cannot bind
  ~TestHttpServer();  // releases stalled handlers, stops, joins
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Answers GET requests of exactly `path` (the query is not part of it).
  void on_get(const std::string& path, Handler handler);

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>", no trailing slash

  // Every request received so far, in order of arrival.
  std::vector<Received> received() const;

  // For a handler that must not answer (a stalled server): blocks until the server is being destroyed,
  // at most 30 seconds so a broken test cannot hang.
  void stall() const;

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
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
