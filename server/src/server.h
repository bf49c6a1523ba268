#pragma once

#include "api.h"
#include "hub.h"

#include <cstddef>
#include <string>

namespace qs {

struct ServerOptions {
    std::string host = "127.0.0.1";
    unsigned short port = 8787;
    std::string tls_cert;
    std::string tls_key;
    int threads = 2;
    // Realtime sockets one account may hold open at once; more are refused
    // with 429, so that one account cannot take every connection.
    std::size_t max_sockets_per_account = 100;
    // One line per request on standard output.
    bool access_log = true;
};

// Serves HTTP/1.1 and the WebSocket on one port (HTTPS and WSS with a
// certificate) until SIGINT or SIGTERM. Prints "listening on URL" once bound.
// Returns the process exit code.
int run_server(Api& api, Hub& hub, const ServerOptions& options);

} // namespace qs
