#pragma once

#include <cmath>
#include <cstdint>

namespace platform::media {

// A point in media time as a rational number of seconds.
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 1;

    static MediaTime withSeconds(double seconds, std::int32_t timescale) {
        if (!std::isfinite(seconds) || timescale <= 0) return {0, timescale > 0 ? timescale : 1};
        // About 30 years either way: beyond any media, and far inside the 64-bit range.
        constexpr double kLimit = 1e9;
        seconds = std::fmax(-kLimit, std::fmin(kLimit, seconds));
        return {static_cast<std::int64_t>(std::llround(seconds * timescale)), timescale};
    }
    double seconds() const { return static_cast<double>(value) / timescale; }
};

// A span of loaded media, in seconds.
struct TimeRange {
    double start = 0;
    double duration = 0;
};

}  // namespace platform::media
