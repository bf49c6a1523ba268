#include "pg_pool.h"

#include "store.h"

#include <chrono>

namespace qs {

namespace {

constexpr auto ACQUIRE_TIMEOUT = std::chrono::seconds(10);

// SQLSTATE classes that mean the connection, not the statement, failed:
// 08 connection exceptions, 57P admin shutdown, crash shutdown, cannot connect now.
bool connection_lost(const std::string& sqlstate) {
    return sqlstate.rfind("08", 0) == 0 || sqlstate.rfind("57P", 0) == 0;
}

} // namespace

std::string pg_connection_string(const std::string& url) {
    if (url.find("connect_timeout=") != std::string::npos)
        return url;
    return url + (url.find('?') == std::string::npos ? "?" : "&") + "connect_timeout=5";
}

PgPool::PgPool(std::string url, std::size_t size)
    : m_url(pg_connection_string(url)), m_size(size < 1 ? 1 : size) {}

PgPool::~PgPool() = default;

std::unique_ptr<pqxx::connection> PgPool::connect() const {
    try {
        return std::make_unique<pqxx::connection>(m_url);
    } catch (const pqxx::broken_connection& e) {
        throw StoreUnavailable(std::string("database unreachable: ") + e.what());
    }
}

std::unique_ptr<pqxx::connection> PgPool::acquire() {
    {
        std::unique_lock lock(m_mutex);
        if (!m_returned.wait_for(lock, ACQUIRE_TIMEOUT,
                                 [&] { return !m_idle.empty() || m_open < m_size; }))
            throw StoreUnavailable("every database connection is busy");
        if (!m_idle.empty()) {
            auto connection = std::move(m_idle.back());
            m_idle.pop_back();
            return connection;
        }
        ++m_open; // reserved before connecting, outside the lock
    }
    try {
        return connect();
    } catch (...) {
        std::lock_guard lock(m_mutex);
        --m_open;
        m_returned.notify_one();
        throw;
    }
}

void PgPool::release(std::unique_ptr<pqxx::connection> connection) {
    std::lock_guard lock(m_mutex);
    if (connection && connection->is_open())
        m_idle.push_back(std::move(connection));
    else
        --m_open;
    m_returned.notify_one();
}

void PgPool::discard_all_idle() {
    std::lock_guard lock(m_mutex);
    m_open -= m_idle.size();
    m_idle.clear();
    m_returned.notify_all();
}

void PgPool::run(const std::function<void(pqxx::connection&)>& work) {
    for (int attempt = 0;; ++attempt) {
        auto connection = acquire();
        std::string failure;
        try {
            work(*connection);
            release(std::move(connection));
            return;
        } catch (const pqxx::in_doubt_error& e) {
            // The commit may or may not have happened: never repeated.
            release(nullptr);
            discard_all_idle();
            throw StoreUnavailable(std::string("database connection lost: ") + e.what());
        } catch (const pqxx::broken_connection& e) {
            failure = e.what();
        } catch (const pqxx::sql_error& e) {
            if (!connection_lost(e.sqlstate())) {
                release(std::move(connection));
                throw;
            }
            failure = e.what();
        } catch (...) {
            release(std::move(connection));
            throw;
        }
        // The transaction died with its connection, so nothing was committed
        // and running it again is safe. The other idle connections most
        // likely went down with this one.
        release(nullptr);
        discard_all_idle();
        if (attempt > 0)
            throw StoreUnavailable("database connection lost: " + failure);
    }
}

} // namespace qs
