#pragma once

#include <optional>
#include <string>

namespace platform::webrtc::detail {

// The "a=mid:" value of the media section with the given index, if the section has one.
std::optional<std::string> midOfMediaLine(const std::string& sdp, int mlineIndex);
// The first payload type listed on the first "m=audio" line, or -1.
int firstAudioPayloadType(const std::string& sdp);
bool hasMediaLine(const std::string& sdp, const std::string& media);
// The payload type of the first opus codec ("a=rtpmap:<pt> opus/...") of the first audio
// section, wherever it stands in the section's list, or -1.
int opusPayloadType(const std::string& sdp);

}  // namespace platform::webrtc::detail
