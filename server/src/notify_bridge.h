#pragma once

#include "hub.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qs {

class PgStore;

// Joins the hubs of every server process on one PostgreSQL database through
// LISTEN/NOTIFY. Each process notifies what its hub publishes and delivers to
// its own sockets what the others notified; a process skips its own
// notifications, so a socket never gets an event twice. An event too large
// for one notification (8000 bytes) travels as a reference to a row that
// holds it.
//
// When the listening connection is lost, notifications sent meanwhile are
// gone: every socket of this process is then closed, and the devices
// reconnect and fetch their history, which the store still has.
class NotifyBridge : public HubRelay {
public:
    NotifyBridge(PgStore& store, Hub& hub);
    ~NotifyBridge() override;
    NotifyBridge(const NotifyBridge&) = delete;
    NotifyBridge& operator=(const NotifyBridge&) = delete;

    // Starts listening; returns once the first LISTEN is in place (or failed).
    void start();
    void stop();

    void relay_event(std::int64_t user_id, const std::string& message) override;
    void relay_close(std::int64_t user_id, std::int64_t device_id) override;
    // For a process without a bridge of its own (the admin command): every
    // server process closes these sockets, as Hub::close does.
    static void announce_close(PgStore& store, std::int64_t user_id, std::int64_t device_id);

    // Called on the listener thread for each notification on the channel.
    void receive(const std::string& payload);

private:
    void listen_loop();
    void send(const std::string& payload);
    void set_listening(bool listening);

    PgStore& m_store;
    Hub& m_hub;
    const std::string m_instance;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_first_attempt_done = false;
};

} // namespace qs
