/*
 * Answers requests for the page's scheme, which arrive on the main thread. Another host gets a 404
 * at once, the transfer path goes to the installed handler, and any other path is looked up and
 * decoded by a runtime worker. The worker posts its response back, and the main loop finishes the
 * request with it. The scheme object travels as a raw pointer, so it has to stay alive until the
 * last request is done.
 */
#include "src/shell/asset_scheme.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>
#include <memory>

#include "src/shell/asset_server.h"
#include "src/shell/main_loop.h"
#include "src/shell/origin.h"
#include "src/shell/scheme_call.h"

namespace lumorel::shell {
namespace {

// Holds a reference on the request while a worker decodes its file.
struct RequestRef {
  explicit RequestRef(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~RequestRef() { g_object_unref(request); }
  // A copy would drop the same reference twice.
  RequestRef(const RequestRef&) = delete;
  RequestRef& operator=(const RequestRef&) = delete;
  WebKitURISchemeRequest* request;
};

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    default: return "Internal Server Error";
  }
}

void finish(WebKitURISchemeRequest* request, AssetResponse response) {
  // The body moves to the heap and GBytes wraps it without copying. The free function deletes it
  // once the last reference is gone, so the stream may still be read after this function returns.
  auto* body = new Bytes(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<Bytes*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), reason_phrase(response.status));
  webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  // serve_asset fills this for HTML only; when it is empty, no policy header is sent.
  if (!response.content_security_policy.empty()) {
    soup_message_headers_replace(headers, "Content-Security-Policy", response.content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers

  webkit_uri_scheme_request_finish_with_response(request, reply);
  // The reply and the stream hold their own references to what they still need, so these calls
  // drop only the ones taken here.
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

AssetScheme::AssetScheme(const AssetTable& table, std::string policy, Runtime& runtime)
    : table_(table), policy_(std::move(policy)), runtime_(runtime) {}

void AssetScheme::register_on(WebKitWebContext* context) {
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { on_request(request, self); }, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void AssetScheme::on_request(void* raw_request, void* raw_self) {
  auto* self = static_cast<AssetScheme*>(raw_self);
  auto* request = static_cast<WebKitURISchemeRequest*>(raw_request);
  try {
    auto path = page_path_of(webkit_uri_scheme_request_get_uri(request));
    if (!path) {  // our scheme under another host: not our page
      finish(request, text_response(404, kAssetNotFound));
      return;
    }
    // Checked before the table lookup, so a page file under this path would not be served. The
    // handler runs right here on the main thread, and finishing the request is left to it.
    if (*path == kTransferPath) {
      if (self->transfers_) self->transfers_(request);
      else finish(request, text_response(404, kAssetNotFound));
      return;
    }
    // The request is a main-thread object: the worker only carries the reference on to
    // the main loop, where it is used and released.
    auto ref = std::make_shared<RequestRef>(request);
    self->runtime_.spawn([self, ref = std::move(ref), path = std::move(*path)]() mutable {
      // The response is held by pointer so that the posted callback can move the body out instead
      // of copying it. The request reference is moved into that callback, not copied, so that the
      // worker keeps none that it might release last, off the main thread.
      auto response = std::make_shared<AssetResponse>(serve_asset(self->table_, self->policy_, path));
      post_to_main_loop([ref = std::move(ref), response] { finish(ref->request, std::move(*response)); });
    });
  } catch (const std::exception& e) {  // nothing may unwind into the webview
    std::fprintf(stderr, "[shell] serving a page file failed: %s\n", e.what());
  }
}

}  // namespace lumorel::shell
