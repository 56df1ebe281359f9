#include "platform/media/gst_media.h"

#include "platform/gst/gst_runtime.h"

namespace platform::media::detail {

void ensureGStreamer() { gst::GstRuntime::instance(); }

SerialQueue& mediaQueue() {
    // Lives as long as the process: reports may still be posted while statics go away.
    static SerialQueue* queue = new SerialQueue("media");
    return *queue;
}

std::string errorText(const GError* error) {
    return error && error->message ? error->message : "unknown error";
}

}  // namespace platform::media::detail
