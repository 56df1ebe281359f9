// Feeds arbitrary text through what reads a description from the guide before webrtcbin sees
// it: the checks that refuse what webrtcbin would abort on, the bundle transport rewrite, the
// match against our own sections, the offered opus codec, and the plain-text lookups.
#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "platform/webrtc/description_check.h"
#include "platform/webrtc/gst_helpers.h"
#include "platform/webrtc/sdp_text.h"

namespace rtc = platform::webrtc::detail;

namespace {

// What our own offer has: audio, then the data section.
const rtc::MediaOutline kOurOffer = {{"audio", "0"}, {"application", "1"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = (gst_init(nullptr, nullptr), true);
    (void)started;
    const std::string sdp(reinterpret_cast<const char*>(data), size);

    volatile int lookups = rtc::opusPayloadType(sdp) + rtc::firstAudioPayloadType(sdp) +
                           rtc::hasMediaLine(sdp, "audio") +
                           static_cast<int>(rtc::midOfMediaLine(sdp, 0).value_or("").size()) +
                           static_cast<int>(rtc::midOfMediaLine(sdp, 1).value_or("").size());
    (void)lookups;

    auto checked = rtc::checkDescription(sdp);
    auto* usable = std::get_if<rtc::CheckedDescription>(&checked);
    if (!usable) return 0;
    // A description that passes has no more sections than allowed, and every section is carried
    // by a section that exists.
    if (usable->media.size() > rtc::kMaxMediaSections) __builtin_trap();
    const auto carriers = rtc::shareBundleTransport(usable->message);
    for (unsigned carrier : carriers) {
        if (carrier >= gst_sdp_message_medias_len(usable->message)) __builtin_trap();
    }
    volatile bool fits = rtc::outlineMismatch(usable->media, kOurOffer).has_value() &&
                         rtc::outlineMismatch(usable->media, kOurOffer, true).has_value();
    (void)fits;
    gst_sdp_message_free(usable->message);

    int payloadType = -1;
    if (GstCaps* caps = rtc::offeredOpusCaps(sdp, &payloadType)) {
        if (payloadType < 0 || payloadType > 127) __builtin_trap();
        gst_caps_unref(caps);
    }
    return 0;
}
