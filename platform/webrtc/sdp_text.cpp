/*
 * Reads SDP text without a full parser. Each helper splits the text into lines, drops a trailing
 * CR, and matches "m=" and "a=" prefixes. Media sections are counted by their "m=" lines, in
 * order.
 */
#include "platform/webrtc/sdp_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>
#include <vector>

namespace platform::webrtc::detail {
namespace {

// Splits on '\n', so CRLF text also works. A final line without a newline is kept, and an empty
// string yields no lines.
std::vector<std::string> lines(const std::string& sdp) {
    std::vector<std::string> out;
    std::istringstream in(sdp);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace

// The index starts at -1, so the first "m=" line is section 0. For mlineIndex 1, the scan stops at
// the third "m=" line.
std::optional<std::string> midOfMediaLine(const std::string& sdp, int mlineIndex) {
    int index = -1;
    for (const auto& line : lines(sdp)) {
        if (line.rfind("m=", 0) == 0) {
            ++index;
            if (index > mlineIndex) break;
        } else if (index == mlineIndex && line.rfind("a=mid:", 0) == 0) {
            return line.substr(6);
        }
    }
    return std::nullopt;
}

// Only the first audio line counts. For "m=audio 9 UDP/TLS/RTP/SAVPF 111 0" the result is 111, and
// a format with trailing non-digits gives -1.
int firstAudioPayloadType(const std::string& sdp) {
    for (const auto& line : lines(sdp)) {
        if (line.rfind("m=audio ", 0) != 0) continue;
        // m=audio <port> <proto> <fmt> ...
        std::istringstream fields(line.substr(2));
        std::string media, port, proto, fmt;
        if (!(fields >> media >> port >> proto >> fmt)) return -1;
        int pt = -1;
        auto [ptr, ec] = std::from_chars(fmt.data(), fmt.data() + fmt.size(), pt);
        return ec == std::errc() && ptr == fmt.data() + fmt.size() ? pt : -1;
    }
    return -1;
}

bool hasMediaLine(const std::string& sdp, const std::string& media) {
    for (const auto& line : lines(sdp)) {
        // The trailing space keeps "audio" from matching a longer media name.
        if (line.rfind("m=" + media + " ", 0) == 0) return true;
    }
    return false;
}

// Skips sections until the first audio one and stops at the next "m=". For "a=rtpmap:111
// opus/48000/2", the encoding is "opus" and the type is 111.
int opusPayloadType(const std::string& sdp) {
    bool inAudio = false;
    for (const auto& line : lines(sdp)) {
        if (line.rfind("m=", 0) == 0) {
            if (inAudio) break;
            inAudio = line.rfind("m=audio ", 0) == 0;
            continue;
        }
        if (!inAudio || line.rfind("a=rtpmap:", 0) != 0) continue;
        // a=rtpmap:<pt> <encoding>/<clock rate>[/<channels>]
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        // The encoding runs from the space up to the next '/'; without a '/', the rest of the line
        // is taken.
        const std::string encoding = line.substr(space + 1, line.find('/', space) - space - 1);
        if (encoding.size() != 4 || !std::equal(encoding.begin(), encoding.end(), "opus",
                                                [](char a, char b) {
                                                    return std::tolower(static_cast<unsigned char>(a)) == b;
                                                })) {
            continue;
        }
        int pt = -1;
        // Offset 9 is the length of "a=rtpmap:", so the number is read up to the space.
        const char* begin = line.data() + 9;
        auto [ptr, ec] = std::from_chars(begin, line.data() + space, pt);
        if (ec == std::errc() && ptr == line.data() + space && pt >= 0 && pt <= 127) return pt;
    }
    return -1;
}

}  // namespace platform::webrtc::detail
