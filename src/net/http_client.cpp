#include "net/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

#include "json/utf8.h"
#include "net/endpoints.h"

namespace mb::net {

namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// curl_global_init is not thread-safe and must run once before any handle exists.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

HttpError no_response(std::string message) {
  return HttpError{HttpErrorKind::no_response, 0, {}, std::move(message)};
}

HttpError error_status(long status, std::string body) {
  return HttpError{HttpErrorKind::status, status, std::move(body), "HTTP " + std::to_string(status)};
}

// What the write callback fills. It must never throw into libcurl, so failures become flags.
struct Sink {
  std::size_t limit = kMaxResponseBytes;
  std::string bytes;
  bool too_big = false;
  bool out_of_memory = false;
};

extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (n > sink->limit - sink->bytes.size()) {
    sink->too_big = true;
    return 0;  // anything but n stops the transfer at once
  }
  try {
    sink->bytes.append(data, n);
  } catch (...) {
    sink->out_of_memory = true;
    return 0;
  }
  return n;
}

// A request under the loopback test authority: each new connection must be for a loopback host.
struct LoopbackGuard {
  CURL* easy = nullptr;
  bool refused = false;
};

// Called before each connection's socket is opened, after a redirect too: the address the transfer is
// at now is the one the connection is for.
extern "C" curl_socket_t open_loopback_socket(void* user, curlsocktype, curl_sockaddr* address) noexcept {
  auto* guard = static_cast<LoopbackGuard*>(user);
  char* current = nullptr;
  if (curl_easy_getinfo(guard->easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr ||
      !is_loopback_http_url(current)) {
    guard->refused = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// A line break or NUL in a header would end it early and smuggle the rest in as a header of its own.
bool safe_header(const HttpHeader& h) {
  const auto bad = [](std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
  };
  return !h.name.empty() && h.name.find(':') == std::string::npos && !bad(h.name) && !bad(h.value);
}

// The address's scheme ("http" or "https"); otherwise false with a text saying why. The text never
// quotes the address, which may hold credentials.
bool url_scheme(const std::string& url, std::string& scheme, std::string& error) {
  UrlHandle parsed(curl_url());
  if (!parsed) {
    error = "out of memory";
    return false;
  }
  if (url.size() != std::char_traits<char>::length(url.c_str())) {
    error = curl_url_strerror(CURLUE_MALFORMED_INPUT);
    return false;
  }
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    error = curl_url_strerror(rc);
    return false;
  }
  char* part = nullptr;
  if (const CURLUcode rc = curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0); rc != CURLUE_OK) {
    error = curl_url_strerror(rc);
    return false;
  }
  scheme = part;  // libcurl hands the scheme back in lower case
  curl_free(part);
  if (scheme != "http" && scheme != "https") {
    error = curl_url_strerror(CURLUE_UNSUPPORTED_SCHEME);
    return false;
  }
  return true;
}

}  // namespace

std::string response_too_big_text(std::size_t limit) {
  return "response too big (over " + std::to_string(limit) + " bytes)";
}

HttpResult HttpClient::get_with(const std::string& url, const std::vector<HttpHeader>& headers,
                                const HttpRequestOptions& options) {
  try {
    if (options.https_only && !is_https_url(url)) return no_response(kHttpsOnlyText);
    HttpResult result = get(url, headers);
    if (auto* response = std::get_if<HttpResponse>(&result);
        response && response->body.size() > options.max_body_bytes) {
      return HttpError{HttpErrorKind::unreadable_body,
                       response->status,
                       {},
                       response_too_big_text(options.max_body_bytes)};
    }
    if (auto* error = std::get_if<HttpError>(&result); error && error->body.size() > options.max_body_bytes) {
      error->body.clear();
    }
    return result;
  } catch (...) {
    return no_response("out of memory");
  }
}

HttpResult CurlHttpClient::get(const std::string& url, const std::vector<HttpHeader>& headers) {
  return get_with(url, headers, HttpRequestOptions{});
}

HttpResult CurlHttpClient::get_with(const std::string& url, const std::vector<HttpHeader>& headers,
                                    const HttpRequestOptions& options) {
  try {
    if (const CURLcode rc = global_init(); rc != CURLE_OK) return no_response(curl_easy_strerror(rc));

    std::string scheme, url_error;
    if (!url_scheme(url, scheme, url_error)) return no_response(url_error);
    if (options.https_only && scheme != "https") return no_response(kHttpsOnlyText);
    // Decided on the address as given; open_loopback_socket() keeps the request on loopback hosts.
    const bool test_authority =
        !loopback_test_ca_file_.empty() && scheme == "https" && is_loopback_http_url(url);

    HeaderList header_list;
    for (const HttpHeader& h : headers) {
      if (!safe_header(h)) return no_response(kBadHeaderText);
      // "Name:" alone would remove a header libcurl adds; "Name;" sends it with an empty value.
      const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
      if (!grown) return no_response("out of memory");
      header_list.release();  // the same list, now one longer
      header_list.reset(grown);
    }

    EasyHandle easy(curl_easy_init());
    if (!easy) return no_response("could not start an HTTP request");
    CURL* h = easy.get();

    Sink sink;
    sink.limit = options.max_body_bytes;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const curl_off_t max_size = static_cast<curl_off_t>(options.max_body_bytes);
    // 0 would mean no time-out at all to libcurl.
    const auto timeout = options.timeout.count() > 0 ? options.timeout : timeout_;
    const long timeout_ms = std::max(1L, static_cast<long>(timeout.count()));
    HeaderList resolve_list;
    for (const std::string& entry : test_resolve_) {
      curl_slist* grown = curl_slist_append(resolve_list.get(), entry.c_str());
      if (!grown) return no_response("out of memory");
      resolve_list.release();
      resolve_list.reset(grown);
    }
    LoopbackGuard guard{easy.get()};

    // Every option below exists in the libcurl this is built against; a failure to set one can only be
    // out of memory, which the transfer then reports itself.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM for DNS time-outs: threads share signals
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, options.https_only ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, scheme.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every encoding libcurl can decode
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Meterbloom");
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, max_size);  // refuses a too long Content-Length early
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    if (options.stall_time.count() > 0) {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, options.stall_bytes_per_second));
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_time.count()));
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.stall_time.count() * 1000));
    }
    if (resolve_list) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_list.get());
    if (test_authority) {
      // Only that authority: the system's certificates are not consulted for this request, so it must
      // not reach any host but a loopback one, redirects included.
      curl_easy_setopt(h, CURLOPT_CAINFO, loopback_test_ca_file_.c_str());
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
      // A proxy from the environment would carry the request to a host of its own choosing.
      curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_loopback_socket);
      curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &guard);
    }

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    if (rc == CURLE_OK) {
      if (status >= 400) return error_status(status, json::lossy_utf8(sink.bytes));
      if (options.raw_body) return HttpResponse{status, std::move(sink.bytes)};
      return HttpResponse{status, json::lossy_utf8(sink.bytes)};
    }

    // A final status arrived but not its whole body. An error status still counts as that status,
    // with no body. libcurl hands only a final response's body to on_body; the code of a redirect that
    // could not be followed is no final response.
    if (status >= 400) return error_status(status, {});
    std::string message;
    if (guard.refused) {
      message = kTestAuthorityLoopbackOnlyText;
    } else if (sink.too_big || rc == CURLE_FILESIZE_EXCEEDED) {
      message = response_too_big_text(options.max_body_bytes);
    } else if (sink.out_of_memory) {
      message = "out of memory";
    } else {
      message = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
    }
    const bool body_failed = sink.too_big || sink.out_of_memory || rc == CURLE_FILESIZE_EXCEEDED;
    if (body_failed || (status >= 200 && status < 300)) {
      return HttpError{HttpErrorKind::unreadable_body, status, {}, std::move(message)};
    }
    return no_response(std::move(message));
  } catch (...) {
    return no_response("out of memory");
  }
}

}  // namespace mb::net
