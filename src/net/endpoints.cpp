/*
 * Judges addresses with libcurl's URL parser and picks each endpoint. An environment override is
 * taken only when it parses as an http or https address with a loopback host and no credentials;
 * otherwise the built-in address is used. Each check parses into a fresh CURLU handle, freed by
 * UrlDeleter, and reads parts back through url_part.
 */
#include "net/endpoints.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace mb::net {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// One part of a parsed address; nothing when the address has no such part.
std::optional<std::string> url_part(CURLU* url, CURLUPart which) {
  // A part the address lacks makes curl_url_get fail, which becomes nullopt; a part that is found
  // is copied and its libcurl buffer freed with curl_free.
  char* part = nullptr;
  if (curl_url_get(url, which, &part, 0) != CURLUE_OK || !part) return std::nullopt;
  std::string text(part);
  curl_free(part);
  return text;
}

bool is_loopback_host(const std::string& host) {
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  in_addr v4{};
  // inet_pton takes only four decimal parts; libcurl has already rewritten short forms like 127.1.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  // An IPv6 host comes back in brackets; only the exact address ::1 counts, so a v4-mapped
  // loopback address does not.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    const std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 &&
           std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  }
  return false;
}

}  // namespace

// Parse, require the http or https scheme, refuse credentials, then test the host that libcurl
// itself read.
bool is_loopback_http_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return false;
  const std::string text(url);
  if (text.size() != std::strlen(text.c_str())) return false;  // a NUL would cut the address short
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return false;
  if (url_part(parsed.get(), CURLUPART_USER) || url_part(parsed.get(), CURLUPART_PASSWORD)) return false;
  const auto host = url_part(parsed.get(), CURLUPART_HOST);
  return host && is_loopback_host(*host);
}

bool is_https_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return false;
  const std::string text(url);
  if (text.size() != std::strlen(text.c_str())) return false;
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  const auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const auto host = url_part(parsed.get(), CURLUPART_HOST);
  // Unlike the loopback check, this one allows credentials, and any non-empty host passes.
  return scheme && *scheme == "https" && host && !host->empty();
}

std::string endpoint_or_override(std::string_view fallback, std::optional<std::string_view> override_url) {
  // An absent or non-loopback override falls back to the built-in address without reporting
  // anything.
  if (override_url && is_loopback_http_url(*override_url)) return std::string(*override_url);
  return std::string(fallback);
}

Endpoints endpoints_from_environment() {
  // An unset variable gives nothing and so the built-in address; a set one, even empty, must pass
  // the loopback check.
  const auto read = [](const char* name) -> std::optional<std::string_view> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
  };
  return Endpoints{endpoint_or_override(kPriceListUrl, read(kPriceListUrlVariable)),
                   endpoint_or_override(kOpenAiApiBase, read(kOpenAiBaseUrlVariable))};
}

}  // namespace mb::net
