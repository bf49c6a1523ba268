/*
 * Relays hub events and socket closes between server processes over a PostgreSQL notification
 * channel. start() launches a thread that holds a pooled connection listening on the channel and
 * passes each payload to receive(). receive() drops this process's own messages and either
 * delivers an event or closes a socket on the local Hub. relay_event sends small events inline;
 * for large ones it stores the event through the store and sends only the row id. start() returns
 * only after the first connection attempt, whether that attempt succeeded or failed.
 */
#include "notify_bridge.h"

#include "crypto.h"
#include "pg_pool.h"
#include "pg_store.h"

#include <charconv>
#include <chrono>
#include <iostream>

namespace qs {

namespace {

constexpr const char* CHANNEL = "quillora_events";
// NOTIFY takes payloads under 8000 bytes.
constexpr std::size_t MAX_INLINE = 7800;
// The retry wait is slept in ten slices, so a stop is noticed within a tenth of it.
constexpr auto RETRY_DELAY = std::chrono::seconds(1);
constexpr auto PING_EVERY = std::chrono::seconds(5);

// Payloads: "<instance> e <user> <event JSON>", "<instance> r <user> <row id>"
// (the event is in relayed_events) and "<instance> c <user> <device>".
struct Parsed {
    // The sender's instance id, compared with m_instance to drop echoes of this process's own
    // messages.
    std::string instance;
    // Expected to be 'e', 'r' or 'c'; receive ignores any other value.
    char type = 0;
    std::int64_t user = 0;
    std::string rest;
};

// Expects a single type character between single spaces after the instance, then a user number
// ended by a space. For "ab e 42 {}", a is 2, type is 'e', b is 7, user is 42 and rest is "{}". A
// missing space or a non-digit in the user field gives nullopt.
std::optional<Parsed> parse(const std::string& payload) {
    const auto a = payload.find(' ');
    if (a == std::string::npos || a + 3 > payload.size() || payload[a + 2] != ' ')
        return std::nullopt;
    const auto b = payload.find(' ', a + 3);
    if (b == std::string::npos)
        return std::nullopt;
    Parsed p;
    p.instance = payload.substr(0, a);
    p.type = payload[a + 1];
    const char* first = payload.data() + a + 3;
    const char* last = payload.data() + b;
    if (std::from_chars(first, last, p.user).ptr != last)
        return std::nullopt;
    p.rest = payload.substr(b + 1);
    return p;
}

// Accepts only text that is wholly a decimal integer in range; "12x" or an overflowing value gives
// nullopt.
std::optional<std::int64_t> number(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Forwards each notification on CHANNEL to NotifyBridge::receive and ignores the int argument.
class Receiver : public pqxx::notification_receiver {
public:
    Receiver(pqxx::connection_base& c, NotifyBridge& bridge)
        : pqxx::notification_receiver(c, CHANNEL), m_bridge(bridge) {}
    void operator()(const std::string& payload, int) override { m_bridge.receive(payload); }

private:
    NotifyBridge& m_bridge;
};

} // namespace

// Each process draws 8 random bytes as its instance id, so it can tell its own notifications apart
// when the channel hands them back.
NotifyBridge::NotifyBridge(PgStore& store, Hub& hub)
    : m_store(store), m_hub(hub), m_instance(hex(random_bytes(8))) {}

NotifyBridge::~NotifyBridge() {
    stop();
}

// Blocks the caller until listen_loop has made its first attempt, which set_listening records
// whatever the outcome.
void NotifyBridge::start() {
    m_thread = std::thread([this] { listen_loop(); });
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_first_attempt_done; });
}

void NotifyBridge::stop() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

// Success and failure both end start()'s wait, and the flag stays true from then on.
void NotifyBridge::set_listening(bool) {
    std::lock_guard lock(m_mutex);
    m_first_attempt_done = true;
    m_changed.notify_all();
}

void NotifyBridge::listen_loop() {
    bool listened_before = false;
    bool reported = false;
    while (!m_stop) {
        try {
            auto connection = m_store.pool().connect();
            Receiver receiver(*connection, *this);
            if (listened_before) {
                // Whatever was notified while we were away is lost to us.
                std::cerr << "event relay: listening again; this process's sockets are closed "
                             "so that their devices fetch what they missed"
                          << std::endl;
                // Closing every local socket makes the devices reconnect and catch up, because
                // nothing sent in the gap is replayed.
                m_hub.close_all();
            }
            // Set only once a receiver is up, so the first successful connection does not close
            // any sockets.
            listened_before = true;
            // Reset so that the next outage is logged once again.
            reported = false;
            set_listening(true);
            auto last_ping = std::chrono::steady_clock::now();
            while (!m_stop) {
                // Waits up to 0 s plus 200000 µs, so m_stop is checked about five times a second.
                // Notifications that arrive are dispatched to Receiver inside this call.
                connection->await_notification(0, 200000);
                // A dead peer is not always noticed by waiting alone.
                if (std::chrono::steady_clock::now() - last_ping >= PING_EVERY) {
                    pqxx::nontransaction(*connection).exec("SELECT 1");
                    last_ping = std::chrono::steady_clock::now();
                }
            }
        } catch (const std::exception& e) {
            // Only the first failure of an outage is logged, not every retry.
            if (!reported)
                std::cerr << "event relay: not listening (" << e.what() << "); retrying"
                          << std::endl;
            reported = true;
            set_listening(false);
            for (int i = 0; i < 10 && !m_stop; ++i)
                std::this_thread::sleep_for(RETRY_DELAY / 10);
        }
    }
}

void NotifyBridge::receive(const std::string& payload) {
    const auto p = parse(payload);
    if (!p || p->instance == m_instance)
        return;
    // Store or hub errors are logged here, so they do not propagate from the receiver into the
    // listen loop.
    try {
        if (p->type == 'e') {
            m_hub.deliver(p->user, p->rest);
        } else if (p->type == 'r') {
            const auto id = number(p->rest);
            // A bad id, or a row the store does not return, delivers nothing.
            if (const auto event = id ? m_store.stashed_event(*id) : std::nullopt)
                m_hub.deliver(p->user, *event);
        } else if (p->type == 'c') {
            if (const auto device = number(p->rest))
                m_hub.close_local(p->user, *device);
        }
    } catch (const std::exception& e) {
        std::cerr << "event relay: " << e.what() << std::endl;
    }
}

// Failures are logged and swallowed, so relaying never fails the caller.
void NotifyBridge::send(const std::string& payload) {
    try {
        m_store.notify(CHANNEL, payload);
    } catch (const std::exception& e) {
        std::cerr << "event relay: not sent (" << e.what() << ")" << std::endl;
    }
}

void NotifyBridge::relay_event(std::int64_t user_id, const std::string& message) {
    const std::string head = m_instance + " e " + std::to_string(user_id) + " ";
    // The test counts the header too: with a 22-byte header, messages of up to 7778 bytes go
    // inline.
    if (head.size() + message.size() <= MAX_INLINE)
        return send(head + message);
    // Larger events are stored first and only the returned row id is sent; if storing fails,
    // nothing is sent.
    try {
        const std::int64_t id = m_store.stash_event(message);
        send(m_instance + " r " + std::to_string(user_id) + " " + std::to_string(id));
    } catch (const std::exception& e) {
        std::cerr << "event relay: not stored (" << e.what() << ")" << std::endl;
    }
}

void NotifyBridge::relay_close(std::int64_t user_id, std::int64_t device_id) {
    send(m_instance + " c " + std::to_string(user_id) + " " + std::to_string(device_id));
}

// Static, so a close can be announced with only a store and no running bridge.
void NotifyBridge::announce_close(PgStore& store, std::int64_t user_id, std::int64_t device_id) {
    // No server instance is called "admin": every one of them acts on it.
    store.notify(CHANNEL, "admin c " + std::to_string(user_id) + " " + std::to_string(device_id));
}

} // namespace qs
