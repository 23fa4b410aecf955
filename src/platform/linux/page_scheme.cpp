/*
 * Serves the page's custom scheme from the embedded files: page_response maps a request URI
 * through page_path_of to a file, a 404 or a 500, answer attaches the fixed header set with the
 * served policy, and finish turns the result into a WebKit response whose body stream owns its
 * bytes. serve ties these together and answers an exception as a failed request.
 */
#include "platform/linux/page_scheme.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "app/thread_facility.h"
#include "platform/linux/glib_handles.h"

namespace mb::platform {
namespace {

PageResponse answer(int status, std::string reason, std::string_view content_type, std::string policy,
                    std::string body) {
  PageResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.headers = {{std::string(kContentTypeHeader), std::string(content_type)},
                      {std::string(kContentSecurityPolicyHeader), std::move(policy)},
                      {std::string(kContentTypeOptionsHeader), std::string(kNoSniff)},
                      {std::string(kAllowOriginHeader), std::string(kPageOrigin)}};
  response.body = std::move(body);
  return response;
}

void finish(WebKitURISchemeRequest* request, PageResponse page) {
  // The body moves to the heap and lives as long as the stream that reads it.
  auto* body = new std::string(std::move(page.body));
  // The free function runs when the last reference to the bytes goes; the stream holds its own, so
  // the unref below leaves the body alive until the stream is done with it.
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  const auto stream = GObjectPtr<GInputStream>(g_memory_input_stream_new_from_bytes(bytes));
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);

  const auto response =
      GObjectPtr<WebKitURISchemeResponse>(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page.status), page.reason.c_str());
  // The headers replace the content type set on its own, so the type travels among them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  try {
    finish(request, page_response(context, webkit_uri_scheme_request_get_uri(request)));
  } catch (...) {
    const auto text = exception_text(std::current_exception());
    std::fprintf(stderr, "serving %s failed: %s\n", webkit_uri_scheme_request_get_uri(request), text.c_str());
    const GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
  }
}

}  // namespace

std::string page_uri(std::string_view url) {
  std::string uri(kPageOrigin);
  if (!url.starts_with('/')) uri += '/';
  uri += url;
  return uri;
}

std::optional<std::string_view> page_path_of(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return std::nullopt;
  std::string_view path = uri.substr(kPageOrigin.size());
  if (!path.starts_with('/')) return std::nullopt;
  // A query or a fragment is not part of the path: "index.html#top" is index.html.
  return path.substr(0, path.find_first_of("?#"));
}

PageResponse page_response(const AppContext& context, std::string_view uri) {
  const auto path = page_path_of(uri);
  // A foreign address has no path, so its 404 carries the policy served for "/".
  const std::string_view page = path.value_or("/");
  if (path) {
    if (const EmbeddedFile* file = context.assets.find(*path)) {
      if (auto bytes = context.assets.read(*path)) {
        return answer(200, "OK", file->mime_type, served_content_security_policy(context, page),
                      std::move(*bytes));
      }
      // A file that is listed but cannot be read gives a 500 with an empty body, unlike the 404
      // for an unknown path.
      return answer(500, "Internal Server Error", kNotFoundType,
                    served_content_security_policy(context, page), {});
    }
  }
  return answer(404, "Not Found", kNotFoundType, served_content_security_policy(context, page), {});
}

void register_page_scheme(WebKitWebContext* web_context, const AppContext& context) {
  const std::string scheme(kPageScheme);
  // The context travels as the callback's data with no destroy function, so WebKit never frees it;
  // the const_cast only fits the gpointer parameter.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve,
                                         const_cast<AppContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
}

}  // namespace mb::platform
