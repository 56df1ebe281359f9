#pragma once

typedef struct _GstElement GstElement;

namespace platform::gst {

// The diagnostic log's category for GStreamer trouble that belongs to no one service.
inline constexpr const char* kLogCategory = "gst";

// A new element of the factory (GStreamer started first), or nullptr, with an error in the log,
// when its plugin is missing.
GstElement* make(const char* factory, const char* name = nullptr);

}  // namespace platform::gst
