#pragma once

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

// Fans events out to the open sockets of an account. Thread-safe; sockets
// register themselves and are held weakly.
class Hub {
public:
    void add(std::int64_t user_id, std::int64_t device_id, const std::shared_ptr<SocketSink>& s);
    void remove(std::int64_t user_id, const SocketSink* sink);
    void publish(std::int64_t user_id, const std::string& message);
    // Closes the sockets of one device (or every device of the account when device_id is 0).
    void close(std::int64_t user_id, std::int64_t device_id);
    std::size_t count(std::int64_t user_id);

private:
    struct Entry {
        std::int64_t device_id;
        std::weak_ptr<SocketSink> sink;
        const SocketSink* raw;
    };
    std::vector<std::shared_ptr<SocketSink>> live(std::int64_t user_id, std::int64_t device_id);

    std::mutex m_mutex;
    std::map<std::int64_t, std::vector<Entry>> m_sockets;
};

} // namespace qs
