#pragma once

#include <pqxx/pqxx>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qs {

// A few connections to one PostgreSQL server, opened when first needed.
// A connection that breaks (the server restarted, the network dropped it) is
// thrown away with every idle one, and the call is made once more on a fresh
// connection; when that fails too the caller gets StoreUnavailable, and the
// next call tries again. So the service recovers by itself once the database
// is back.
class PgPool {
public:
    PgPool(std::string url, std::size_t size);
    ~PgPool();
    PgPool(const PgPool&) = delete;
    PgPool& operator=(const PgPool&) = delete;

    // Runs `work` with a connection of its own. Throws StoreUnavailable when
    // the server cannot be reached; SQL errors pass through unchanged.
    void run(const std::function<void(pqxx::connection&)>& work);

    // A new connection outside the pool (the notification listener keeps one).
    std::unique_ptr<pqxx::connection> connect() const;

private:
    std::unique_ptr<pqxx::connection> acquire();
    void release(std::unique_ptr<pqxx::connection> connection);
    void discard_all_idle();

    std::string m_url;
    std::size_t m_size;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<pqxx::connection>> m_idle;
    std::size_t m_open = 0;
};

// The connection string libpq gets for a `postgresql://` address: the
// operator's own parameters kept, a connection time-out added when absent.
std::string pg_connection_string(const std::string& url);

} // namespace qs
