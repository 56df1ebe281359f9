#include "platform/webrtc/sdp_text.h"

#include <gtest/gtest.h>
