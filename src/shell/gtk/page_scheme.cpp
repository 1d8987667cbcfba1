// Serves the embedded page under the shell's own scheme: each asset by its exact key,
// decompressed, with its content type, and for HTML the content security policy header.

#include <libsoup/soup.h>

#include <string>

#include "shell/assets.hpp"
#include "shell/gtk/window_slot.hpp"

namespace ondra::shell::gtk {

namespace {

// The body moves into a heap string that the GBytes owns and deletes with its last reference, so
// WebKit can still read the stream after this function returns, without the text being copied
// again.
void finish_with(WebKitURISchemeRequest* request, AssetResponse&& response) {
  auto* body = new std::string(std::move(response.body));
  const auto size = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference, so dropping this one does not free the body.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (response.content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", response.content_security_policy->c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
}

// The data pointer is the config given to register_page_scheme; a null path is looked up as an
// empty one.
void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* config = static_cast<const AppConfig*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse response = serve_asset(config->assets, config->security_policy, path ? path : "", &random_nonce);
  if (tracing()) {
    trace(std::string("served ") + (path ? path : "") + " " + std::to_string(response.status) +
          (response.content_security_policy ? " csp=" + *response.content_security_policy : std::string()));
  }
  finish_with(request, std::move(response));
}

}  // namespace

bool shows_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return false;
  const std::string_view address(uri);
  if (address == kPlaceholderAddress) return false;
  return address.starts_with(kPageOrigin) && address.size() > kPageOrigin.size() && address[kPageOrigin.size()] == '/';
}

// The context keeps only a bare pointer to the config, with no destroy notify, so the config must
// stay alive and in place as long as requests can arrive. The const_cast merely fits the gpointer
// parameter; serve_request reads it back as const.
void register_page_scheme(WebKitWebContext* context, const AppConfig& config) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve_request, const_cast<AppConfig*>(&config),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace ondra::shell::gtk
