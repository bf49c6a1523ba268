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
    // Open connections of every kind at once; 0 takes a share of the
    // open-file limit, so that the limit itself is never what refuses.
    std::size_t max_connections = 0;
    // Open connections from one peer address; 0 for no limit (behind a
    // proxy, where every client has the proxy's address).
    std::size_t max_connections_per_address = 64;
    // A request's header must arrive whole within this many seconds of the
    // connection falling idle.
    int header_timeout_seconds = 10;
    // A body must arrive within this many seconds plus one second for every
    // `body_min_rate` bytes received, so large uploads get their time and a
    // dripped body does not.
    int body_timeout_seconds = 30;
    std::size_t body_min_rate = 8192;
};

// The connection limit when none is given: half of what the open-file limit
// leaves after a reserve for the store, previews and exports (a connection may
// hold an upload's file as well as its socket).
std::size_t default_max_connections();

// Serves HTTP/1.1 and the WebSocket on one port (HTTPS and WSS with a
// certificate) until SIGINT or SIGTERM. Prints "listening on URL" once bound.
// Returns the process exit code.
int run_server(Api& api, Hub& hub, const ServerOptions& options);

} // namespace qs
