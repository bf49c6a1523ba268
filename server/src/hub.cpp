#include "hub.h"

#include <algorithm>

namespace qs {

void Hub::add(std::int64_t user_id, std::int64_t device_id, const std::shared_ptr<SocketSink>& s) {
    std::lock_guard lock(m_mutex);
    m_sockets[user_id].push_back({device_id, s, s.get()});
}

void Hub::remove(std::int64_t user_id, const SocketSink* sink) {
    std::lock_guard lock(m_mutex);
    auto it = m_sockets.find(user_id);
    if (it == m_sockets.end())
        return;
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
        if (device_id != 0 && e.device_id != device_id)
            continue;
        if (auto sink = e.sink.lock())
            out.push_back(std::move(sink));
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
    const auto sinks = live(user_id, 0);
    for (const auto& sink : sinks)
        sink->send(shared);
    m_fanned_out += sinks.size();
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
