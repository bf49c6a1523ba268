#pragma once

#include <chrono>

namespace quillora {

// Seconds of a clock that never jumps; shared so that animations started by
// different objects line up.
inline double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace quillora
