#pragma once

// What the media layer's GStreamer parts share. Internal: never included by public headers.

#include <gst/gst.h>

#include <string>

#include "platform/dispatch/serial_queue.h"

namespace platform::media::detail {

// Initialises GStreamer through the process's one start-up path.
void ensureGStreamer();

// The media layer's own thread: state changes, end-of-item notifications, seek completions and
// recorder reports all run here, never on a GStreamer streaming thread.
SerialQueue& mediaQueue();

// A new element, or nullptr when its plugin is missing.
GstElement* make(const char* factory, const char* name = nullptr);

// The output for playback: the default sound output when there is one (and the setting allows
// it), else a null sink that still runs on the clock, so time passes as it would when heard.
GstElement* makeOutputSink();

// The source for recording: the default capture device, or a live test tone by setting.
GstElement* makeCaptureSource();

std::string errorText(const GError* error);

}  // namespace platform::media::detail
