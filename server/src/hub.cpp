/*
 * Keeps the open sockets of each account, each with its grant, a weak pointer and its raw address,
 * under m_mutex. Delivery and the background sweep both go through allowed(), which copies the
 * live entries out under the lock, asks the checker for device generations without it, and closes
 * every socket whose token expired or whose generation no longer matches. publish and close act
 * here and then pass the event to the relay; deliver and close_local stay in this process. The
 * sweeper thread runs from start_sweeping until the destructor stops and joins it.
 */
#include "hub.h"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <optional>

namespace qs {

namespace {

constexpr auto STORE_SWEEP_EVERY = std::chrono::minutes(1);

// Whether a socket of `device_id` is one that close(user, device_id) means.
bool selected(std::int64_t socket_device, std::int64_t device_id) {
    // 0 selects every device; a negative id selects every device but its absolute value, so -7
    // picks all sockets except those of device 7.
    if (device_id == 0)
        return true;
    if (device_id < 0)
        return socket_device != -device_id;
    return socket_device == device_id;
}

} // namespace

// The flag is set under m_stop_mutex before notifying, so the sweeper's wait_for predicate cannot
// miss it; a sweeper that was never started is not joinable and is skipped.
Hub::~Hub() {
    {
        std::lock_guard lock(m_stop_mutex);
        m_stop = true;
    }
    m_stop_changed.notify_all();
    if (m_sweeper.joinable())
        m_sweeper.join();
}

void Hub::start_sweeping(std::chrono::seconds interval) {
    m_sweeper = std::thread([this, interval] {
        auto last_store_sweep = std::chrono::steady_clock::now();
        std::unique_lock lock(m_stop_mutex);
        // Wakes after each interval, or early once m_stop is true; the stop mutex is released
        // around the sweep so the destructor can set the flag meanwhile.
        while (!m_stop_changed.wait_for(lock, interval, [&] { return m_stop; })) {
            lock.unlock();
            const auto now = std::chrono::steady_clock::now();
            // With an interval of 5 seconds, the store is asked on about every twelfth pass; the
            // other passes only close expired tokens.
            const bool ask_store = now - last_store_sweep >= STORE_SWEEP_EVERY;
            if (ask_store)
                last_store_sweep = now;
            sweep(ask_store);
            lock.lock();
        }
    });
}

void Hub::add(const SocketGrant& grant, const std::shared_ptr<SocketSink>& s) {
    std::lock_guard lock(m_mutex);
    m_sockets[grant.user_id].push_back({grant, s, s.get()});
}

void Hub::remove(std::int64_t user_id, const SocketSink* sink) {
    std::lock_guard lock(m_mutex);
    auto it = m_sockets.find(user_id);
    if (it == m_sockets.end())
        return;
    // Matched by address, because the weak pointer may already have expired when the socket
    // unregisters; an account left with no sockets leaves the map.
    std::erase_if(it->second, [&](const Entry& e) { return e.raw == sink; });
    if (it->second.empty())
        m_sockets.erase(it);
}

std::vector<std::shared_ptr<SocketSink>> Hub::live(std::int64_t user_id, std::int64_t device_id) {
    std::vector<std::shared_ptr<SocketSink>> out;
    std::lock_guard lock(m_mutex);
    auto it = m_sockets.find(user_id);
    if (it == m_sockets.end())
        return out;
    for (const Entry& e : it->second) {
        if (!selected(e.grant.device_id, device_id))
            continue;
        if (auto sink = e.sink.lock())
            out.push_back(std::move(sink));
    }
    return out;
}

std::vector<std::shared_ptr<SocketSink>> Hub::allowed(std::int64_t user_id, bool ask_store) {
    std::vector<std::pair<SocketGrant, std::shared_ptr<SocketSink>>> entries;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_sockets.find(user_id);
        if (it == m_sockets.end())
            return {};
        for (const Entry& e : it->second)
            if (auto sink = e.sink.lock())
                entries.emplace_back(e.grant, std::move(sink));
    }
    if (entries.empty())
        return {};
    // Left empty unless the store is asked, in which case only expiry is checked.
    std::optional<std::map<std::int64_t, std::int64_t>> generations;
    if (ask_store && m_checker) {
        try {
            generations = m_checker(user_id);
        } catch (const std::exception& e) {
            // Nothing goes to a socket that cannot be vouched for; its device
            // reconnects and fetches what it missed.
            std::cerr << "sockets: cannot check tokens (" << e.what() << ")" << std::endl;
            // An empty map knows no device, so every socket of the account fails the lookup below
            // and is closed.
            generations.emplace();
        }
    }
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::vector<std::shared_ptr<SocketSink>> out;
    for (auto& [grant, sink] : entries) {
        bool holds = grant.expires_at > now;
        if (holds && generations) {
            const auto it = generations->find(grant.device_id);
            // A device missing from the map fails, as does a changed generation: a grant of
            // generation 3 against a stored 4 is closed.
            holds = it != generations->end() && it->second == grant.generation;
        }
        if (holds) {
            out.push_back(std::move(sink));
        } else {
            // remove takes m_mutex again, which is why the entries were copied out and the lock
            // released above.
            remove(user_id, sink.get());
            sink->close();
        }
    }
    return out;
}

void Hub::publish(std::int64_t user_id, const std::string& message) {
    deliver(user_id, message);
    if (m_relay)
        m_relay->relay_event(user_id, message);
}

void Hub::deliver(std::int64_t user_id, const std::string& message) {
    const auto shared = std::make_shared<const std::string>(message);
    // Sent outside the lock: a sink only queues the message on its own strand.
    const auto sinks = allowed(user_id, true);
    for (const auto& sink : sinks)
        sink->send(shared);
    m_fanned_out += sinks.size();
}

void Hub::sweep(bool ask_store) {
    std::vector<std::int64_t> users;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [user, entries] : m_sockets)
            users.push_back(user);
    }
    for (const std::int64_t user : users)
        allowed(user, ask_store);
}

void Hub::close(std::int64_t user_id, std::int64_t device_id) {
    close_local(user_id, device_id);
    if (m_relay)
        m_relay->relay_close(user_id, device_id);
}

void Hub::close_local(std::int64_t user_id, std::int64_t device_id) {
    for (const auto& sink : live(user_id, device_id))
        sink->close();
}

void Hub::close_all() {
    std::vector<std::shared_ptr<SocketSink>> all;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [user, entries] : m_sockets)
            for (const Entry& e : entries)
                if (auto sink = e.sink.lock())
                    all.push_back(std::move(sink));
    }
    for (const auto& sink : all)
        sink->close();
}

std::size_t Hub::count(std::int64_t user_id) {
    return live(user_id, 0).size();
}

std::size_t Hub::total() {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& [user, entries] : m_sockets)
        n += entries.size();
    return n;
}

} // namespace qs
