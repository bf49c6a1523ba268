#pragma once

// Summaries of timed samples for the benchmarks' printed figures.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// The sample below which the share p (0 to 1) of the samples lies; 0 without samples.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

inline double median(std::vector<double> v) {
    return percentile(std::move(v), 0.5);
}

inline double maximum(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

} // namespace bench
