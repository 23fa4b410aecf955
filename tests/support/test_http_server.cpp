#include "support/test_http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace mb::test {

TestHttpServer::TestHttpServer() : server_(std::make_unique<httplib::Server>()), scheme_("http") {
  start();
}

TestHttpServer::TestHttpServer(const TestTlsFiles& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.private_key.c_str())),
      scheme_("https") {
  if (!server_->is_valid()) {
    ADD_FAILURE() << "test HTTPS server could not load " << tls.certificate << " and " << tls.private_key;
    throw std::runtime_error("test HTTPS server could not load its certificate");
  }
  start();
}

void TestHttpServer::start() {
  // httplib gives up on a client that has not read for 5 s; a client under a sanitizer on a busy machine
  // can take that long, and a test would then see the connection cut instead of what it checks.
  server_->set_write_timeout(60, 0);
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    ADD_FAILURE() << "test HTTP server could not bind to 127.0.0.1";
    throw std::runtime_error("test HTTP server could not bind");
  }
  // The socket already listens, so connections queue even before this thread accepts them.
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listen_ended_ = true;
  });
}

TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  // stop() is a no-op until the accept loop runs, and then it would never end.
  while (!server_->is_running() && !listen_ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server_->stop();
  thread_.join();
}

void TestHttpServer::on_get(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

std::string TestHttpServer::base_url() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<TestHttpServer::Received> TestHttpServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void TestHttpServer::stall() const {
  std::unique_lock lock(mutex_);
  stopping_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
}

void TestHttpServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    received_.push_back({req.path, req.target, req.params, req.headers});
    if (const auto it = handlers_.find(req.path); it != handlers_.end()) handler = it->second;
  }
  if (!handler) {
    res.status = 404;
    res.set_content("no handler for " + req.path, "text/plain");
    return;
  }
  handler(req, res);
}

int closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace mb::test
