#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace qs {

// Counters and latency histograms for operators, written in Prometheus'
// text format. Holds numbers only: no address, e-mail, id or token.
class Metrics {
public:
    void observe_request(const std::string& method, const std::string& path, int status,
                         double seconds);
    void add_upload_bytes(std::int64_t bytes) {
        m_upload_bytes += static_cast<std::uint64_t>(bytes);
    }
    void count_store_unavailable() { ++m_store_unavailable; }

    // `sockets_open` and `events_fanned_out` come from the hub.
    std::string render(std::size_t sockets_open, std::uint64_t events_fanned_out) const;

private:
    static constexpr std::array<double, 11> BUCKETS = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                       0.5,   1.0,  2.5,   5.0,  10.0};
    struct Histogram {
        std::array<std::uint64_t, BUCKETS.size()> buckets{};
        std::uint64_t count = 0;
        double sum = 0;
    };

    mutable std::mutex m_mutex;
    // (route, method, status) -> requests
    std::map<std::tuple<std::string, std::string, int>, std::uint64_t> m_requests;
    // (route, method) -> latency
    std::map<std::pair<std::string, std::string>, Histogram> m_latency;
    std::atomic<std::uint64_t> m_upload_bytes{0};
    std::atomic<std::uint64_t> m_store_unavailable{0};
};

// The process's one set of figures.
Metrics& metrics();

// The route a path belongs to, with ids and file names replaced by
// placeholders ("/v1/clips/{id}/favorite") and unknown paths by "other", so
// that no client can grow the number of series.
std::string route_pattern(const std::string& path);

} // namespace qs
