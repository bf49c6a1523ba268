#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// What let a socket open: its token's account, device, device generation
// and end. The socket lasts only as long as all of them hold.
struct SocketGrant {
    std::int64_t user_id = 0;
    std::int64_t device_id = 0;
    std::int64_t generation = 0;
    std::int64_t expires_at = 0;
};

// The current generation of every device of an account (a removed device is
// missing). Throws when the store cannot say.
using DeviceGenerations = std::function<std::map<std::int64_t, std::int64_t>(std::int64_t)>;

// Fans events out to the open sockets of an account. Thread-safe; sockets
// register themselves and are held weakly.
class Hub {
public:
    ~Hub();

    // Set once before serving. Before each delivery, and on every sweep, the
    // sockets of the account are held against it: those whose token was
    // revoked (a password reset, also by the admin command of another
    // process) or whose device went are closed instead of served.
    void set_checker(DeviceGenerations checker) { m_checker = std::move(checker); }
    // Closes, every `interval`, the sockets whose token expired, and once a
    // minute those the checker no longer allows, though no event comes.
    void start_sweeping(std::chrono::seconds interval);
    // Set once before serving; events and closings then reach other processes too.
    void set_relay(HubRelay* relay) { m_relay = relay; }

    void add(const SocketGrant& grant, const std::shared_ptr<SocketSink>& s);
    void remove(std::int64_t user_id, const SocketSink* sink);
    // To this process's sockets and, through the relay, to every other's.
    void publish(std::int64_t user_id, const std::string& message);
    // Closes the sockets of one device (or every device of the account when
    // device_id is 0, or every device but -device_id when it is negative), in
    // every process.
    void close(std::int64_t user_id, std::int64_t device_id);

    // This process's sockets only: what the relay delivers from elsewhere.
    void deliver(std::int64_t user_id, const std::string& message);
    void close_local(std::int64_t user_id, std::int64_t device_id);
    // Every socket of this process: their devices reconnect and fetch what
    // they may have missed.
    void close_all();
    // Closes the sockets whose token no longer holds: expired ones, and with
    // `ask_store` those the checker does not allow.
    void sweep(bool ask_store);

    std::size_t count(std::int64_t user_id);
    std::size_t total();
    // Messages handed to sockets since start.
    std::uint64_t fanned_out() const { return m_fanned_out.load(); }

private:
    struct Entry {
        SocketGrant grant;
        std::weak_ptr<SocketSink> sink;
        const SocketSink* raw;
    };
    std::vector<std::shared_ptr<SocketSink>> live(std::int64_t user_id, std::int64_t device_id);
    // The account's sockets that still hold; the others are closed.
    std::vector<std::shared_ptr<SocketSink>> allowed(std::int64_t user_id, bool ask_store);

    HubRelay* m_relay = nullptr;
    DeviceGenerations m_checker;
    std::thread m_sweeper;
    std::mutex m_stop_mutex;
    std::condition_variable m_stop_changed;
    bool m_stop = false;
    std::atomic<std::uint64_t> m_fanned_out{0};
    std::mutex m_mutex;
    std::map<std::int64_t, std::vector<Entry>> m_sockets;
};

} // namespace qs
