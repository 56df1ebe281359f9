#pragma once

#include <gst/sdp/sdp.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::webrtc::detail {

// A description longer than this is refused unread: an offer or answer of ours is a few KiB.
inline constexpr std::size_t kMaxDescriptionBytes = 64 * 1024;
inline constexpr unsigned kMaxMediaSections = 16;

// One media section as webrtcbin pairs it with a transceiver or the data channel transport.
struct MediaSection {
    std::string kind;  // "audio", "video" or "application"
    std::string mid;
    bool operator==(const MediaSection&) const = default;
};
using MediaOutline = std::vector<MediaSection>;

// A description webrtcbin can take: its parsed message (owned) and its media sections.
struct CheckedDescription {
    GstSDPMessage* message = nullptr;
    MediaOutline media;
};

// Parses a description with GStreamer's SDP parser and checks what webrtcbin takes for granted
// and asserts on instead of failing: every media section has a kind webrtcbin handles and a
// unique mid, every payload type an RTP section lists has a codec, and a bundle group names
// only sections that exist. The caller frees `message` unless it hands it on.
std::variant<CheckedDescription, std::string> checkDescription(const std::string& sdp);

// Why `given` cannot stand for `expected` (the sections of the description it must match: the
// one webrtcbin created, or the offer an answer answers); nullopt when it can. An offer may add
// sections after those of the previous negotiation (`allowMore`).
std::optional<std::string> outlineMismatch(const MediaOutline& given, const MediaOutline& expected,
                                           bool allowMore = false);

// Makes a remote description's bundle groups look as webrtcbin expects: every section of a group
// gets the ICE credentials of the group's first section (an offerer may give each section its own,
// but the answerer uses only the first section's transport), and the candidates listed in the
// other sections move to the first one. Returns, for each media section, the index of the section
// whose transport carries it (its own when it is in no group).
std::vector<unsigned> shareBundleTransport(GstSDPMessage* sdp);

}  // namespace platform::webrtc::detail
