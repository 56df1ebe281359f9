#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "Visitor/connection_config.h"

namespace visitor {

// The library's stateless helpers: rewriting the visitor's offer SDP down to one low-rate opus
// payload, delayed calls on the main queue, and where tour pictures are stored.
// SDP texts are CR LF separated lines; the regular expressions have ICU semantics.
class Utils {
public:
    Utils() = delete;

    // The full rewrite of an offer: bandwidth lines, opus only (payload 101), no blank lines.
    static std::string mungeSDPMessage(std::string sdp, const ConnectionConfig& config);
    static std::string setDefaultMediaBitrates(std::string sdp);
    static std::string setMediaBitrates(std::string sdp, std::int64_t videoBitrate,
                                        std::int64_t audioBitrate);
    static std::string preferOpus(std::string sdp, const ConnectionConfig& config);

    // Runs callback once on the main queue after the delay; cannot be cancelled.
    static void delay(double seconds, std::function<void()> callback);

    // <Application Support>/<main bundle identifier>/<fileName>, creating the folder on every
    // call. An empty path means "nowhere": no Application Support, no bundle identifier, or the
    // folder could not be created (then a diagnostic line is printed).
    static std::filesystem::path getApplicationSupportDirectoryPathForFile(
        const std::string& fileName);

private:
    static std::string setMediaBitrate(std::string sdp, const std::string& mediaType,
                                       std::int64_t bitrate);
    static std::string setAudioMediaForSDP(const std::string& audioCodes, std::string sdp);
    static std::string addLineToSDP(const std::string& newLine, const std::string& marker,
                                    std::string sdp);
};

}  // namespace visitor
