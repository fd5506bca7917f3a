// The origins (scheme and host) the page talks to. They are read at build time from the
// page's own settings modules, the account server's default address and the online
// services' base addresses, and generated into C++ (tools/gen-assets.mjs --origins), so
// the content security policy always admits exactly the servers the page calls.
#pragma once

#include <string_view>

namespace lumorel::manifest {

struct PageOrigins {
  std::string_view account_server;  // the account server's default base address
  std::string_view uapi;            // the UAPI dictionary service
  std::string_view ruseo;           // the ruseo dictionary service
  std::string_view dictdev;         // the dictionaryapi service
  std::string_view freedict;        // the free dictionary service
  std::string_view audio;           // the pronunciation-audio service the word card plays from
};

// Generated from the page's modules.
const PageOrigins& page_origins();

}  // namespace lumorel::manifest
