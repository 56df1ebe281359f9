/*
 * Creates GStreamer elements by factory name and logs each factory that is missing.
 */
#include "platform/gst/elements.h"

#include <gst/gst.h>

#include "platform/gst/gst_runtime.h"
#include "platform/log/log.h"

namespace platform::gst {

GstElement* make(const char* factory, const char* name) {
    // Makes sure gst_init has run before any factory lookup; the returned reference is not needed.
    GstRuntime::instance();
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element) {
        log::writef(kLogCategory, log::Level::Error, "GStreamer element %s is missing", factory);
    }
    return element;
}

}  // namespace platform::gst
