#pragma once

#include <optional>
#include <string>

namespace platform::webrtc::detail {

// The "a=mid:" value of the media section with the given index, if the section has one.
std::optional<std::string> midOfMediaLine(const std::string& sdp, int mlineIndex);
// The first payload type listed on the first "m=audio" line, or -1.
int firstAudioPayloadType(const std::string& sdp);
bool hasMediaLine(const std::string& sdp, const std::string& media);

}  // namespace platform::webrtc::detail
