#pragma once

#include <cstdint>

#include "Visitor/visitor_export.h"

// The opus limits the visitor announces in its offer (RFC 7587 parameters).
class VISITOR_EXPORT ConnectionConfig {
public:
    ConnectionConfig() = default;

    std::int64_t maxPlaybackRate = 8000;    // "maxplaybackrate", Hz
    std::int64_t maxCaptureRate = 8000;     // "sprop-maxcapturerate", Hz
    std::int64_t maxAverageBitRate = 8000;  // "maxaveragebitrate", bit/s
    std::int64_t maxPTime = 20;             // "maxptime", ms
};
