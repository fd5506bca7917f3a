// Serves the asset table under our URL scheme: registers the scheme on a web context,
// marks it secure and CORS-enabled (so the page is a secure context with working
// crypto, module scripts and same-origin fetch), and answers each request by
// decoding its stream on a runtime worker and finishing it on the main loop.
#pragma once

#include <functional>
#include <string>

#include "src/shell/asset_table.h"
#include "src/shell/runtime.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace lumorel::shell {

class AssetScheme {
 public:
  // The table, policy and runtime must outlive every request; the App owns all three.
  AssetScheme(const AssetTable& table, std::string policy, Runtime& runtime);
  AssetScheme(const AssetScheme&) = delete;
  AssetScheme& operator=(const AssetScheme&) = delete;

  void register_on(WebKitWebContext* context);

  // Requests for the transfer path (scheme_call.h) go here instead of to the page's files;
  // without a handler they are not found. Main thread.
  using TransferHandler = std::function<void(WebKitURISchemeRequest*)>;
  void set_transfer_handler(TransferHandler handler) { transfers_ = std::move(handler); }

 private:
  static void on_request(void* request, void* self);

  const AssetTable& table_;
  const std::string policy_;
  Runtime& runtime_;
  TransferHandler transfers_;
};

}  // namespace lumorel::shell
