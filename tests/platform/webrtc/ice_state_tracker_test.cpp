#include "platform/webrtc/ice_state_tracker.h"

#include <gtest/gtest.h>
