#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qs {

// One open realtime connection as the hub sees it.
class SocketSink {
public:
    virtual ~SocketSink() = default;
    virtual void send(std::shared_ptr<const std::string> message) = 0;
    virtual void close() = 0;
};

// Carries what the hub publishes to the hubs of other server processes that
// share the store. Errors stay inside: a relay that fails costs other
// processes' live sockets the event, which their devices then fetch with the
// history on their next connection.
class HubRelay {
public:
    virtual ~HubRelay() = default;
    virtual void relay_event(std::int64_t user_id, const std::string& message) = 0;
    virtual void relay_close(std::int64_t user_id, std::int64_t device_id) = 0;
};

// Fans events out to the open sockets of an account. Thread-safe; sockets
// register themselves and are held weakly.
class Hub {
public:
    // Set once before serving; events and closings then reach other processes too.
    void set_relay(HubRelay* relay) { m_relay = relay; }

    void add(std::int64_t user_id, std::int64_t device_id, const std::shared_ptr<SocketSink>& s);
    void remove(std::int64_t user_id, const SocketSink* sink);
    // To this process's sockets and, through the relay, to every other's.
    void publish(std::int64_t user_id, const std::string& message);
    // Closes the sockets of one device (or every device of the account when
    // device_id is 0), in every process.
    void close(std::int64_t user_id, std::int64_t device_id);

    // This process's sockets only: what the relay delivers from elsewhere.
    void deliver(std::int64_t user_id, const std::string& message);
    void close_local(std::int64_t user_id, std::int64_t device_id);
    // Every socket of this process: their devices reconnect and fetch what
    // they may have missed.
    void close_all();

    std::size_t count(std::int64_t user_id);
    std::size_t total();
    // Messages handed to sockets since start.
    std::uint64_t fanned_out() const { return m_fanned_out.load(); }

private:
    struct Entry {
        std::int64_t device_id;
        std::weak_ptr<SocketSink> sink;
        const SocketSink* raw;
    };
    std::vector<std::shared_ptr<SocketSink>> live(std::int64_t user_id, std::int64_t device_id);

    HubRelay* m_relay = nullptr;
    std::atomic<std::uint64_t> m_fanned_out{0};
    std::mutex m_mutex;
    std::map<std::int64_t, std::vector<Entry>> m_sockets;
};

} // namespace qs
