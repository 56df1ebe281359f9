#pragma once

// What the media layer's GStreamer parts share. Internal: never included by public headers.

#include <gst/gst.h>

#include <string>

#include "platform/dispatch/serial_queue.h"
#include "platform/gst/audio_input.h"
#include "platform/gst/audio_output.h"
#include "platform/gst/elements.h"

namespace platform::media::detail {

// Initialises GStreamer through the process's one start-up path.
void ensureGStreamer();

// The media layer's own thread: state changes, end-of-item notifications, seek completions and
// recorder reports all run here, never on a GStreamer streaming thread.
SerialQueue& mediaQueue();

// Element creation, the playback output and the capture source are GStreamer's (platform/gst).
using gst::make;
using gst::makeCaptureSource;

// The error's message with every absolute path or file address cut to its last component.
std::string errorText(const GError* error);
std::string withoutAbsolutePaths(const std::string& text);

}  // namespace platform::media::detail
