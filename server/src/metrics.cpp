/*
 * Turns each answered HTTP request into two things: a count keyed by route, method and status, and
 * a latency histogram keyed by route and method. It prints these, with the upload and
 * store-unavailable counters, in Prometheus' text format. observe_request folds raw paths and
 * methods into a bounded label set before taking the mutex. render reads both maps under that same
 * mutex, while the two atomic counters are loaded without it. metrics() hands every caller the
 * same single instance.
 */
#include "metrics.h"

#include <cstdio>
#include <set>
#include <sstream>

namespace qs {

namespace {

// rfind anchored at position 0 can only match at the start, so "/v1/clipsX" does not start with
// "/v1/clips/".
bool starts_with(const std::string& s, const std::string& prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The length check comes first so that the compare offset can never underflow.
bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A method as a label: the ones the service answers, anything else "other".
std::string method_label(const std::string& method) {
    // The comparison is case-sensitive, so "get" becomes "other"; the method label can take at
    // most seven values.
    static const std::set<std::string> known = {"GET", "POST", "PATCH", "DELETE", "PUT", "HEAD"};
    return known.count(method) ? method : "other";
}

// Prints up to six significant digits, so the bucket bound 0.005 prints as "0.005" and 10.0 as
// "10".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

} // namespace

// A function-local static is built once, on the first call, and C++ makes that construction
// thread-safe.
Metrics& metrics() {
    static Metrics instance;
    return instance;
}

std::string route_pattern(const std::string& path) {
    static const std::set<std::string> fixed = {
        "/healthz",
        "/metrics",
        "/v1/health",
        "/v1/ws",
        "/v1/auth/login",
        "/v1/auth/register",
        "/v1/auth/register/verify",
        "/v1/auth/password/change",
        "/v1/auth/password/reset/request",
        "/v1/auth/password/reset/confirm",
        "/v1/auth/logout-all",
        "/v1/devices",
        "/v1/pairing/create",
        "/v1/pairing/redeem",
        "/v1/account/limits",
        "/v1/account/encryption-key",
        "/v1/account/settings",
        "/v1/account/export",
        "/v1/diagnostics/error",
        "/v1/clips",
        "/v1/clips/text",
        "/v1/clips/file",
        "/v1/clips/attachment",
    };
    // Exact routes are checked before the prefix rules, so "/v1/clips/text" keeps its own label
    // instead of becoming "/v1/clips/{id}".
    if (fixed.count(path))
        return path;
    // Any deeper clip path ending in "/favorite" maps to the favorite route and every other one to
    // "/v1/clips/{id}". For example, "/v1/clips/42/favorite" gives "/v1/clips/{id}/favorite".
    if (starts_with(path, "/v1/clips/"))
        return ends_with(path, "/favorite") ? "/v1/clips/{id}/favorite" : "/v1/clips/{id}";
    if (starts_with(path, "/v1/devices/"))
        return "/v1/devices/{id}";
    if (starts_with(path, "/v1/files/"))
        return ends_with(path, "/thumbnail") ? "/v1/files/{name}/thumbnail" : "/v1/files/{name}";
    return "other";
}

void Metrics::observe_request(const std::string& method, const std::string& path, int status,
                              double seconds) {
    // Both labels are derived before locking, so the mutex covers only the map updates.
    const std::string route = route_pattern(path);
    const std::string verb = method_label(method);
    std::lock_guard lock(m_mutex);
    // operator[] creates a zero entry the first time a key is seen, so each new route, method and
    // status triple starts at 1.
    ++m_requests[{route, verb, status}];
    Histogram& h = m_latency[{route, verb}];
    // Buckets are cumulative: each one counts requests at or under its bound. A 0.03 s request
    // raises the eight buckets from 0.05 to 10.0. A request over 10 s raises none and shows only
    // in count.
    for (std::size_t i = 0; i < BUCKETS.size(); ++i)
        if (seconds <= BUCKETS[i])
            ++h.buckets[i];
    ++h.count;
    h.sum += seconds;
}

std::string Metrics::render(std::size_t sockets_open, std::uint64_t events_fanned_out) const {
    std::ostringstream out;
    out << "# HELP quillora_http_requests_total HTTP requests answered, by route, method and "
           "status.\n# TYPE quillora_http_requests_total counter\n";
    std::lock_guard lock(m_mutex);
    // std::map iterates in key order, so series come out sorted by route, then method, then
    // status.
    for (const auto& [key, count] : m_requests) {
        const auto& [route, method, status] = key;
        out << "quillora_http_requests_total{route=\"" << route << "\",method=\"" << method
            << "\",status=\"" << status << "\"} " << count << "\n";
    }
    out << "# HELP quillora_http_request_duration_seconds Time from a request's header to its "
           "answer.\n# TYPE quillora_http_request_duration_seconds histogram\n";
    for (const auto& [key, h] : m_latency) {
        const std::string labels = "route=\"" + key.first + "\",method=\"" + key.second + "\"";
        for (std::size_t i = 0; i < BUCKETS.size(); ++i)
            out << "quillora_http_request_duration_seconds_bucket{" << labels << ",le=\""
                << number(BUCKETS[i]) << "\"} " << h.buckets[i] << "\n";
        // The +Inf bucket is the total count, which covers requests slower than the largest bound.
        out << "quillora_http_request_duration_seconds_bucket{" << labels << ",le=\"+Inf\"} "
            << h.count << "\n";
        out << "quillora_http_request_duration_seconds_sum{" << labels << "} " << number(h.sum)
            << "\n";
        out << "quillora_http_request_duration_seconds_count{" << labels << "} " << h.count << "\n";
    }
    // The hub figures are passed in rather than stored here, so they are printed exactly as the
    // caller supplies them.
    out << "# HELP quillora_sockets_open Realtime sockets open in this process.\n"
           "# TYPE quillora_sockets_open gauge\nquillora_sockets_open "
        << sockets_open << "\n";
    out << "# HELP quillora_events_fanned_out_total Event messages handed to sockets.\n"
           "# TYPE quillora_events_fanned_out_total counter\nquillora_events_fanned_out_total "
        << events_fanned_out << "\n";
    out << "# HELP quillora_upload_bytes_total Bytes of files stored from uploads.\n"
           "# TYPE quillora_upload_bytes_total counter\nquillora_upload_bytes_total "
        << m_upload_bytes.load() << "\n";
    out << "# HELP quillora_store_unavailable_total Requests answered 503 because the store "
           "could not be reached.\n"
           "# TYPE quillora_store_unavailable_total counter\nquillora_store_unavailable_total "
        << m_store_unavailable.load() << "\n";
    return out.str();
}

} // namespace qs
