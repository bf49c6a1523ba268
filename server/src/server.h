#pragma once

#include "api.h"
#include "hub.h"

#include <string>

namespace qs {

struct ServerOptions {
    std::string host = "127.0.0.1";
    unsigned short port = 8787;
    std::string tls_cert;
    std::string tls_key;
    int threads = 2;
};

// Serves HTTP/1.1 and the WebSocket on one port (HTTPS and WSS with a
// certificate) until SIGINT or SIGTERM. Prints "listening on URL" once bound.
// Returns the process exit code.
int run_server(Api& api, Hub& hub, const ServerOptions& options);

} // namespace qs
